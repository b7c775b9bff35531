// The KNInstrumentSvr library: one creatable, registered class (Instrument); every other class is
// made by its parent.
#include "instrument/instrument.h"
#include "platform/com/server.h"

namespace {
const kn::class_entry classes[] = {
    {{.clsid = CLSID_Instrument,
      .progid = "KNLumen.Instrument.1",
      .version_independent = "KNLumen.Instrument",
      .description = "KNLumenInstrument Class",
      .progid_description = " KNLumen Instrument Class",
      .vi_progid_description = "KNLumen Instrument Class"},
     &kn::factory_of<kn::inst::CInstrument>},
};
const kn::type_library typelib{LIBID_KNLumen, "KNLumen Instrument 1.0 Type Library"};
}  // namespace

KN_DEFINE_SERVER_ENTRY_POINTS(classes, typelib)
