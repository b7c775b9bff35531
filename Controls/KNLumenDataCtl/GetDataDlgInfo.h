// The remembered settings of the Get Data dialog: one record per source (a data set of a file or
// an instrument module) and the ordered collection of them, with their blocks of the control's
// stream.
#pragma once

#include <deque>
#include <string_view>

#include "platform/automation/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/persist.h"
#include "platform/com/stream.h"

namespace kn::lumen {
// The blocks of the control's stream are read and written with the platform's located items.
using kn::load_i4;
using kn::load_text;
using kn::persist_check;
using kn::persist_failure;
using kn::persist_site;
using kn::save_text;

// The remembered state of a dialog object, saved as one block of the control's stream.
template <class Settings>
class remembers {
 public:
  const Settings& settings() const noexcept { return settings_; }
  Settings& settings() noexcept { return settings_; }
  void Save(IStream* stream) const { settings_.save(stream); }
  // All or nothing: on failure the remembered state is unchanged.
  void Load(IStream* stream) { settings_ = Settings::read(stream); }

 protected:
  Settings settings_;
};

struct CDlgInfo {
  kn::bstr name;
  LONG start = 0;
  LONG count = 10000;
  LONG centred = 1;
  // The broker's saved state (selected view, handles, cells), or none.
  kn::com_ptr<IStream> view_state;
};

class CDlgInfoCollection {
 public:
  // The first record named exactly `name`; a new one with the defaults when there is none. The
  // reference stays valid until Clear.
  CDlgInfo& FindOrCreate(const kn::bstr& name);
  // The first record named exactly `name`, or null.
  const CDlgInfo* Find(const kn::bstr& name) const noexcept;
  void Clear() { records_.clear(); }
  const std::deque<CDlgInfo>& records() const noexcept { return records_; }

  // Writes the collection block at the stream's position. Throws the persistence failure of the
  // item that failed; the stream then ends at a record's boundary as far as it lets itself be cut
  // back, so it never holds a view state's size without its bytes.
  void Save(IStream* stream) const;
  // Reads a collection block. All or nothing: on failure this collection is unchanged.
  void Load(IStream* stream);

 private:
  std::deque<CDlgInfo> records_;
};
}  // namespace kn::lumen
