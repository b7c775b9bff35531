// The toolbar control's stream: the format version, the Connect dialog block, the Get Data dialog
// block and the control's extent, in that order. The control's stream persistence calls these
// inside its boundary, which reports what they throw.
#pragma once

#include "Controls/KNLumenDataCtl/ConnectDlg.h"
#include "Controls/KNLumenDataCtl/GetDataDlg.h"
#include "platform/com/persist.h"

namespace kn::lumen {
// Writes the whole stream at its position. Throws the persistence failure of the first item that
// failed; nothing after it is written.
void save_control_stream(IStream* stream, const CConnectDlg& connect, const CGetDataDlg& get_data,
                         const kn::extent& extent);
// Reads the whole stream. All or nothing: the dialogs' remembered state and the extent change only
// when every block was read; no connection is restored.
void load_control_stream(IStream* stream, CConnectDlg& connect, CGetDataDlg& get_data,
                         kn::extent& extent);
}  // namespace kn::lumen
