#include "Controls/KNLumenDataCtl/TransferProgressDlg.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/ui/message_box.h"

namespace kn::lumen {
namespace {
// Input that must not reach the other windows while a transfer runs.
bool is_input(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

// Keeps the user's hand off the screen between two paints of the dialog.
constexpr qint64 kPumpMs = 30;
}  // namespace

CTransferProgressDlg::CTransferProgressDlg(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Data Transfer Progress"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  text_ = new QLabel(QStringLiteral("Transferring labels"), this);
  text_->setMinimumWidth(280);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  layout->addWidget(text_);
  layout->addWidget(bar_);
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  connect(cancel_, &QPushButton::clicked, this, [this] { cancelled_ = true; });
  qApp->installEventFilter(this);
  show();
  since_pump_.start();
  pump(true);
}

CTransferProgressDlg::~CTransferProgressDlg() {
  qApp->removeEventFilter(this);
}

void CTransferProgressDlg::reject() {
  // Escape and the close box mean Cancel: the dialog stays until the current label is done.
  cancelled_ = true;
}

bool CTransferProgressDlg::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::WindowActivate && !is_input(type)) return false;
  // A display delivers input to the window object of a top-level widget first, which hands it
  // on to the widget: such input is judged as the widget's.
  QWidget* w = qobject_cast<QWidget*>(watched);
  if (!w && watched->isWindowType()) {
    w = widget_of(static_cast<QWindow*>(watched));
    // A window of Qt's own with no widget (none is shown while a transfer runs) takes nothing.
    if (!w) return type != QEvent::WindowActivate;
  }
  if (w && (w == this || isAncestorOf(w))) return false;
  // A box raised during the transfer (a notice) takes its input too.
  if (w && is_box(w->window())) return false;
  // The windows under the dialog take none; one that a click brought up (the window manager
  // raises it) sends the dialog back on top, so that it is never hidden under them.
  if (type == QEvent::WindowActivate || type == QEvent::MouseButtonPress)
    QTimer::singleShot(0, this, [this] {
      if (is_box(QApplication::activeModalWidget())) return;
      raise();
      activateWindow();
    });
  return type != QEvent::WindowActivate;
}

bool CTransferProgressDlg::is_box(QWidget* window) const {
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  return window && window != owner && window != this && window->isModal();
}

QWidget* CTransferProgressDlg::widget_of(QWindow* window) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->windowHandle() == window) return top;
  return nullptr;
}

bool CTransferProgressDlg::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) {
    if (on_painted) on_painted();
  }
  return handled;
}

void CTransferProgressDlg::pump(bool always) {
  if (!always && since_pump_.elapsed() < kPumpMs) return;
  since_pump_.restart();
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void CTransferProgressDlg::set_text(const std::string& text) {
  text_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  pump(false);
}

void CTransferProgressDlg::set_position(double samples) {
  bar_->setValue(kn::progress_percent(samples, total_));
  pump(false);
}

bool CTransferProgressDlg::cancel_requested() {
  pump(true);
  return cancelled_;
}

void CTransferProgressDlg::notice(const std::string& text) {
  kn::ui::message_box(this, text, "Data Transfer Progress", MB_OK | MB_ICONINFORMATION);
}
}  // namespace kn::lumen
