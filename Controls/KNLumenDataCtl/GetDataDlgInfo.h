// The remembered settings of the Get Data dialog: one record per source (a data set of a file or
// an instrument module) and the ordered collection of them, with their blocks of the control's
// stream.
#pragma once

#include <deque>
#include <string_view>

#include "platform/automation/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/stream.h"

namespace kn::lumen {
// Who writes or reads a block of the control's stream: the failure message and the source name.
struct persist_site {
  std::string_view message;
  std::string_view source;
};
// The failure of one item of the control's stream: an automation error E_FAIL described as
// message + "in File: " + source + ", Line: " + line, reported against IPersistStreamInit.
[[noreturn]] void persist_failure(const persist_site& site, int line);
// Throws persist_failure when hr is a failure.
void persist_check(HRESULT hr, const persist_site& site, int line);
// A variant value of type VT_BSTR; reading any other type fails as well.
void save_text(IStream* stream, const bstr& text, const persist_site& site, int line);
bstr load_text(IStream* stream, const persist_site& site, int line);
LONG load_i4(IStream* stream, const persist_site& site, int line);

// The remembered state of a dialog object, saved as one block of the control's stream.
template <class Settings>
class remembers {
 public:
  const Settings& settings() const noexcept { return settings_; }
  Settings& settings() noexcept { return settings_; }
  void Save(IStream* stream) const { settings_.Save(stream); }
  // All or nothing: on failure the remembered state is unchanged.
  void Load(IStream* stream) { settings_ = Settings::Read(stream); }

 protected:
  Settings settings_;
};
}  // namespace kn::lumen

struct CDlgInfo {
  kn::bstr name;
  LONG start = 0;
  LONG count = 10000;
  LONG centred = 1;
  // The broker's saved state (selected view, handles, cells), or none.
  kn::com_ptr<IStream> viewState;
};

class CDlgInfoCollection {
 public:
  // The first record named exactly `name`; a new one with the defaults when there is none. The
  // reference stays valid until Clear.
  CDlgInfo& FindOrCreate(const kn::bstr& name);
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
