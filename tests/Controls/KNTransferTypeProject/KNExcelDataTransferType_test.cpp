// The spreadsheet adapter against a fake workbook: cell names checked and formed by the
// spreadsheet, values written down one column with the element conversions, the cut at the last
// row, the target sheet, and the errors.
#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Controls/KNTransferTypeProject/excel_model.h"
#include "platform/com/invoke.h"
#include "platform/automation/text.h"
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"
#include "tests/Controls/KNTransferTypeProject/transfer_test_util.h"
#include "tests/support/case_table.h"

namespace {
using kn::test::fake_workbook;
using kn::test::flag;
using kn::test::lend;
using kn::test::omitted;
using kn::test::vector_of;
using kn::transfer::CKNExcelDataTransferType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Fixture that binds a fresh adapter to a one-sheet fake workbook. The binding's own recorded
// calls are cleared, so tests that compare exact call lists see only the calls their own actions
// make.
class ExcelAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter = kn::make<CKNExcelDataTransferType>();
    // The binding must succeed before any test runs. A refused workbook would leave every later
    // expectation measuring an unbound adapter.
    ASSERT_EQ(adapter->put_ApplicationAPIModel(book.object().get()), S_OK);
    book.state().calls.clear();
  }
  // The VARIANT is taken by value and its address is passed, so the caller's VARIANT is left as it
  // was. No VariantClear runs on the copy, so an array lent in stays the caller's to free.
  HRESULT put(LONG row, LONG column, VARIANT value, VARIANT newSheet = omitted()) {
    return adapter->PutData(row, column, &value, newSheet);
  }
  // Reads a Sheet1 cell as "<type> <value>" text, for example "R8 1.5". All cell expectations in
  // this file compare against that form.
  std::string cell(const std::string& a1) { return book.show("Sheet1", a1); }

  fake_workbook book{1};
  kn::com_ptr<IKNGridApplicationDataTransferType> adapter;
};

// Each row gives the text, the expected HRESULT, the expected column and the expected row.
// Accepted texts include either letter case, $ markers, a one-cell range written as A1:A1, and the
// far corner IV65536 (column 256, row 65536). Multi-cell ranges, whole columns, digits before
// letters, empty or null text, row 0, column IW, row 65537, a sheet prefix, a non-ASCII letter and
// a leading space are refused.
TEST_F(ExcelAdapter, ValidCellSpecificationTakesWhatTheSpreadsheetTakesAsOneCell) {
  const kn::test::table<const char16_t*, HRESULT, LONG, LONG> rows = {
      {__LINE__, u"c12", S_OK, 3, 12},        {__LINE__, u"C12", S_OK, 3, 12},
      {__LINE__, u"$B$7", S_OK, 2, 7},        {__LINE__, u"IV65536", S_OK, 256, 65536},
      {__LINE__, u"A1:A1", S_OK, 1, 1},       {__LINE__, u"C12:D13", E_FAIL, -1, -1},
      {__LINE__, u"A:A", E_FAIL, -1, -1},     {__LINE__, u"12C", E_FAIL, -1, -1},
      {__LINE__, u"", E_FAIL, -1, -1},        {__LINE__, nullptr, E_FAIL, -1, -1},
      {__LINE__, u"A0", E_FAIL, -1, -1},      {__LINE__, u"IW1", E_FAIL, -1, -1},
      {__LINE__, u"A65537", E_FAIL, -1, -1},  {__LINE__, u"Sheet1!A1", E_FAIL, -1, -1},
      {__LINE__, u"\u00C41", E_FAIL, -1, -1}, {__LINE__, u" A1", E_FAIL, -1, -1},
  };
  kn::test::for_each_row(
      rows, [&](const char16_t* expected_text, HRESULT hr, LONG expected_column, LONG row) {
        kn::bstr text = expected_text ? kn::bstr(expected_text) : kn::bstr();
        LONG column = -1, rowNum = -1;
        VARIANT_BOOL ok = VARIANT_TRUE;
        // Plants a stale error before each call. The check below can then tell that a refusal
        // replaces it with an empty description instead of leaving this one behind.
        kn::report_error({}, "stale", E_FAIL);
        // Both outputs start at -1 and ok starts at TRUE. A refused text must leave -1 in both
        // outputs and write FALSE to ok.
        EXPECT_EQ(adapter->ValidCellSpecification(text.get(), &column, &rowNum, &ok), hr);
        EXPECT_EQ(column, expected_column);
        EXPECT_EQ(rowNum, row);
        EXPECT_EQ(ok, hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        if (FAILED(hr)) {
          // A refusal carries no description, and the planted "stale" text must not survive the
          // call.
          EXPECT_EQ(kn::test::error_of(hr).description, "");
        }
      });
}

// With a chart active, checking and naming still go to Worksheets.Item(1). The active sheet
// therefore plays no part in either of them.
TEST_F(ExcelAdapter, CellsAreCheckedAndNamedOnTheFirstWorksheetWhateverIsActive) {
  book.add_active_chart();
  LONG column = 0, row = 0;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(adapter->ValidCellSpecification(kn::bstr(u"b7").get(), &column, &row, &ok), S_OK);
  // Count is asked for before Row and Column. A multi-cell range is refused at that step, before
  // its position is read.
  EXPECT_THAT(book.state().calls,
              ElementsAre("Worksheets", "Item(I4 1)", "Range(b7)", "Count", "Row", "Column"));
  book.state().calls.clear();
  kn::bstr name;
  // Row 10, column 28 gives AB10, because 28 = 1×26 + 2 gives the letters A then B. The two I2 0
  // arguments to Address give the name without $ markers.
  ASSERT_EQ(adapter->get_CellNameFromRowColumn(10, 28, name.put()), S_OK);
  EXPECT_EQ(name.utf8(), "AB10");
  EXPECT_THAT(book.state().calls, ElementsAre("Worksheets", "Item(I4 1)", "Cells",
                                              "Item(I4 10,I4 28)", "Address(I2 0,I2 0,I4 1,-,-)"));
}

// Arguments are row first, then column. For example, column 27 is AA, 52 is AZ and 53 is BA. Any
// row or column outside 1..65536 or 1..256, including zero and negatives, gives E_FAIL.
TEST_F(ExcelAdapter, CellNameFromRowColumn) {
  // expected_name: null: E_FAIL
  const kn::test::table<LONG, LONG, const char*> rows = {
      {__LINE__, 1, 1, "A1"},        {__LINE__, 1, 26, "Z1"},     {__LINE__, 1, 27, "AA1"},
      {__LINE__, 1, 52, "AZ1"},      {__LINE__, 1, 53, "BA1"},    {__LINE__, 65536, 256, "IV65536"},
      {__LINE__, 65537, 1, nullptr}, {__LINE__, 1, 257, nullptr}, {__LINE__, 0, 1, nullptr},
      {__LINE__, 1, 0, nullptr},     {__LINE__, -5, -5, nullptr},
  };
  // expected_r is the row passed in, not an expected output.
  kn::test::for_each_row(rows, [&](LONG expected_r, LONG c, const char* expected_name) {
    kn::bstr name;
    HRESULT hr = adapter->get_CellNameFromRowColumn(expected_r, c, name.put());
    if (expected_name) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(name.utf8(), expected_name);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      // On failure the output BSTR is left null rather than set to empty text.
      EXPECT_TRUE(name.null());
    }
  });
  // A null output pointer is refused before any naming is tried.
  EXPECT_EQ(adapter->get_CellNameFromRowColumn(1, 1, nullptr), E_POINTER);
}

// Three doubles put at row 2, column 3 fill C2..C4 through one Range(C2,C4) write, not three
// single-cell writes.
TEST_F(ExcelAdapter, ArraysGoDownOneColumnAsOneRangeWithoutACopyOfTheValues) {
  auto values = vector_of<double>(VT_R8, {1.5, 2.5, 3.5}, 7);
  ASSERT_EQ(put(2, 3, lend(values)), S_OK);
  EXPECT_EQ(cell("C2"), "R8 1.5");
  EXPECT_EQ(cell("C3"), "R8 2.5");
  EXPECT_EQ(cell("C4"), "R8 3.5");
  EXPECT_EQ(book.cells_written("Sheet1"), 3u);
  EXPECT_THAT(book.state().calls, ::testing::Contains("Range(C2,C4)"));
  // A second description of the caller's data: three rows, one column, lower bounds 1.
  EXPECT_EQ(book.state().last_value_data, values.get()->pvData);
  EXPECT_THAT(book.state().last_value_bounds,
              ElementsAre(std::pair<long, long>{3, 1}, std::pair<long, long>{1, 1}));
  // Any lock taken on the caller's array during the write has been released by the time PutData
  // returns.
  EXPECT_EQ(values.get()->cLocks, 0u);
}

// I2, I4, R4 and BSTR keep their types. I1, UI1, UI2 and INT are widened to I4. UI4, UINT, I8 and
// UI8 are written as decimal text, since values such as 4294967295 or 2147483648 do not fit in I4.
// DATE, CY, BOOL, ERROR and DECIMAL are refused with E_INVALIDARG and nothing written.
TEST_F(ExcelAdapter, ElementTypesAreWrittenWidenedOrAsText) {
  // The most negative I8 value, whose text must come out whole even though its magnitude has no
  // positive int64 counterpart.
  constexpr auto min64 = std::numeric_limits<std::int64_t>::min();
  // values, result, and the cells from A1 down
  kn::test::table<kn::safearray, HRESULT, std::vector<std::string>> rows;
  rows.push_back({__LINE__, vector_of<SHORT>(VT_I2, {-2, 7}), S_OK, {"I2 -2", "I2 7"}});
  rows.push_back({__LINE__, vector_of<LONG>(VT_I4, {-100000}), S_OK, {"I4 -100000"}});
  rows.push_back({__LINE__, vector_of<float>(VT_R4, {0.5f}), S_OK, {"R4 0.5"}});
  // A null BSTR element is written as an empty string, "BSTR " with nothing after the space.
  rows.push_back({__LINE__, kn::test::strings_of({u"a", nullptr}), S_OK, {"BSTR a", "BSTR "}});
  // I1 -1 is sign-extended to I4 -1, not read as the byte 255.
  rows.push_back({__LINE__, vector_of<signed char>(VT_I1, {-1, 127}), S_OK, {"I4 -1", "I4 127"}});
  rows.push_back({__LINE__, vector_of<BYTE>(VT_UI1, {255, 0}), S_OK, {"I4 255", "I4 0"}});
  rows.push_back({__LINE__, vector_of<std::uint16_t>(VT_UI2, {65535}), S_OK, {"I4 65535"}});
  rows.push_back({__LINE__, vector_of<std::int32_t>(VT_INT, {-5}), S_OK, {"I4 -5"}});
  rows.push_back({__LINE__,
                  vector_of<std::uint32_t>(VT_UI4, {4294967295u, 0}),
                  S_OK,
                  {"BSTR 4294967295", "BSTR 0"}});
  rows.push_back(
      {__LINE__, vector_of<std::uint32_t>(VT_UINT, {2147483648u}), S_OK, {"BSTR 2147483648"}});
  rows.push_back({__LINE__,
                  vector_of<std::int64_t>(VT_I8, {min64, -1, 0}),
                  S_OK,
                  {"BSTR -9223372036854775808", "BSTR -1", "BSTR 0"}});
  rows.push_back({__LINE__,
                  vector_of<std::uint64_t>(VT_UI8, {18446744073709551615ull}),
                  S_OK,
                  {"BSTR 18446744073709551615"}});
  // "empty" is how an unwritten A1 shows after a refusal.
  rows.push_back({__LINE__, vector_of<double>(VT_DATE, {45000.0}), E_INVALIDARG, {"empty"}});
  rows.push_back({__LINE__, vector_of<std::int64_t>(VT_CY, {10000}), E_INVALIDARG, {"empty"}});
  rows.push_back({__LINE__, vector_of<SHORT>(VT_BOOL, {-1}), E_INVALIDARG, {"empty"}});
  rows.push_back({__LINE__, vector_of<LONG>(VT_ERROR, {0}), E_INVALIDARG, {"empty"}});
  rows.push_back({__LINE__, vector_of<DECIMAL>(VT_DECIMAL, {DECIMAL{}}), E_INVALIDARG, {"empty"}});
  kn::test::for_each_row(
      rows, [&](const kn::safearray& values, HRESULT hr, const std::vector<std::string>& cells) {
        // Each row gets its own workbook, so cells_written counts only that row's writes.
        fake_workbook fresh;
        ASSERT_EQ(adapter->put_ApplicationAPIModel(fresh.object().get()), S_OK);
        EXPECT_EQ(put(1, 1, lend(values)), hr);
        for (std::size_t i = 0; i < cells.size(); ++i)
          EXPECT_EQ(fresh.show("Sheet1", "A" + std::to_string(i + 1)), cells[i]) << i;
        if (FAILED(hr)) {
          // Refusal happens before any cell is touched.
          EXPECT_EQ(fresh.cells_written("Sheet1"), 0u);
        }
      });
}

// VARIANT elements keep each element's own type: the text stays BSTR and the LONG stays I4.
TEST_F(ExcelAdapter, VariantElementsAreWrittenAsTheyAre) {
  kn::safearray a(SafeArrayCreateVector(VT_VARIANT, 0, 2));
  kn::variant one(u"text"), two(LONG{3});
  LONG i = 0;
  SafeArrayPutElement(a.get(), &i, &one);
  i = 1;
  SafeArrayPutElement(a.get(), &i, &two);
  ASSERT_EQ(put(1, 2, lend(a)), S_OK);
  EXPECT_EQ(cell("B1"), "BSTR text");
  EXPECT_EQ(cell("B2"), "I4 3");
}

// The grid's data pointer is passed through with bounds that cover only its first column. All ten
// rows of that column land, from A1 to A10, and nothing from the other two columns is written.
TEST_F(ExcelAdapter, OfATwoDimensionalArrayOnlyTheFirstColumnLands) {
  auto grid = kn::test::grid_of_doubles(10, 3);
  ASSERT_EQ(put(1, 1, lend(grid)), S_OK);
  EXPECT_EQ(cell("A1"), "R8 101");
  EXPECT_EQ(cell("A10"), "R8 1001");
  EXPECT_EQ(book.cells_written("Sheet1"), 10u);
  EXPECT_EQ(book.state().last_value_data, grid.get()->pvData);  // written unchanged

  // SAFEARRAYBOUND is {count, lower bound}, so this is three rows by two columns. The first
  // dimension varies fastest in memory, so the first three bytes form the first column.
  const SAFEARRAYBOUND b[2] = {{3, 0}, {2, 0}};
  kn::safearray bytes(SafeArrayCreate(VT_UI1, 2, b));
  const BYTE data[6] = {1, 2, 3, 9, 9, 9};  // first column 1, 2, 3
  std::memcpy(bytes.get()->pvData, data, sizeof data);
  // A fresh workbook, so the count of three covers only the UI1 write. The values land at B4..B6,
  // widened to I4.
  fake_workbook other;
  ASSERT_EQ(adapter->put_ApplicationAPIModel(other.object().get()), S_OK);
  ASSERT_EQ(put(4, 2, lend(bytes)), S_OK);
  EXPECT_EQ(other.show("Sheet1", "B4"), "I4 1");
  EXPECT_EQ(other.show("Sheet1", "B6"), "I4 3");
  EXPECT_EQ(other.cells_written("Sheet1"), 3u);
}

// Ten values starting at the last row: only 65536 fits, so the write is cut to the one-cell range
// A65536.
TEST_F(ExcelAdapter, RowsPastTheLastRowAreNotWritten) {
  auto ten = vector_of<double>(VT_R8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_EQ(put(65536, 1, lend(ten)), S_OK);
  EXPECT_EQ(cell("A65536"), "R8 1");
  EXPECT_EQ(book.cells_written("Sheet1"), 1u);
  EXPECT_THAT(book.state().calls, ::testing::Contains("Range(A65536,A65536)"));

  // I8 values starting at 65535: two fit (65535 and 65536), the third is dropped, and the two kept
  // are still written as text.
  auto big = vector_of<std::int64_t>(VT_I8, {1, 2, 3});
  ASSERT_EQ(put(65535, 2, lend(big)), S_OK);
  EXPECT_EQ(cell("B65535"), "BSTR 1");
  EXPECT_EQ(cell("B65536"), "BSTR 2");

  book.state().calls.clear();
  // A start row past 65536 is not an error. Arrays and scalars alike write nothing and succeed, so
  // the count stays at 1 + 2 = 3.
  EXPECT_EQ(put(70000, 1, lend(ten)), S_OK);
  EXPECT_EQ(put(70000, 1, kn::test::i4(5)), S_OK);
  EXPECT_EQ(book.cells_written("Sheet1"), 3u);
  // A new sheet is still added first.
  EXPECT_EQ(put(70000, 1, lend(ten), flag(true)), S_OK);
  // The new sheet goes before the active Sheet1 and receives no cells, because the start row is
  // still past the end.
  EXPECT_THAT(book.sheet_names(), ElementsAre("Sheet2", "Sheet1"));
  EXPECT_EQ(book.cells_written("Sheet2"), 0u);
}

// A scalar fills the single cell at its row and column. The recorded Item(I4 1,-) assignment shows
// it is set through the first item of that cell, not through a two-corner Range.
TEST_F(ExcelAdapter, ScalarsFillOneCell) {
  ASSERT_EQ(put(5, 1, kn::variant(u"x")), S_OK);
  EXPECT_EQ(cell("A5"), "BSTR x");
  EXPECT_THAT(book.state().calls, ::testing::Contains("Item(I4 1,-)=value"));
  // A value passed by reference is written as the value it refers to.
  kn::variant target(2.25);
  // A by-reference VARIANT pointing at a held value. It owns nothing, so it is not cleared
  // afterwards.
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &target;
  ASSERT_EQ(put(6, 1, ref), S_OK);
  EXPECT_EQ(cell("A6"), "R8 2.25");
}

// Every refusal here returns E_INVALIDARG: a three-dimensional array, newSheet given as I4 or I2
// even with the value 1, a vt naming a different element type from the array's own R8, and a
// by-reference array. A null value pointer gets E_POINTER.
TEST_F(ExcelAdapter, ShapesAndFlagsItCannotTakeAreRefusedBeforeAnythingIsWritten) {
  const SAFEARRAYBOUND b3[3] = {{2, 0}, {2, 0}, {2, 0}};
  kn::safearray cube(SafeArrayCreate(VT_R8, 3, b3));
  EXPECT_EQ(put(1, 1, lend(cube)), E_INVALIDARG);
  auto one = vector_of<double>(VT_R8, {1});
  EXPECT_EQ(put(1, 1, lend(one), kn::test::i4(1)), E_INVALIDARG);
  EXPECT_EQ(put(1, 1, lend(one), kn::variant(SHORT{1})), E_INVALIDARG);
  // The element type the variant names must be the array's own.
  VARIANT lie = lend(one);
  lie.vt = VT_ARRAY | VT_BSTR;
  EXPECT_EQ(put(1, 1, lie), E_INVALIDARG);
  lie.vt = VT_ARRAY | VT_I4;
  EXPECT_EQ(put(1, 1, lie), E_INVALIDARG);
  // By-reference arrays are not taken.
  SAFEARRAY* p = one.get();
  VARIANT byref;
  VariantInit(&byref);
  byref.vt = VT_BYREF | VT_ARRAY | VT_R8;
  byref.pparray = &p;
  EXPECT_EQ(put(1, 1, byref), E_INVALIDARG);
  // Checked after all the refusals together: none of them wrote a cell or added a sheet.
  EXPECT_EQ(book.cells_written("Sheet1"), 0u);
  EXPECT_THAT(book.sheet_names(), ElementsAre("Sheet1"));
  EXPECT_EQ(adapter->PutData(1, 1, nullptr, omitted()), E_POINTER);
}

// A zero-length vector succeeds without a write.
TEST_F(ExcelAdapter, AnEmptyArrayWritesNothing) {
  kn::safearray none(SafeArrayCreateVector(VT_R8, 0, 0));
  EXPECT_EQ(put(3, 1, lend(none)), S_OK);
  EXPECT_EQ(book.cells_written("Sheet1"), 0u);
}

// The fake is built with two sheets, and set_active(1) makes the second one, Sheet2, active. That
// is why the new Sheet3 lands between Sheet1 and Sheet2.
TEST_F(ExcelAdapter, NewSheetIsAddedBeforeTheActiveSheetAndWrittenTo) {
  fake_workbook two{2};
  two.set_active(1);
  ASSERT_EQ(adapter->put_ApplicationAPIModel(two.object().get()), S_OK);
  ASSERT_EQ(put(1, 1, kn::variant(u"head"), flag(true)), S_OK);
  EXPECT_THAT(two.sheet_names(), ElementsAre("Sheet1", "Sheet3", "Sheet2"));
  EXPECT_EQ(two.active_name(), "Sheet3");
  EXPECT_EQ(two.show("Sheet3", "A1"), "BSTR head");
  // The sheet is added with every argument omitted. Its place before the active sheet and its
  // becoming active come from the workbook's defaults.
  EXPECT_THAT(two.state().calls, ::testing::Contains("Add(-,-,-,-)"));
  // FALSE writes to the active sheet, which is now the new one.
  ASSERT_EQ(put(2, 1, kn::variant(1.0), flag(false)), S_OK);
  EXPECT_EQ(two.show("Sheet3", "A2"), "R8 1");
}

// Column 257 fails while the cell name is formed. The description names the method, the failing
// call, the source file and a line number, and the error carries the adapter's source and
// interface id.
TEST_F(ExcelAdapter, FailuresOfTheCallsItMakesAreDescribedWithTheirPlace) {
  auto one = vector_of<double>(VT_R8, {1});
  EXPECT_EQ(put(1, 257, lend(one)), E_FAIL);
  auto e = kn::test::error_of(E_FAIL);
  EXPECT_THAT(
      e.description,
      MatchesRegex("CKNExcelDataTransferType::PutDataRaw failed in RowColToCellNamein File: "
                   "Controls\\\\KNTransferTypeProject\\\\KNExcelDataTransferType, Line: "
                   "[0-9]+"));
  EXPECT_EQ(e.source, "KNTransferTypeProject.KNExcelDataTransferType.1");
  EXPECT_EQ(e.iid, IKNApplicationDataTransferType::iid);

  // Unlike checking and naming, which use Worksheets.Item(1), writing goes to the active sheet.
  // With a chart active, the write fails in QueryInterface.
  book.add_active_chart();
  EXPECT_EQ(put(1, 1, lend(one)), E_FAIL);
  EXPECT_THAT(kn::test::error_of(E_FAIL).description,
              HasSubstr("CKNExcelDataTransferType::PutDataRaw failed in QueryInterfacein File: "));
  kn::bstr name;
  // With a chart active, get_ActiveSheet gives E_POINTER with no description and leaves the name
  // null.
  EXPECT_EQ(adapter->get_ActiveSheet(name.put()), E_POINTER);
  EXPECT_EQ(kn::test::error_of(E_POINTER).description, "");
  EXPECT_TRUE(name.null());
}

// A disconnected workbook: PutData and get_ActiveSheet pass the spreadsheet's own HRESULT and
// system text through. Naming and checking cells fold it into E_FAIL.
TEST_F(ExcelAdapter, AWorkbookThatIsGoneGivesTheSpreadsheetsError) {
  book.state().gone = true;
  auto one = vector_of<double>(VT_R8, {1});
  const HRESULT disconnected = static_cast<HRESULT>(0x80010108);
  EXPECT_EQ(put(1, 1, lend(one)), disconnected);
  auto e = kn::test::error_of(disconnected);
  EXPECT_EQ(e.description, "The object invoked has disconnected from its clients.");
  EXPECT_EQ(e.source, "KNTransferTypeProject.KNExcelDataTransferType.1");
  kn::bstr name;
  EXPECT_EQ(adapter->get_ActiveSheet(name.put()), disconnected);
  EXPECT_EQ(adapter->get_CellNameFromRowColumn(1, 1, name.put()), E_FAIL);
  LONG c = 0, r = 0;
  VARIANT_BOOL ok;
  EXPECT_EQ(adapter->ValidCellSpecification(kn::bstr(u"A1").get(), &c, &r, &ok), E_FAIL);
}

// An unbound adapter: reading the model, naming and checking give E_FAIL, while get_ActiveSheet
// and PutData give E_POINTER.
TEST_F(ExcelAdapter, WithoutAWorkbook) {
  auto bare = kn::make<CKNExcelDataTransferType>();
  kn::com_ptr<IDispatch> model;
  EXPECT_EQ(bare->get_ApplicationAPIModel(model.put()), E_FAIL);
  kn::bstr name;
  EXPECT_EQ(bare->get_ActiveSheet(name.put()), E_POINTER);
  EXPECT_EQ(bare->get_CellNameFromRowColumn(1, 1, name.put()), E_FAIL);
  LONG c = 0, r = 0;
  VARIANT_BOOL ok;
  EXPECT_EQ(bare->ValidCellSpecification(kn::bstr(u"A1").get(), &c, &r, &ok), E_FAIL);
  kn::variant v(1.0);
  EXPECT_EQ(bare->PutData(1, 1, &v, omitted()), E_POINTER);
  // An object that is no workbook is not taken, and a held workbook is let go.
  EXPECT_EQ(adapter->put_ApplicationAPIModel(bare.get()), E_NOINTERFACE);
  EXPECT_EQ(adapter->get_ApplicationAPIModel(model.put()), E_FAIL);
  EXPECT_EQ(adapter->put_ApplicationAPIModel(nullptr), E_POINTER);
}

// The model comes back as the same COM object: identity is compared through IUnknown, since other
// interface pointers of one object may differ.
TEST_F(ExcelAdapter, ModelAndViewerMembers) {
  kn::com_ptr<IDispatch> model;
  ASSERT_EQ(adapter->get_ApplicationAPIModel(model.put()), S_OK);
  kn::com_ptr<IUnknown> a, b;
  model->QueryInterface(IUnknown::iid, a.put_void());
  book.object()->QueryInterface(IUnknown::iid, b.put_void());
  EXPECT_EQ(a.get(), b.get());
  kn::bstr text;
  ASSERT_EQ(adapter->get_ApplicationAPIModelInterface(text.put()), S_OK);
  EXPECT_EQ(text.utf8(), "{000208DA-0000-0000-C000-000000000046}");

  kn::safearray types;
  // The viewer types are a one-element, zero-based vector holding the raw-data viewer's interface
  // id as text.
  ASSERT_EQ(adapter->get_ApplicationViewerTypes(types.put()), S_OK);
  ASSERT_EQ(SafeArrayGetDim(types.get()), 1u);
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(types.get(), 1, &lower);
  SafeArrayGetUBound(types.get(), 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 0);
  kn::bstr viewer(static_cast<BSTR*>(types.get()->pvData)[0]);
  EXPECT_EQ(viewer.utf8(), kn::guid_to_string(IKNTransferRawDataType::iid));

  kn::bstr control;
  // Only the exact text maps to the grid view's class id. The lower-cased text and null both
  // succeed but leave the control name null.
  ASSERT_EQ(adapter->get_ApplicationViewerCtrlName(viewer.get(), control.put()), S_OK);
  EXPECT_EQ(control.utf8(), kn::guid_to_string(CLSID_KNGridTransferView));
  std::string lower_case = viewer.utf8();
  for (char& ch : lower_case) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Guards that the id text has letters in it, so lower-casing really changes it.
  ASSERT_NE(lower_case, viewer.utf8());
  EXPECT_EQ(adapter->get_ApplicationViewerCtrlName(kn::bstr(lower_case).get(), control.put()),
            S_OK);
  EXPECT_TRUE(control.null());
  EXPECT_EQ(adapter->get_ApplicationViewerCtrlName(nullptr, control.put()), S_OK);
  EXPECT_TRUE(control.null());

  LONG n = 0;
  // The limits reported here, 256 columns and 65536 rows, match the bounds that naming and
  // checking enforce.
  EXPECT_EQ(adapter->get_MaxColumns(&n), S_OK);
  EXPECT_EQ(n, 256);
  EXPECT_EQ(adapter->get_MaxRows(&n), S_OK);
  EXPECT_EQ(n, 65536);
  EXPECT_EQ(adapter->get_MaxRows(nullptr), E_POINTER);
  EXPECT_EQ(adapter->get_MaxColumns(nullptr), E_POINTER);
  EXPECT_EQ(adapter->get_ApplicationViewerTypes(nullptr), E_POINTER);

  kn::bstr sheet;
  ASSERT_EQ(adapter->get_ActiveSheet(sheet.put()), S_OK);
  EXPECT_EQ(sheet.utf8(), "Sheet1");
}

// A late-bound caller reaches the same members by dispatch id. The cells written and the AA1
// result show which members ids 8 and 11 reach.
TEST_F(ExcelAdapter, LateBoundCallersReachTheSameMembers) {
  kn::com_ptr<IDispatch> d = adapter.as<IDispatch>();
  // The array passed by value, newSheet omitted.
  auto values = vector_of<LONG>(VT_I4, {4, 5});
  // Only three arguments are passed, so newSheet arrives omitted.
  ASSERT_NO_THROW(kn::call(d.get(), 8, LONG{3}, LONG{2}, lend(values)));
  EXPECT_EQ(cell("B3"), "I4 4");
  EXPECT_EQ(cell("B4"), "I4 5");

  kn::variant result = kn::get(d.get(), 11, LONG{1}, LONG{27});
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(kn::to_utf8(result.bstrVal), "AA1");

  for (const char16_t* name :
       {u"ApplicationAPIModel", u"ApplicationAPIModelInterface", u"ApplicationViewerCtrlName",
        u"ApplicationViewerTypes", u"ValidCellSpecification", u"MaxColumns", u"MaxRows", u"PutData",
        u"ActiveSheet", u"CellNameFromRowColumn"}) {
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    // Every member name must resolve to an id through GetIDsOfNames.
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
        << kn::to_utf8(name);
  }
}
}  // namespace
