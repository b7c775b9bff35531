/*
 * Tests the spreadsheet's automation objects the way a late-bound client reaches them: through
 * IDispatch get, put and call, by dispatch identifier. They cover the create_workbook and
 * save_workbook entry points, the file formats of SaveAs and Close, and values written through
 * Range.Value that openpyxl reads back from the saved file. They also cover the
 * CKNExcelDataTransferType adapter, which put_ApplicationAPIModel attaches to a workbook. The
 * Workbook fixture builds a fresh one-sheet workbook in a scratch folder for each test, and
 * AdapterOnWorkbook attaches the adapter to that workbook. Failures are checked by HRESULT and by
 * the error-info description taken right after the failing call.
 */
#include "spreadsheet/knspreadsheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "late_calls.h"
#include "openpyxl_reader.h"
#include "output_fixture.h"
#include "platform/automation/safearray.h"
#include "platform/com/error.h"
#include "spreadsheet/spreadsheet_typelib.h"
#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {
using kn::transfer::CKNExcelDataTransferType;

using namespace testing_support;
using kn::test::hex;
using kn::test::OutputFolder;
using kn::test::read_back;
using kn::test::read_with_openpyxl;
namespace id = dispid;

// The code these tests expect when a spreadsheet method fails, as SaveAs does for an unknown
// format or for a folder that does not exist.
constexpr HRESULT app_error = static_cast<HRESULT>(0x800A03EC);
// What every call on a closed workbook returns; the adapter test below checks its description.
constexpr HRESULT disconnected = static_cast<HRESULT>(0x80010108);

// i4 matters where an argument must arrive as VT_I4, as the file-format and sheet-type constants
// do.
variant text(const char* s) {
  return variant(s);
}
variant i4(LONG v) {
  return variant(v);
}

// A one-dimensional array of `type` with lower bound 0, filled from raw element bytes.
template <class T>
variant vector_of(VARTYPE type, std::vector<T> values) {
  // Lower bound 0, so element k is values[k]. memcpy copies raw bytes, so T must have the element
  // size of `type`, such as double for VT_R8 or LONGLONG for VT_I8.
  SAFEARRAY* a = SafeArrayCreateVector(type, 0, static_cast<ULONG>(values.size()));
  std::memcpy(a->pvData, values.data(), values.size() * sizeof(T));
  variant v;
  // VT_ARRAY combined with the element type tells the receiver to read parray as an array of that
  // type.
  v.vt = static_cast<VARTYPE>(VT_ARRAY | type);
  v.parray = a;
  return v;
}

// Every test starts from a new workbook that holds one worksheet, Sheet1, and from its own scratch
// folder.
class Workbook : public OutputFolder {
 protected:
  void SetUp() override {
    OutputFolder::SetUp();
    // An ASSERT in SetUp ends the test when creation fails, so test bodies never run with a null
    // book.
    ASSERT_EQ(create_workbook(1, book.put()), S_OK);
  }

  com_ptr<IDispatch> sheets() { return object_of(get(book.get(), id::Sheets)); }
  com_ptr<IDispatch> active() { return object_of(get(book.get(), id::ActiveSheet)); }
  com_ptr<IDispatch> worksheet(const char* name) {
    // Worksheets.Item takes the name, so a helper finds "Sheet2" whatever its tab position.
    return object_of(get(object_of(get(book.get(), id::Worksheets)).get(), id::Item, {text(name)}));
  }
  // Gives show() of the cell's Value, such as "R8 0.5" or "empty", or the failure text when the
  // get fails, so a bad cell turns into a mismatch rather than a crash.
  std::string shown(const char* sheet, const char* cell) {
    com_ptr<IDispatch> r = object_of(get(worksheet(sheet).get(), id::Range, {text(cell)}));
    outcome o = get(r.get(), id::Value);
    return o.ok() ? show(o.value) : o.failure();
  }
  // Name becomes the bare file name after a save, for example "out.xlsx".
  std::string book_name() { return to_utf8(get(book.get(), id::Name).value.bstrVal); }

  com_ptr<IDispatch> book;
};

// ---- the entry points ---------------------------------------------------------------------------

TEST_F(Workbook, CreateTakesOneTo255Worksheets) {
  // 0, 256 and -1 lie just outside 1..255. Each must give E_INVALIDARG, leave the out pointer null
  // and set error info with the description below.
  for (int count : {0, 256, -1}) {
    SCOPED_TRACE(count);
    com_ptr<IDispatch> none;
    EXPECT_EQ(create_workbook(count, none.put()), E_INVALIDARG);
    EXPECT_FALSE(none);
    EXPECT_EQ(take_error_info(E_INVALIDARG).description,
              "A new workbook holds 1 to 255 worksheets.");
  }
  EXPECT_EQ(create_workbook(1, nullptr), E_POINTER);
  com_ptr<IDispatch> three;
  ASSERT_EQ(create_workbook(3, three.put()), S_OK);
  // Worksheets.Count comes back as a VT_I4 holding the number asked for.
  EXPECT_EQ(show(get(object_of(get(three.get(), id::Worksheets)).get(), id::Count).value), "I4 3");
  // Each workbook has a name of its own.
  EXPECT_NE(to_utf8(get(three.get(), id::Name).value.bstrVal), book_name());
}

TEST_F(Workbook, SaveTakesOnlyAWorkbookOfThisSpreadsheet) {
  const std::string path = (dir / "out.xlsx").string();
  com_ptr<IDispatch> sheet = active();
  // A worksheet is an IDispatch too, but only a workbook made by create_workbook is accepted. None
  // of these refused calls may create the file.
  EXPECT_EQ(save_workbook(sheet.get(), path.c_str()), E_INVALIDARG);
  EXPECT_EQ(save_workbook(nullptr, path.c_str()), E_INVALIDARG);
  EXPECT_EQ(save_workbook(book.get(), nullptr), E_POINTER);
  EXPECT_FALSE(std::filesystem::exists(path));

  const std::string nowhere = (dir / "missing" / "out.xlsx").string();
  // A folder that does not exist fails with the method error. rfind(..., 0) == 0 checks that the
  // description starts with the quoted path.
  EXPECT_EQ(save_workbook(book.get(), nowhere.c_str()), app_error);
  EXPECT_EQ(take_error_info(app_error).description.rfind("Cannot save '" + nowhere + "'", 0), 0u);

  ASSERT_EQ(save_workbook(book.get(), path.c_str()), S_OK);
  // An .xlsx file is a zip archive, so its first two bytes are "PK".
  EXPECT_EQ(read_file(path).substr(0, 2), "PK");
  EXPECT_EQ(book_name(), "out.xlsx");

  call(book.get(), id::Close);
  // The book pointer is still held after Close, but every call through it now reports
  // disconnected.
  EXPECT_EQ(save_workbook(book.get(), path.c_str()), disconnected);
}

TEST_F(Workbook, SaveAsWritesTheFormatAskedFor) {
  // A one-dimensional array fills a one-row range left to right: A1 gets 1 and B1 gets 2.5.
  put(object_of(get(active().get(), id::Range, {text("A1:B1")})).get(), id::Value,
      {vector_of<double>(VT_R8, {1, 2.5})});
  // expected: "xlsx", the CSV text, or the failure
  const kn::test::table<const char*, variant, std::string> cases = {
      {__LINE__, "a.xlsx", variant::missing(), "xlsx"},
      {__LINE__, "b.CSV", variant::missing(), "1,2.5\r\n"},
      {__LINE__, "c", variant::missing(), "xlsx"},
      {__LINE__, "d.dat", i4(xlCSV), "1,2.5\r\n"},
      {__LINE__, "e.txt", i4(xlCSVUTF8), "1,2.5\r\n"},
      {__LINE__, "f.csv", i4(xlOpenXMLWorkbook), "xlsx"},
      {__LINE__, "g.xls", i4(56), "0x800A03EC Method 'SaveAs' of object '_Workbook' failed"},
      {__LINE__, "", variant::missing(), "error"},
  };
  // A FileFormat argument decides the format over the extension: "d.dat" with xlCSV writes CSV,
  // and "f.csv" with xlOpenXMLWorkbook writes xlsx. Without it, the extension decides, in any case
  // ("b.CSV"), and no extension gives xlsx. CSV lines end in "\r\n", and the UTF-8 variant puts no
  // byte-order mark in front. The format 56 and an empty name both fail.
  kn::test::for_each_row(
      cases, [&](const char* file, const variant& format, const std::string& expected) {
        const std::filesystem::path path = dir / file;
        outcome o = call(book.get(), id::SaveAs, {variant(path.string()), format});
        if (!o.ok()) {
          if (expected == "error")
            EXPECT_EQ(o.code, app_error) << o.failure();
          else
            EXPECT_EQ(o.failure(), expected);
          return;
        }
        const std::string content = read_file(path);
        EXPECT_EQ(expected == "xlsx" ? content.substr(0, 2) : content,
                  expected == "xlsx" ? "PK" : expected);
        // The workbook takes the bare file name, "c" for the row without an extension.
        EXPECT_EQ(book_name(), file);
      });
}

TEST_F(Workbook, CloseSavesWhereAskedOrWhereLastSaved) {
  com_ptr<IDispatch> a1 = object_of(get(active().get(), id::Range, {text("A1")}));
  put(a1.get(), id::Value, {text("first")});
  const std::string saved = (dir / "book.csv").string();
  // SaveAs to book.csv makes it the place and format that Close(true) reuses later.
  ASSERT_TRUE(call(book.get(), id::SaveAs, {variant(saved)}).ok());
  put(a1.get(), id::Value, {text("second")});
  ASSERT_TRUE(call(book.get(), id::Close, {variant(true)}).ok());
  // Close(true) without a file name saves to the last SaveAs path, again as CSV, so the file holds
  // the later value.
  EXPECT_EQ(read_file(saved), "second\r\n");

  com_ptr<IDispatch> other;
  ASSERT_EQ(create_workbook(1, other.put()), S_OK);
  const std::string elsewhere = (dir / "other.csv").string();
  // A workbook never saved goes to the path passed to Close. Its empty sheet gives an empty CSV
  // file, and afterwards the workbook is disconnected.
  ASSERT_TRUE(call(other.get(), id::Close, {variant(true), variant(elsewhere)}).ok());
  EXPECT_EQ(read_file(elsewhere), "");
  EXPECT_EQ(get(other.get(), id::Name).code, disconnected);
}

// ---- values through Range.Value, read back by openpyxl ---------------------------------------

TEST_F(Workbook, ValuesWrittenThroughRangeValueComeBackFromTheFile) {
  // 3 rows x 3 columns of VT_VARIANT, stored down the columns.
  const SAFEARRAYBOUND bounds[2] = {{3, 1}, {3, 1}};
  // Each bound is {3 elements, lower bound 1}. The block runs down the columns, so items 0-2 fill
  // B2:B4, items 3-5 fill C2:C4 and items 6-8 fill D2:D4.
  SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 2, bounds);
  auto* items = static_cast<VARIANT*>(a->pvData);
  variant(1.5).detach(&items[0]);
  // The integer -7 comes back from the file as the number -7.0.
  variant(LONG{-7}).detach(&items[1]);
  variant(0.1).detach(&items[2]);
  variant("label").detach(&items[3]);
  // "007" stays text with its leading zeros; it is not turned into the number 7.
  variant("007").detach(&items[4]);
  // UTF-16 text is stored and read back as its UTF-8 bytes, the ones hex-encoded below.
  variant(u"\u00c4\u20ac").detach(&items[5]);
  variant(true).detach(&items[6]);
  variant(false).detach(&items[7]);  // items[8] stays empty
  variant grid;
  grid.vt = VT_ARRAY | VT_VARIANT;
  grid.parray = a;

  com_ptr<IDispatch> first = active();
  ASSERT_TRUE(
      put(object_of(get(first.get(), id::Range, {text("B2:D4")})).get(), id::Value, {grid}).ok());
  // A new worksheet goes before the active one; a chart sheet holds no cells to save.
  com_ptr<IDispatch> added = object_of(call(sheets().get(), id::Add));
  put(object_of(get(added.get(), id::Range, {text("A1")})).get(), id::Value, {text("new")});
  // With After set to Sheet1 and type xlChart, a chart sheet is added after Sheet1. Its name is
  // not among the sheets openpyxl reports.
  call(sheets().get(), id::Add,
       {variant::missing(), variant(first.get()), variant::missing(), i4(xlChart)});
  // Makes Sheet2 the active sheet recorded in the file.
  call(added.get(), id::Activate);

  const auto path = dir / "values.xlsx";
  ASSERT_EQ(save_workbook(book.get(), path.string().c_str()), S_OK);
  // The reader hex-encodes sheet names and text, so the expected keys and values are built with
  // hex() too.
  read_back file = read_with_openpyxl(path);
  EXPECT_EQ(file.sheets, (std::vector<std::string>{hex("Sheet2"), hex("Sheet1")}));
  EXPECT_EQ(file.active, hex("Sheet2"));
  const std::string s1 = hex("Sheet1") + "!";
  const std::map<std::string, std::string> expected = {
      {s1 + "B2", "n 1.5"},
      {s1 + "B3", "n -7.0"},
      {s1 + "B4", "n 0.1"},
      {s1 + "C2", "s " + hex("label")},
      {s1 + "C3", "s " + hex("007")},
      {s1 + "C4", "s " + hex("\xC3\x84\xE2\x82\xAC")},
      {s1 + "D2", "b True"},
      {s1 + "D3", "b False"},
      {hex("Sheet2") + "!A1", "s " + hex("new")},
  };
  // The maps must match exactly, so the empty D4 must have no cell in the file and no other cell
  // may appear.
  EXPECT_EQ(file.cells, expected);
}

// ---- the spreadsheet adapter on this workbook -----------------------------------------------

class AdapterOnWorkbook : public Workbook {
 protected:
  void SetUp() override {
    Workbook::SetUp();
    adapter = make_self<CKNExcelDataTransferType>();
    // Every adapter call below works on this workbook.
    ASSERT_EQ(adapter->put_ApplicationAPIModel(book.get()), S_OK);
  }
  HRESULT put_data(LONG row, LONG column, variant value, variant new_sheet = variant::missing()) {
    // new_sheet defaults to an omitted argument, which adds no sheet.
    return adapter->PutData(row, column, &value, new_sheet);
  }

  com_ptr<CKNExcelDataTransferType> adapter;
};

TEST_F(AdapterOnWorkbook, ChecksCellNamesThroughRange) {
  // expected: "column row" or the HRESULT
  const kn::test::table<const char*, std::string> cases = {
      {__LINE__, "c12", "3 12"},
      {__LINE__, "B7", "2 7"},
      {__LINE__, "$IV$65536", "256 65536"},
      {__LINE__, "C12:D13", "E_FAIL"},
      {__LINE__, "12C", "E_FAIL"},
      {__LINE__, "", "E_FAIL"},
      {__LINE__, "A65537", "E_FAIL"},
      {__LINE__, "IW1", "E_FAIL"},
  };
  // Names go through the sheet's Range, which accepts lowercase and $ signs. A range of several
  // cells, a malformed name or an empty name fails. So does any cell past IV65536, a 256 × 65536
  // limit even though the sheet itself reaches further.
  kn::test::for_each_row(cases, [&](const char* cell, const std::string& expected) {
    LONG column = 0, row = 0;
    VARIANT_BOOL valid = VARIANT_FALSE;
    bstr name(cell);
    HRESULT hr = adapter->ValidCellSpecification(name.get(), &column, &row, &valid);
    // Success shows as "column row" and E_FAIL by name; any other code shows in decimal, so an
    // unexpected HRESULT appears in the failure.
    EXPECT_EQ(hr == S_OK ? std::to_string(column) + " " + std::to_string(row)
                         : (hr == E_FAIL ? "E_FAIL" : std::to_string(hr)),
              expected);
    // valid must be VARIANT_TRUE exactly when the call returns S_OK.
    EXPECT_EQ(valid, hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
  });
}

TEST_F(AdapterOnWorkbook, NamesCellsThroughCellsAndAddress) {
  const kn::test::table<LONG, LONG, std::string> cases = {
      {__LINE__, 1, 1, "A1"},
      {__LINE__, 1, 26, "Z1"},
      {__LINE__, 1, 27, "AA1"},
      {__LINE__, 10, 28, "AB10"},
      {__LINE__, 65536, 256, "IV65536"},
      {__LINE__, 65537, 1, "E_FAIL"},
      {__LINE__, 1, 257, "E_FAIL"},
      {__LINE__, 0, 1, "E_FAIL"},
  };
  // Arguments go row first, then column. Column 28 is 26 + 2, so (10, 28) gives "AB10". Row 0, row
  // 65537 and column 257 fail.
  kn::test::for_each_row(cases, [&](LONG row, LONG column, const std::string& expected) {
    bstr name;
    HRESULT hr = adapter->get_CellNameFromRowColumn(row, column, name.put());
    EXPECT_EQ(hr == S_OK ? name.utf8() : (hr == E_FAIL ? "E_FAIL" : std::to_string(hr)), expected);
  });
}

TEST_F(AdapterOnWorkbook, PutDataLandsWhereTheSpreadsheetPutsIt) {
  std::vector<double> ten(10);
  for (int i = 0; i < 10; ++i) ten[i] = i + 0.5;
  // Ten values start at the last row, but only A65536 receives one, 0.5. The other nine fall off
  // the sheet, the call still returns S_OK, and A65535 stays untouched.
  EXPECT_EQ(put_data(65536, 1, vector_of(VT_R8, ten)), S_OK);
  EXPECT_EQ(shown("Sheet1", "A65536"), "R8 0.5");
  EXPECT_EQ(shown("Sheet1", "A65535"), "empty");

  // A one-dimensional array runs down the column from the start cell: four values fill C2:C5 and
  // C6 stays empty. 64-bit integers arrive as text with all their digits.
  EXPECT_EQ(put_data(2, 3,
                     vector_of<LONGLONG>(VT_I8, {std::numeric_limits<LONGLONG>::min(), -1, 0,
                                                 std::numeric_limits<LONGLONG>::max()})),
            S_OK);
  EXPECT_EQ(shown("Sheet1", "C2"), "BSTR -9223372036854775808");
  EXPECT_EQ(shown("Sheet1", "C5"), "BSTR 9223372036854775807");
  EXPECT_EQ(shown("Sheet1", "C6"), "empty");

  EXPECT_EQ(put_data(5, 1, text("x")), S_OK);
  EXPECT_EQ(shown("Sheet1", "A5"), "BSTR x");
  // Bytes run down from D1, so D1 holds 200 and D2 holds 7, stored as a double.
  EXPECT_EQ(put_data(1, 4, vector_of<unsigned char>(VT_UI1, {200, 7})), S_OK);
  EXPECT_EQ(shown("Sheet1", "D2"), "R8 7");

  // Below the sheet nothing is written, but a new sheet is still added first.
  EXPECT_EQ(put_data(70000, 1, text("lost"), variant(true)), S_OK);
  EXPECT_EQ(sheets().get() ? show(get(sheets().get(), id::Count).value) : "", "I4 2");
  bstr active_name;
  ASSERT_EQ(adapter->get_ActiveSheet(active_name.put()), S_OK);
  EXPECT_EQ(active_name.utf8(), "Sheet2");

  // A three-dimensional array, a VT_DATE array and a new_sheet argument given as an integer are
  // each refused with E_INVALIDARG. None of them writes into the active Sheet2.
  const SAFEARRAYBOUND three[3] = {{2, 0}, {2, 0}, {2, 0}};
  variant cube;
  cube.vt = VT_ARRAY | VT_R8;
  cube.parray = SafeArrayCreate(VT_R8, 3, three);
  EXPECT_EQ(put_data(1, 1, cube), E_INVALIDARG);
  EXPECT_EQ(put_data(1, 1, vector_of<double>(VT_DATE, {1.0})), E_INVALIDARG);
  EXPECT_EQ(put_data(1, 1, text("x"), i4(1)), E_INVALIDARG);
  EXPECT_EQ(shown("Sheet2", "A1"), "empty");
}

TEST_F(AdapterOnWorkbook, ActiveChartSheetIsNoTarget) {
  // A chart sheet added with no position becomes the active sheet.
  call(sheets().get(), id::Add,
       {variant::missing(), variant::missing(), variant::missing(), i4(xlChart)});
  bstr name;
  // A chart sheet gives no worksheet to name, so get_ActiveSheet fails with E_POINTER. PutData
  // fails with E_FAIL, and its description starts with the QueryInterface text checked below.
  EXPECT_EQ(adapter->get_ActiveSheet(name.put()), E_POINTER);
  EXPECT_EQ(put_data(1, 1, text("x")), E_FAIL);
  EXPECT_EQ(take_error_info(E_FAIL).description.rfind(
                "CKNExcelDataTransferType::PutDataRaw failed in QueryInterface", 0),
            0u);
  // Cell names still come from the first worksheet.
  EXPECT_EQ(adapter->get_CellNameFromRowColumn(2, 2, name.put()), S_OK);
  EXPECT_EQ(name.utf8(), "B2");
}

TEST_F(AdapterOnWorkbook, ClosedWorkbookFailsWithTheSpreadsheetsOwnError) {
  // After Close, PutData and get_ActiveSheet pass on the spreadsheet's disconnected code, with its
  // description and the adapter's ProgID as source. The cell-name calls turn the same failure into
  // E_FAIL.
  ASSERT_TRUE(call(book.get(), id::Close).ok());
  EXPECT_EQ(put_data(1, 1, text("x")), disconnected);
  error_details e = take_error_info(disconnected);
  EXPECT_EQ(e.description, "The object invoked has disconnected from its clients.");
  EXPECT_EQ(e.source, "KNTransferTypeProject.KNExcelDataTransferType.1");
  bstr name;
  EXPECT_EQ(adapter->get_ActiveSheet(name.put()), disconnected);
  LONG column = 0, row = 0;
  VARIANT_BOOL valid = VARIANT_FALSE;
  bstr a1("A1");
  EXPECT_EQ(adapter->ValidCellSpecification(a1.get(), &column, &row, &valid), E_FAIL);
  EXPECT_EQ(adapter->get_CellNameFromRowColumn(1, 1, name.put()), E_FAIL);
}

TEST_F(AdapterOnWorkbook, LabelsSideBySideEndUpInTheFile) {
  // As a transfer writes them: a header cell per label, its values below.
  const char* labels[] = {"ADDR", "DATA"};
  for (LONG c = 0; c < 2; ++c) {
    // Each label is a scalar in row 1; a VT_I4 array in row 2 then runs down that column. Column c
    // gets c*10+1 and c*10+2, so DATA in B has 11 and 12 below it.
    ASSERT_EQ(put_data(1, c + 1, text(labels[c])), S_OK);
    ASSERT_EQ(put_data(2, c + 1, vector_of<LONG>(VT_I4, {c * 10 + 1, c * 10 + 2})), S_OK);
  }
  const auto path = dir / "labels.xlsx";
  ASSERT_EQ(save_workbook(book.get(), path.string().c_str()), S_OK);
  const std::string s = hex("Sheet1") + "!";
  const std::map<std::string, std::string> expected = {
      {s + "A1", "s " + hex("ADDR")}, {s + "A2", "n 1.0"},  {s + "A3", "n 2.0"},
      {s + "B1", "s " + hex("DATA")}, {s + "B2", "n 11.0"}, {s + "B3", "n 12.0"},
  };
  // The file must hold exactly these six cells.
  EXPECT_EQ(read_with_openpyxl(path).cells, expected);
}

}  // namespace
}  // namespace kn::spreadsheet
