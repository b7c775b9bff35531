// The Connect dialog's object: the remembered hosts and files, the radio states and the connection
// flags, kept for the control's life and saved in the control's stream. The dialog's window fills
// its widgets from this state and reads them back into it on OK.
#pragma once

#include <vector>

#include "Controls/KNLumenDataCtl/GetDataDlgInfo.h"

class QWidget;
struct IInstrument;
namespace kn {
class rapid_block_file;
}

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

class CConnectDlg : public kn::lumen::remembers<ConnectSettings> {
 public:
  using Settings = ConnectSettings;

  // Moves name to the top of the list, keeping one entry of it (exact comparison).
  static void MoveToTop(std::vector<kn::bstr>& list, const kn::bstr& name);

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
