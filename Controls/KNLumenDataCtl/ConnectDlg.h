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
struct ConnectSettings {
  LONG instrumentChecked = 1;
  std::vector<kn::bstr> hosts;  // most recent first
  LONG fileChecked = 0;
  std::vector<kn::bstr> files;  // most recent first

  // The Connect block at the stream's position. Throw the failure of the item that failed.
  void Save(IStream* stream) const;
  static ConnectSettings Read(IStream* stream);
};

class CConnectDlg : public remembers<ConnectSettings> {
 public:
  using Settings = ConnectSettings;

  // Moves name to the top of the list, keeping one entry of it (exact comparison; a list typed
  // into may hold it more than once).
  static void MoveToTop(std::vector<std::string>& list, const std::string& name);
  // The folder Browse starts in after name was chosen: name up to and including its last
  // slash; nothing when it has none (the folder stays as it was).
  static std::optional<std::string> BrowseDirectory(const std::string& name);

  // The question OK asks before it connects to name (a file when toFile, else a host) in place
  // of the last one, while a connection exists; nothing when there is nothing to replace.
  std::optional<std::string> ReplaceQuestion(bool toFile, const std::string& name) const;
  // After a successful OK: connected to the file or to the instrument, not to the other.
  void ConnectedTo(bool toFile) noexcept {
    connectedToFile = toFile;
    connectedToInstrument = !toFile;
  }

  // Shows the dialog modally over owner: 1 after a successful OK, 2 on Cancel, 0 when it could
  // not open (its error shown).
  int DoModal(QWidget* owner);

  // What OK connects: the control's instrument object and its file reader.
  IInstrument* instrument = nullptr;
  kn::rapid_block_file* file = nullptr;

  bool connectedToInstrument = false;
  bool connectedToFile = false;
  kn::bstr lastHost;
  kn::bstr lastFile;
};
}  // namespace kn::lumen
