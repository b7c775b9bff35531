/*
 * Writes and reads the Connect block of the control's stream, and holds the dialog rules that need
 * no widgets. save writes a version of 1, the instrument radio state, the host list, the file
 * radio state and the file list. read takes them back in that same order, so the two must change
 * together. Each list is stored as a count followed by its strings. The rules order the remembered
 * lists, pick the folder Browse starts in, and build the question asked before a connection
 * replaces the last one.
 */
#include "Controls/KNLumenDataCtl/ConnectDlg.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "Controls/KNLumenDataCtl/GetDataDlgInfo.h"
#include "platform/com/persist.h"

namespace kn::lumen {
namespace {
constexpr std::string_view kSource = "Controls\\KNLumenDataCtl\\ConnectDlg";
constexpr persist_site kSave{"CConnectDlg::Save failed in CComVariant::WriteToStream", kSource};
constexpr persist_site kLoad{"CConnectDlg::Load failed in CComVariant::WriteToStream", kSource};

// The count goes first so that load_list knows how many strings follow; count_line goes with a
// failure of the count, item_line with a failure of any string.
void save_list(IStream* stream, const std::vector<kn::bstr>& list, int count_line, int item_line) {
  kn::save_i4(stream, static_cast<LONG>(list.size()), kSave, count_line);
  for (const kn::bstr& s : list) kn::save_string(stream, s.get(), kSave, item_line);
}

std::vector<kn::bstr> load_list(IStream* stream, int count_line, int item_line) {
  const LONG count = load_i4(stream, kLoad, count_line);
  // A negative count is reported as a load failure rather than read as an empty list.
  if (count < 0) persist_failure(kLoad, count_line);
  // Entries are kept as they arrive; a count larger than the data fails at the data's end.
  std::vector<kn::bstr> list;
  for (LONG i = 0; i < count; ++i) {
    list.push_back(kn::load_string(stream, kLoad, item_line));
  }
  return list;
}
}  // namespace

void connect_settings::save(IStream* stream) const {
  kn::save_i4(stream, 1, kSave, 60);
  kn::save_i4(stream, instrument_checked, kSave, 65);
  save_list(stream, hosts, 68, 74);
  kn::save_i4(stream, file_checked, kSave, 80);
  save_list(stream, files, 83, 88);
}

connect_settings connect_settings::read(IStream* stream) {
  connect_settings s;
  load_i4(stream, kLoad, 104);  // version: not checked
  s.instrument_checked = load_i4(stream, kLoad, 107);
  s.hosts = load_list(stream, 111, 118);
  s.file_checked = load_i4(stream, kLoad, 124);
  s.files = load_list(stream, 128, 135);
  return s;
}

void CConnectDlg::move_to_top(std::vector<std::string>& list, const std::string& name) {
  // Erasing every copy before inserting leaves exactly one; e.g. {b, a, c, a} with a gives {b, c},
  // then {a, b, c}.
  std::erase(list, name);
  list.insert(list.begin(), name);
}

std::optional<std::string> CConnectDlg::browse_directory(const std::string& name) {
  // Only '/' is searched; e.g. "/data/run.rbf" gives "/data/", while a name with no '/' gives
  // nothing.
  const auto slash = name.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  return name.substr(0, slash + 1);
}

std::optional<std::string> CConnectDlg::replace_question(bool to_file,
                                                         const std::string& name) const {
  const kn::bstr& last = to_file ? last_file : last_host;
  const bool previously_connected = connected_to_instrument || connected_to_file;
  // There is no question when there is no last name, when name equals the last one, or when
  // neither side is connected.
  if (last.empty() || last.utf8() == name || !previously_connected) return std::nullopt;
  return std::string(to_file ? "New file will clear the previous dialog settings for '"
                             : "New connection will clear the previous dialog settings for '") +
         last.utf8() + "' , continue?";
}
}  // namespace kn::lumen
