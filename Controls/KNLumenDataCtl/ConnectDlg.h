// The Connect dialog's object: the remembered hosts and files, the radio states and the connection
// flags, kept for the control's life and saved in the control's stream, and the dialog's rules
// that know no widgets (the order of the lists, the question before a new connection, where
// Browse starts). The dialog's window fills its widgets from this state, asks these rules and
// reads its widgets back into the state on OK.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Controls/KNLumenDataCtl/GetDataDlgInfo.h"

class QWidget;
struct IInstrument;
namespace kn {
class rapid_block_file;
}

namespace kn::lumen {
// What the control's stream holds of the Connect dialog.
struct connect_settings {
  LONG instrument_checked = 1;
  std::vector<kn::bstr> hosts;  // most recent first
  LONG file_checked = 0;
  std::vector<kn::bstr> files;  // most recent first

  // The Connect block at the stream's position. Throw the failure of the item that failed.
  void save(IStream* stream) const;
  static connect_settings read(IStream* stream);
};

class CConnectDlg : public remembers<connect_settings> {
 public:
  // Moves name to the top of the list, keeping one entry of it (exact comparison; a list typed
  // into may hold it more than once).
  static void move_to_top(std::vector<std::string>& list, const std::string& name);
  // The folder Browse starts in after name was chosen: name up to and including its last
  // slash; nothing when it has none (the folder stays as it was).
  static std::optional<std::string> browse_directory(const std::string& name);

  // The question OK asks before it connects to name (a file when to_file, else a host) in place
  // of the last one, while a connection exists; nothing when there is nothing to replace.
  std::optional<std::string> replace_question(bool to_file, const std::string& name) const;
  // After a successful OK: connected to the file or to the instrument, not to the other.
  void connected_to(bool to_file) noexcept {
    connected_to_file = to_file;
    connected_to_instrument = !to_file;
  }

  // Shows the dialog modally over owner: 1 after a successful OK, 2 on Cancel, 0 when it could
  // not open (its error shown).
  int DoModal(QWidget* owner);

  // What OK connects: the control's instrument object and its file reader.
  IInstrument* instrument = nullptr;
  kn::rapid_block_file* file = nullptr;

  bool connected_to_instrument = false;
  bool connected_to_file = false;
  kn::bstr last_host;
  kn::bstr last_file;
};
}  // namespace kn::lumen
