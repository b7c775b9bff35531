// The Get Data dialog's window.
#include "Controls/KNLumenDataCtl/GetDataDlg.h"

int CGetDataDlg::DoModal(QWidget* /*owner*/) {
  return 0;
}

bool CGetDataDlg::RunOkStepsHidden(QWidget* /*owner*/) {
  return false;
}
