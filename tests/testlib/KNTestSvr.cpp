/*
 * Registers CKNTestWidget under CLSID_KNTestWidget with its program ids and factory, plus the type
 * library, as server entry points.
 */
#include "platform/com/server.h"
#include "tests/testlib/KNTestWidget.h"

namespace {
const kn::class_entry classes[] = {
    {{CLSID_KNTestWidget, "KNTest.Widget.1", "KNTest.Widget", "KNTestWidget Class"},
     &kn::factory_of<CKNTestWidget>},
};
const kn::type_library typelib{LIBID_KNTestSvr, "KNTest 1.0 Type Library"};
}  // namespace

KN_DEFINE_SERVER_ENTRY_POINTS(classes, typelib)
