// Window tests: the application on Qt's offscreen platform, message boxes recorded and answered
// by the test, and PNGs of the windows written into the build tree.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"

namespace kn::test {
class UiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kn::ui::ensure_application(); }
};

// Records every message box while alive and answers each with the next queued answer (or the
// box's default button when none is queued).
class recorded_boxes {
 public:
  explicit recorded_boxes(std::deque<int> answers = {}) : answers_(std::move(answers)) {
    previous_ = kn::ui::set_message_box_responder([this](const kn::ui::message_box_request& box) {
      boxes.push_back(box);
      if (answers_.empty()) return kn::ui::default_answer(box.type);
      int a = answers_.front();
      answers_.pop_front();
      return a;
    });
  }
  ~recorded_boxes() { kn::ui::set_message_box_responder(std::move(previous_)); }
  recorded_boxes(const recorded_boxes&) = delete;
  recorded_boxes& operator=(const recorded_boxes&) = delete;

  std::vector<kn::ui::message_box_request> boxes;

 private:
  std::deque<int> answers_;
  kn::ui::message_box_responder previous_;
};

// Where a test writes the picture of a window: the test's build folder.
inline std::string png_path(const std::string& name) {
  return std::string(KN_UI_PNG_DIR) + "/" + name + ".png";
}
}  // namespace kn::test
