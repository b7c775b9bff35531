// The progress dialog of a data set transfer: "Data Transfer Progress", a text line, a bar from 0
// to 100 and Cancel. The transfer runs on the user-interface thread; while it runs, this dialog
// alone takes input, so it paints and sees its Cancel click while every other window stays still.
// The other windows do not close meanwhile (their close boxes are held), so nothing is lost.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <functional>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWindow;

namespace kn::lumen {
class CTransferProgressDlg final : public QDialog, public kn::transfer_progress {
 public:
  // A modeless child of owner, shown at once.
  explicit CTransferProgressDlg(QWidget* owner);
  ~CTransferProgressDlg() override;

  void set_text(const std::string& text) override;
  void set_total(double samples) override { total_ = samples; }
  void set_position(double samples) override;
  // Lets this dialog handle what is waiting (a Cancel click among it); true once Cancel was
  // clicked.
  bool cancel_requested() override;
  void notice(const std::string& text) override;

  // Escape or the close box: Cancel, the dialog stays until the transfer stops.
  void reject() override;

  QPushButton* cancel_button() const noexcept { return cancel_; }
  // Called after every paint of the dialog (measurements).
  std::function<void()> on_painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Whether window is a modal box raised during the transfer (not the dialog's owner).
  bool is_box(QWidget* window) const;
  // The top-level widget a window object shows, or null.
  static QWidget* widget_of(QWindow* window);
  // Handles the waiting events when enough time went by since the last time, so that the dialog
  // keeps painting without slowing the transfer.
  void pump(bool always);

  QLabel* text_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  double total_ = 0;
  bool cancelled_ = false;
  QElapsedTimer since_pump_;
};
}  // namespace kn::lumen
