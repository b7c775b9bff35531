// How the controls show and raise errors: the handler pattern's three clauses, the text of an
// automation error, and the error information the raising helpers install.
#include "Controls/common/ErrorReporting.h"

#include <stdexcept>

#include "tests/support/case_table.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {
using kn::controls::ComErrorText;
using kn::controls::DescribeFailure;
using kn::controls::RaiseDescribed;
using kn::controls::ReportError;
using kn::controls::WindowClassError;
// An interface id that the raising helpers store and the tests read back from the error
// information.
const IID some_iid = kn::make_guid("{7FD52380-4E07-101B-AE2D-08002B2EC713}");

TEST(ComErrorText, DescriptionSystemTextIDispatchNumberOrUnknown) {
  // Each row holds a code, a description and the expected text. A non-empty description wins;
  // otherwise the system text is used. Codes from 0x80040000 to 0x8004FFFF get the number (low 16
  // bits minus 0x200) modulo 65536, so 0x0000 - 0x200 wraps to 65024. A number of 0, or a code
  // outside that range, gives "Unknown error" followed by the hex code.
  const kn::test::table<HRESULT, const char*, const char*> rows = {
      {__LINE__, E_FAIL, "Own words", "Own words"},
      // The system's text, its line break taken off.
      {__LINE__, E_INVALIDARG, "", "The parameter is incorrect."},
      {__LINE__, E_FAIL, "", "Unspecified error"},
      {__LINE__, static_cast<HRESULT>(0x80040205), "", "IDispatch error #5"},
      {__LINE__, static_cast<HRESULT>(0x80040200), "", "Unknown error 0x80040200"},
      // Below 0x80040200 the number wraps modulo 65536.
      {__LINE__, static_cast<HRESULT>(0x80040000), "", "IDispatch error #65024"},
      {__LINE__, static_cast<HRESULT>(0x8004FFFF), "", "IDispatch error #65023"},
      {__LINE__, static_cast<HRESULT>(0x80050001), "", "Unknown error 0x80050001"},
  };
  kn::test::for_each_row(rows, [](HRESULT hr, const char* description, const char* expected) {
    EXPECT_EQ(ComErrorText(hr, description), expected);
  });
}

class Handler : public kn::test::UiTest {};

// handle_event returns true and shows nothing when the action runs through; each of the four
// throws returns false and shows exactly one box.
TEST_F(Handler, EachKindOfErrorIsShownInItsOwnWay) {
  kn::test::recorded_boxes boxes;
  QWidget owner;
  EXPECT_TRUE(kn::controls::handle_event(&owner, "Connect Error", [] {}));
  EXPECT_FALSE(kn::controls::handle_event(
      &owner, "Connect Error", [] { throw WindowClassError("CListBox::GetCount Failed"); }));
  EXPECT_FALSE(kn::controls::handle_event(
      &owner, "Connect Error", [] { throw kn::hresult_error(E_INVALIDARG, "Host not found"); }));
  EXPECT_FALSE(kn::controls::handle_event(&owner, "Get Data Error",
                                          [] { throw kn::hresult_error(E_INVALIDARG); }));
  EXPECT_FALSE(kn::controls::handle_event(&owner, "Error", [] { throw std::runtime_error("x"); }));
  // ASSERT stops the test before it indexes past the recorded boxes.
  ASSERT_EQ(boxes.boxes.size(), 4u);
  // A WindowClassError replaces the given caption with "Internal Error: " and has no icon. An
  // hresult_error shows its description, or else the system text, with an error icon. Anything
  // else shows "Unknown Error".
  const struct {
    const char* text;
    const char* caption;
    UINT type;
  } expected[] = {
      {"CListBox::GetCount Failed", "Internal Error: ", MB_OK},
      {"Host not found", "Connect Error", MB_OK | MB_ICONERROR},
      {"The parameter is incorrect.", "Get Data Error", MB_OK | MB_ICONERROR},
      {"Unknown Error", "Error", MB_OK},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(boxes.boxes[i].text, expected[i].text);
    EXPECT_EQ(boxes.boxes[i].caption, expected[i].caption);
    EXPECT_EQ(boxes.boxes[i].type, expected[i].type);
    // Every box is owned by the widget passed to handle_event.
    EXPECT_EQ(boxes.boxes[i].owner.get(), &owner);
  }
}

TEST_F(Handler, AnErrorPassedOnShowsTheErrorInformationItsRaiserSet) {
  kn::test::recorded_boxes boxes;
  // report_error installs the thread's error information and check throws on the failure; the
  // handler shows that description, and a null owner is accepted.
  kn::controls::handle_event(nullptr, "", [] {
    kn::check(kn::report_error({"KNLumen.Instrument.1", some_iid}, "Not connected", E_FAIL));
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Not connected");
  EXPECT_EQ(boxes.boxes[0].caption, "Error");  // no caption given
}

TEST(Raising, RaiseDescribedReportErrorAndDescribeFailure) {
  try {
    // RaiseDescribed throws E_FAIL with the text and also leaves that text as the thread's error
    // information.
    RaiseDescribed("Invalid Rapid Block file");
    ADD_FAILURE();
  } catch (const kn::hresult_error& e) {
    EXPECT_EQ(e.code(), E_FAIL);
    EXPECT_EQ(e.description(), "Invalid Rapid Block file");
    EXPECT_EQ(kn::take_error_info(E_FAIL).description, "Invalid Rapid Block file");
  }
  // ReportError returns the code it was given and records the source, description and iid.
  EXPECT_EQ(ReportError("KNLumenDataCtl.KNLumenData.1", "Save failed", some_iid, E_FAIL), E_FAIL);
  kn::error_details info = kn::take_error_info(E_FAIL);
  EXPECT_EQ(info.source, "KNLumenDataCtl.KNLumenData.1");
  EXPECT_EQ(info.description, "Save failed");
  EXPECT_EQ(info.iid, some_iid);
  // A zero code is replaced by DISP_E_EXCEPTION; clearing afterwards keeps that information from
  // reaching later calls.
  EXPECT_EQ(ReportError("P.1", "t", some_iid, 0), DISP_E_EXCEPTION);
  kn::clear_error_info();

  // The location is appended directly after the message, with no space before "in".
  EXPECT_EQ(DescribeFailure("CGetDataDlgInfo::Save failed in IStream::Write", "Controls\\X", 42),
            "CGetDataDlgInfo::Save failed in IStream::Writein File: Controls\\X, Line: 42");
}

TEST(Raising, AMemberBoundaryReportsAWindowFailureWithItsText) {
  const kn::error_source src{"KNTransferTypeProject.KNGridTransferView.1", some_iid};
  // window_errors maps a WindowClassError to E_FAIL, with its text as the description and the
  // given source.
  EXPECT_EQ(kn::guard(src, kn::controls::window_errors,
                      []() -> HRESULT { throw WindowClassError("CEdit::GetLine Failed"); }),
            E_FAIL);
  kn::error_details info = kn::take_error_info(E_FAIL);
  EXPECT_EQ(info.description, "CEdit::GetLine Failed");
  EXPECT_EQ(info.source, "KNTransferTypeProject.KNGridTransferView.1");
  // Anything else thrown, here an int, becomes DISP_E_EXCEPTION with "Unknown Error!".
  EXPECT_EQ(kn::guard(src, kn::controls::window_errors, []() -> HRESULT { throw 5; }),
            DISP_E_EXCEPTION);
  EXPECT_EQ(kn::take_error_info(DISP_E_EXCEPTION).description, "Unknown Error!");
}
}  // namespace
