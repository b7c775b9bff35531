/*
 * Shows an installed help page in a QTextBrowser that is a window of its own, parented to the
 * caller's widget and found again under that owner by its object name. The page path comes from
 * the installation path and context number, and it must be an existing file before anything is
 * shown. A missing page raises a described error instead of opening an empty window. The title is
 * the page's document title, or "Help" when it has none.
 */
#include "Controls/KNLumenDataCtl/HelpWindow.h"

#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

#include "Controls/KNLumenDataCtl/InstallPaths.h"
#include "Controls/common/ErrorReporting.h"
#include "platform/ui/application.h"

namespace kn::lumen {
QWidget* show_help_topic(QWidget* owner, unsigned long context) {
  kn::ui::ensure_application();
  const std::string page = help_page_path(installation_path(), context);
  const QString path = QString::fromStdString(page);
  if (!QFileInfo(path).isFile())
    kn::controls::RaiseDescribed("Unable to open the help page '" + page + "'");
  // With a null owner there is nothing to search, so each call makes a new browser without a
  // parent.
  QTextBrowser* browser = owner ? owner->findChild<QTextBrowser*>("knlumen_help") : nullptr;
  if (!browser) {
    // A window of its own that goes with its owner.
    browser = new QTextBrowser(owner);
    browser->setObjectName("knlumen_help");
    browser->setWindowFlag(Qt::Window);
    browser->setOpenExternalLinks(false);
    browser->resize(560, 480);
  }
  browser->setSource(QUrl::fromLocalFile(path));
  browser->setWindowTitle(browser->documentTitle().isEmpty() ? QStringLiteral("Help")
                                                             : browser->documentTitle());
  browser->show();
  browser->raise();
  return browser;
}
}  // namespace kn::lumen
