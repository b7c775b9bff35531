// The current transfer of a raw-data view: Validate's layout checks and the per-handle counting
// of Data, writing through the spreadsheet adapter into a fake workbook.
#include "Controls/KNTransferTypeProject/raw_data_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"
#include "tests/Controls/KNTransferTypeProject/transfer_test_util.h"
#include "tests/support/case_table.h"

namespace {
using kn::test::flag;
using kn::test::lend;
using kn::test::omitted;
using kn::transfer::chosen_handle;
using kn::transfer::CKNExcelDataTransferType;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Returns the shared count-mismatch text as a std::string, so error descriptions can be compared
// to it directly.
std::string mismatch() {
  return std::string(kn::transfer::count_mismatch_text);
}

// Builds an n-value VT_R8 vector holding first, first+1, and so on, written straight through
// pvData.
kn::safearray doubles(int n, double first = 1) {
  kn::safearray a(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(n)));
  for (int i = 0; i < n; ++i) static_cast<double*>(a.get()->pvData)[i] = first + i;
  return a;
}

// The transfer is built with a source name, which shows up as the source of the error records it
// reports.
class RawDataTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter = kn::make<CKNExcelDataTransferType>();
    ASSERT_EQ(adapter->put_ApplicationAPIModel(book.object().get()), S_OK);
  }
  // Validate with the user answering `answer` to every message.
  VARIANT_BOOL validate(std::vector<chosen_handle> chosen, LONG numPoints, VARIANT hard,
                        bool answer = true, HRESULT expected = S_OK) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(transfer.validate(adapter.get(), chosen, numPoints, hard, &ok,
                                [&](const std::string& m, bool h) {
                                  asked.push_back((h ? "hard: " : "soft: ") + m);
                                  return answer;
                                }),
              expected);
    return ok;
  }
  // Wraps the handle in a BSTR and passes the more-flag and the new-sheet request. Messages told
  // during writing are collected in `told`.
  HRESULT data(const char16_t* handle, VARIANT value, VARIANT more = omitted(),
               bool new_sheet = false) {
    kn::bstr name(handle);
    return transfer.data(adapter.get(), name.get(), more, &value, new_sheet,
                         [&](const std::string& m) { told.push_back(m); });
  }
  std::string cell(const std::string& a1) { return book.show("Sheet1", a1); }

  kn::test::fake_workbook book;
  kn::com_ptr<IKNGridApplicationDataTransferType> adapter;
  kn::transfer::raw_data_transfer transfer{{"Test.View.1", IKNTransferType::iid}};
  std::vector<std::string> asked, told;
};

TEST_F(RawDataTransfer, ChunksOfOneHandleAddUpToTheAnnouncedCount) {
  ASSERT_EQ(validate({{u"A", u"A1"}}, 100, omitted()), VARIANT_TRUE);
  // The block size is the announced count plus one for the header.
  EXPECT_EQ(transfer.block_size(), 101);
  auto first = doubles(60, 1), second = doubles(40, 61);
  EXPECT_EQ(data(u"A", lend(first), flag(true)), S_OK);
  EXPECT_EQ(data(u"A", lend(second), flag(false)), S_OK);
  EXPECT_EQ(cell("A1"), "BSTR A");
  EXPECT_EQ(cell("A2"), "R8 1");
  EXPECT_EQ(cell("A61"), "R8 60");
  EXPECT_EQ(cell("A62"), "R8 61");
  EXPECT_EQ(cell("A101"), "R8 100");
  EXPECT_EQ(book.cells_written("Sheet1"), 101u);
  const auto* p = transfer.placement(u"A");
  ASSERT_NE(p, nullptr);
  // valuesWritten counts the header too: 1 + 60 + 40 = 101. nextRow is the row after the last
  // value: 1 + 101 = 102.
  EXPECT_EQ(p->valuesWritten, 101);
  EXPECT_EQ(p->nextRow, 102);
  EXPECT_TRUE(p->headerWritten);
}

TEST_F(RawDataTransfer, AShortClosingChunkFailsAfterItIsWritten) {
  ASSERT_EQ(validate({{u"A", u"B2"}}, 100, omitted()), VARIANT_TRUE);
  auto values = doubles(99);
  // With no more-flag, 99 values close a handle that announced 100. They are written to B3..B101
  // first, and then the call fails.
  EXPECT_EQ(data(u"A", lend(values)), E_FAIL);
  auto e = kn::test::error_of(E_FAIL);
  EXPECT_EQ(e.description, mismatch());
  EXPECT_EQ(e.iid, IKNTransferRawDataType::iid);
  EXPECT_EQ(e.source, "Test.View.1");
  EXPECT_EQ(cell("B2"), "BSTR A");
  EXPECT_EQ(cell("B101"), "R8 99");
  EXPECT_EQ(transfer.placement(u"A")->valuesWritten, 100);
  // The count stays: one more value closes the handle.
  EXPECT_EQ(data(u"A", kn::variant(100.0)), S_OK);
}

TEST_F(RawDataTransfer, EachCallCountsTheFirstDimension) {
  ASSERT_EQ(validate({{u"S", u"A1"}, {u"G", u"B1"}}, 10, omitted()), VARIANT_TRUE);
  EXPECT_EQ(data(u"S", kn::variant(1.0), flag(true)), S_OK);
  // A single scalar counts as one value, so the header plus one gives 2.
  EXPECT_EQ(transfer.placement(u"S")->valuesWritten, 2);
  auto grid = kn::test::grid_of_doubles(10, 3);
  // A 10-by-3 grid counts 10, the size of its first dimension. It advances the handle by 10 rows,
  // and nothing lands in column C beside it.
  EXPECT_EQ(data(u"G", lend(grid)), S_OK);
  EXPECT_EQ(transfer.placement(u"G")->valuesWritten, 11);
  EXPECT_EQ(transfer.placement(u"G")->nextRow, 12);
  EXPECT_EQ(cell("B11"), "R8 1001");
  EXPECT_EQ(cell("C2"), "empty");
}

TEST_F(RawDataTransfer, OnlyHandlesPlacedByTheLastValidateAreWritten) {
  EXPECT_EQ(data(u"A", kn::variant(1.0)), E_FAIL);  // before any Validate
  ASSERT_EQ(validate({{u"A", u"A1"}}, 1, omitted()), VARIANT_TRUE);
  // A stale error record is set on purpose so the test can see the next failure replace it.
  kn::report_error({}, "stale", E_FAIL);
  EXPECT_EQ(data(u"a", kn::variant(1.0)), E_FAIL);  // handles compare case-sensitively
  // The stale description is gone: a failure for an unplaced handle leaves an empty description.
  EXPECT_EQ(kn::test::error_of(E_FAIL).description, "");
  EXPECT_EQ(data(u"B", kn::variant(1.0)), E_FAIL);
  EXPECT_EQ(book.cells_written("Sheet1"), 0u);
  // The next Validate replaces the transfer.
  ASSERT_EQ(validate({{u"B", u"C1"}}, 1, omitted()), VARIANT_TRUE);
  EXPECT_EQ(data(u"A", kn::variant(1.0)), E_FAIL);
  EXPECT_EQ(data(u"B", kn::variant(1.0)), S_OK);
}

TEST_F(RawDataTransfer, FlagsOfAnotherTypeAreRefused) {
  // A hard flag of the wrong type gets E_INVALIDARG, but the layout is still accepted and the
  // block size is still set.
  VARIANT_BOOL ok = validate({{u"A", u"A1"}}, 5, kn::test::i4(1), true, E_INVALIDARG);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(transfer.block_size(), 6);

  ASSERT_EQ(validate({{u"A", u"A1"}}, 1, omitted()), VARIANT_TRUE);
  // An integer or a string as the more-flag is refused before any cell is written.
  EXPECT_EQ(data(u"A", kn::variant(1.0), kn::test::i4(0)), E_INVALIDARG);
  EXPECT_EQ(data(u"A", kn::variant(1.0), kn::variant(u"True")), E_INVALIDARG);
  EXPECT_EQ(book.cells_written("Sheet1"), 0u);
  // A flag passed by reference counts as its value.
  kn::variant more(VARIANT_TRUE);
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &more;
  EXPECT_EQ(data(u"A", kn::variant(1.0), ref), S_OK);
}

TEST_F(RawDataTransfer, OnlyValuesPastTheLastRowAreReported) {
  // Each row gives a start cell, an announced count, and whether that count runs past row 65536.
  // The header takes the start row, and the values take the rows below it.
  const kn::test::table<const char16_t*, LONG, bool> rows = {
      {__LINE__, u"A1", 65535, false},  // the last value lands on row 65536 itself
      {__LINE__, u"A1", 65536, true},
      {__LINE__, u"A2", 65534, false},
      {__LINE__, u"A2", 65535, true},
      {__LINE__, u"A65536", 0, false},  // the header alone on the last row
      {__LINE__, u"A65536", 1, true},
  };
  kn::test::for_each_row(rows, [&](const char16_t* cell, LONG numPoints, bool reported) {
    asked.clear();
    // The hard flag is omitted, and a reported layout then fails even though the callback answers
    // yes.
    EXPECT_EQ(validate({{u"L", cell}}, numPoints, omitted()),
              reported ? VARIANT_FALSE : VARIANT_TRUE);
    EXPECT_EQ(asked.size(), reported ? 1u : 0u);
  });
  asked.clear();
  EXPECT_EQ(validate({{u"L", u"a1"}}, 65536, flag(false)), VARIANT_TRUE);
  // The message quotes the cell as it was given, lower case included.
  EXPECT_THAT(asked, ElementsAre("soft: Label: L starting at cell a1 will exceed the maximum "
                                 "allowable rows: 65536"));
  EXPECT_NE(transfer.placement(u"L"), nullptr);
  asked.clear();
  EXPECT_EQ(validate({{u"L", u"a1"}}, 65536, flag(false), false), VARIANT_FALSE);
  // Answering no to the soft message fails Validate and leaves no placement for the handle.
  EXPECT_EQ(transfer.placement(u"L"), nullptr);
}

// Values cut at the sheet's end are told once per handle, when they reach past it, with the count
// of values asked for that found no row.
TEST_F(RawDataTransfer, ValuesCutAtTheLastRowAreToldOnce) {
  // L starts at row 65530, so of its 10 values only rows 65531..65536 exist.
  ASSERT_EQ(validate({{u"L", u"A65530"}, {u"M", u"B1"}}, 10, flag(false)), VARIANT_TRUE);
  auto first = doubles(6), second = doubles(4, 7), m = doubles(10);
  EXPECT_EQ(data(u"L", lend(first), flag(true)), S_OK);  // rows 65531..65536
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(data(u"L", lend(second), flag(true)), S_OK);
  // The third chunk also lies past the end but adds no message, and M's values below its own
  // header add none either.
  EXPECT_EQ(data(u"L", lend(second), flag(true)), S_OK);
  EXPECT_EQ(data(u"M", lend(m), flag(false)), S_OK);
  EXPECT_THAT(told, ElementsAre("Label: L: 4 values not written past the maximum allowable rows: "
                                "65536"));
  EXPECT_EQ(cell("A65536"), "R8 6");
}

TEST_F(RawDataTransfer, OnlyBlocksOfOneColumnThatShareARowAreReported) {
  // A runs from A1 to row 101 with 100 values. Each row says whether B's start overlaps that
  // block.
  const kn::test::table<const char16_t*, bool> rows = {
      {__LINE__, u"A101", true},   // A's last value and B's header on row 101
      {__LINE__, u"A102", false},  // touching: B's header right below A's last value
      {__LINE__, u"A50", true},   {__LINE__, u"A1", true},
      {__LINE__, u"B1", false},  // other columns are never compared
  };
  kn::test::for_each_row(rows, [&](const char16_t* second, bool reported) {
    asked.clear();
    // With the soft flag and a yes answer, an overlap is reported but does not fail Validate.
    EXPECT_EQ(validate({{u"A", u"A1"}, {u"B", second}}, 100, flag(false)), VARIANT_TRUE);
    if (reported) {
      EXPECT_THAT(asked, ElementsAre("soft: 'B' and 'A' data overlap, portions of the data "
                                     "transferred will be overwritten."));
    } else {
      EXPECT_TRUE(asked.empty());
    }
  });
  // The earlier one is the lower one: still one message.
  asked.clear();
  EXPECT_EQ(validate({{u"A", u"A101"}, {u"B", u"A1"}}, 100, omitted()), VARIANT_FALSE);
  EXPECT_THAT(asked, ElementsAre(::testing::StartsWith("hard: 'B' and 'A' data overlap")));
  // A hard stop keeps what was placed before it.
  EXPECT_NE(transfer.placement(u"A"), nullptr);
  EXPECT_EQ(transfer.placement(u"B"), nullptr);
  asked.clear();
  // B's values end on row 101, and A's header is on row 102, so nothing overlaps.
  EXPECT_EQ(validate({{u"A", u"A102"}, {u"B", u"A1"}}, 100, omitted()), VARIANT_TRUE);
  EXPECT_TRUE(asked.empty());
}

TEST_F(RawDataTransfer, TheFirstHeaderOfATransferAsksForTheNewSheet) {
  ASSERT_EQ(validate({{u"A", u"A1"}, {u"B", u"B1"}}, 1, omitted()), VARIANT_TRUE);
  // Asking for a new sheet on each Data call creates only one sheet per transfer, and both handles
  // are written to it.
  EXPECT_EQ(data(u"A", kn::variant(1.0), omitted(), true), S_OK);
  EXPECT_EQ(data(u"B", kn::variant(2.0), omitted(), true), S_OK);
  // The fake workbook lists the newest sheet first.
  EXPECT_THAT(book.sheet_names(), ElementsAre("Sheet2", "Sheet1"));
  EXPECT_EQ(book.show("Sheet2", "A1"), "BSTR A");
  EXPECT_EQ(book.show("Sheet2", "B2"), "R8 2");
  EXPECT_TRUE(transfer.new_sheet_asked());
  // A new Validate clears the request, so the next transfer's first header creates another sheet.
  ASSERT_EQ(validate({{u"A", u"A1"}}, 1, omitted()), VARIANT_TRUE);
  EXPECT_FALSE(transfer.new_sheet_asked());
  EXPECT_EQ(data(u"A", kn::variant(1.0), omitted(), true), S_OK);
  EXPECT_THAT(book.sheet_names(), ElementsAre("Sheet3", "Sheet2", "Sheet1"));
}

TEST_F(RawDataTransfer, FailuresOfTheAdapterArePassedOnUnderItsInterface) {
  // A stored cell the adapter rejects ends Validate with the adapter's failure.
  EXPECT_EQ(validate({{u"A", u"A1"}, {u"B", u"A1:B2"}}, 1, omitted(), true, E_FAIL), VARIANT_TRUE);
  auto e = kn::test::error_of(E_FAIL);
  EXPECT_EQ(e.iid, IKNGridApplicationDataTransferType::iid);
  EXPECT_EQ(e.description, "");
  EXPECT_NE(transfer.placement(u"A"), nullptr);

  ASSERT_EQ(validate({{u"A", u"A1"}}, 1, omitted()), VARIANT_TRUE);
  // Marking the fake workbook gone makes its next write fail with the code below. Data passes that
  // code on with the system's description of it.
  book.state().gone = true;
  const HRESULT disconnected = static_cast<HRESULT>(0x80010108);
  EXPECT_EQ(data(u"A", kn::variant(1.0)), disconnected);
  e = kn::test::error_of(disconnected);
  EXPECT_EQ(e.iid, IKNGridApplicationDataTransferType::iid);
  EXPECT_EQ(e.source, "Test.View.1");
  EXPECT_EQ(e.description, "The object invoked has disconnected from its clients.");
  // The failed header write is not counted as written.
  EXPECT_FALSE(transfer.placement(u"A")->headerWritten);
}

TEST_F(RawDataTransfer, UnreadableBoundsAreDescribed) {
  // Below the last row the adapter writes nothing and looks at nothing; the count still needs
  // the bounds.
  ASSERT_EQ(validate({{u"A", u"A65536"}}, 1, flag(false)), VARIANT_TRUE);
  VARIANT broken;
  VariantInit(&broken);
  broken.vt = VT_ARRAY | VT_R8;
  // The array type is claimed, but the array pointer is null, so reading its bounds fails.
  broken.parray = nullptr;
  EXPECT_EQ(data(u"A", broken), E_FAIL);
  auto e = kn::test::error_of(E_FAIL);
  EXPECT_THAT(
      e.description,
      MatchesRegex("CKNGridTransferView::put_Data failed in SafeArrayGetUBoundin File: "
                   "Controls\\\\KNTransferTypeProject\\\\KNGridTransferView, Line: [0-9]+"));
  EXPECT_EQ(e.iid, IKNTransferRawDataType::iid);
  EXPECT_EQ(transfer.placement(u"A")->valuesWritten, 1);  // the header
}

TEST_F(RawDataTransfer, WithoutAnAdapter) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  auto ask = [](const std::string&, bool) { return true; };
  std::vector<chosen_handle> chosen{{u"A", u"A1"}};
  // A null adapter gets E_POINTER with an empty description, and so does a null result pointer.
  EXPECT_EQ(transfer.validate(nullptr, chosen, 1, omitted(), &ok, ask), E_POINTER);
  EXPECT_EQ(kn::test::error_of(E_POINTER).description, "");
  EXPECT_EQ(transfer.validate(adapter.get(), chosen, 1, omitted(), nullptr, ask), E_POINTER);
  ASSERT_EQ(validate(chosen, 1, omitted()), VARIANT_TRUE);
  kn::variant v(1.0);
  kn::bstr name(u"A");
  // Data is called without a message callback, and a null adapter is refused even after a
  // successful Validate.
  EXPECT_EQ(transfer.data(nullptr, name.get(), omitted(), &v, false), E_POINTER);
}
}  // namespace
