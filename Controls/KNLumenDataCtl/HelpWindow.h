// The help window of the control and its dialogs: the installed help page of a context number in a
// text browser of our own, so that no outside program is started.
#pragma once

class QWidget;

namespace kn::lumen {
// Shows the topic of context in a help window owned by owner (one window per owner, reused and
// raised on the next call). Throws hresult_error (described) when the page is not installed.
QWidget* show_help_topic(QWidget* owner, unsigned long context);
}  // namespace kn::lumen
