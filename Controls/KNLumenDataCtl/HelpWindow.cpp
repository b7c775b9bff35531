#include "Controls/KNLumenDataCtl/HelpWindow.h"

#include <QDialog>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/ui/message_box.h"

namespace kn::lumen {
QWidget* ShowHelpPage(QWidget* owner, const std::string& path) {
  const QString file = QString::fromStdString(path);
  if (!QFileInfo(file).isReadable()) {
    kn::ui::message_box(owner, "Unable to open the help file " + path, "Help",
                        MB_OK | MB_ICONERROR);
    return nullptr;
  }
  auto* window = new QDialog(owner);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("KN Tabrix Lumen Help"));
  auto* layout = new QVBoxLayout(window);
  auto* browser = new QTextBrowser(window);
  // Links between the pages open here; links out of the help do not run anything.
  browser->setOpenExternalLinks(false);
  browser->setSource(QUrl::fromLocalFile(file));
  layout->addWidget(browser);
  window->resize(560, 480);
  window->show();
  return window;
}
}  // namespace kn::lumen
