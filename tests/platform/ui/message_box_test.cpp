// The one message box function: a test's responder, and the logged boxes answered from
// $KN_UI_ANSWERS when no person can answer.
#include "platform/ui/message_box.h"

#include "tests/platform/ui/ui_test_util.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

namespace {
using kn::test::scoped_env;

// No answers or log from the caller's environment reach these boxes.
class MessageBox : public kn::test::UiTest {
 protected:
  scoped_env answers_{"KN_UI_ANSWERS", std::nullopt};
  scoped_env log_{"KN_UI_LOG", std::nullopt};
};

TEST_F(MessageBox, AResponderSeesEveryBoxAndAnswersIt) {
  kn::test::recorded_boxes boxes({IDCANCEL});
  const scoped_env log("KN_UI_LOG", "1");
  EXPECT_EQ(kn::ui::message_box(nullptr, "Continue?", "Error", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(kn::ui::message_box(nullptr, "No answer queued", "", MB_YESNO), IDYES);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].text, "Continue?");
  EXPECT_EQ(boxes.boxes[0].caption, "Error");
  EXPECT_EQ(boxes.boxes[0].type, MB_OKCANCEL);
}

TEST_F(MessageBox, WithoutAPersonEachBoxIsOneLineOnStderrAnsweredInOrder) {
  // The offscreen platform has no person to answer; the answers are used over the boxes in turn.
  const scoped_env answers("KN_UI_ANSWERS", "cancel, NO,yes,ok");
  const kn::test::table<UINT, const char*, int> rows = {
      {__LINE__, MB_OKCANCEL, "Box 1", IDCANCEL},
      {__LINE__, MB_YESNO, "Box 2", IDNO},
      // "yes" is not a button of an OK box: the default answers.
      {__LINE__, MB_OK | MB_ICONERROR, "Box 3", IDOK},
      {__LINE__, MB_OKCANCEL, "Box 4", IDOK},
      // No answer left: the default button.
      {__LINE__, MB_YESNOCANCEL, "Box 5", IDYES},
  };
  kn::test::for_each_row(rows, [](UINT type, const char* text, int expected) {
    testing::internal::CaptureStderr();
    int answer = kn::ui::message_box(nullptr, text, "Get Data Error", type);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("message box \"Get Data Error\": ") + text + "\n");
    EXPECT_EQ(answer, expected);
  });
}

TEST_F(MessageBox, ChangedAnswersStartAgainFromTheirFirst) {
  const scoped_env no("KN_UI_ANSWERS", "no");
  testing::internal::CaptureStderr();
  EXPECT_EQ(kn::ui::message_box(nullptr, "a", "c", MB_YESNO), IDNO);
  const scoped_env cancel("KN_UI_ANSWERS", "cancel");
  EXPECT_EQ(kn::ui::message_box(nullptr, "b", "c", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "message box \"c\": a\nmessage box \"c\": b\n");
}
}  // namespace
