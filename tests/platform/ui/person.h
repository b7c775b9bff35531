// A person at the keyboard for window tests: acts on modal windows by their titles as they open,
// and finds and clicks dialog items by their ids.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace kn::test {

// Acts on modal windows as they open: each step names the title of the window it expects and
// what a person does there. Windows that open once the steps are done are closed (Escape).
// While a person is there, the windows count as answered (kn::ui::set_windows_answered), so
// that the toolbar opens its dialogs on the offscreen platform.
class person {
 public:
  struct step {
    QString title;
    std::function<void(QWidget*)> act;
  };
  explicit person(std::vector<step> steps)
      : steps_(std::move(steps)), answered_before_(kn::ui::set_windows_answered(true)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start(10);
  }
  ~person() { kn::ui::set_windows_answered(answered_before_); }
  person(const person&) = delete;
  person& operator=(const person&) = delete;
  bool done() const { return next_ == steps_.size(); }

 private:
  void tick() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || pending_) return;
    // A window nobody expected fails the test instead of hanging it.
    if (++idle_ticks_ > 500) {
      ADD_FAILURE() << "stuck at \"" << w->windowTitle().toStdString() << "\" before step "
                    << next_;
      idle_ticks_ = 0;
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    if (done()) {
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      return;
    }
    if (w->windowTitle() != steps_[next_].title) return;
    // The step runs from a timer of its own, as its window may open another one (a modal loop
    // inside this timer's slot would not see this timer again); the next step acts there.
    idle_ticks_ = 0;
    pending_ = true;
    QTimer::singleShot(0, &timer_,
                       [this, act = steps_[next_++].act, window = QPointer<QWidget>(w)] {
                         pending_ = false;
                         if (window) act(window);
                       });
  }

  std::vector<step> steps_;
  std::size_t next_ = 0;
  int idle_ticks_ = 0;
  bool pending_ = false;
  bool answered_before_;
  QTimer timer_;
};

template <class W>
W* item(QWidget* dialog, int id) {
  auto* w = qobject_cast<W*>(kn::ui::find_item(dialog, id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

inline void click(QWidget* dialog, int id) {
  QTest::mouseClick(item<QPushButton>(dialog, id), Qt::LeftButton);
}

}  // namespace kn::test
