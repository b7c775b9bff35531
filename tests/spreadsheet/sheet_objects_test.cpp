/*
 * Exercises the spreadsheet's automation objects through late-bound IDispatch calls: the workbook,
 * the sheet collections, worksheets, chart sheets and ranges. Each result or failure text is
 * compared with what the spreadsheet's published model answers. The SheetObjects fixture creates a
 * fresh one-worksheet workbook for each test, and its helpers walk from the workbook to a
 * collection, a sheet and a range, so every test starts from Sheet1 alone. Most tests are tables
 * of an input paired with the expected shown value, or with the failure as code and description.
 * Later tests advise event sinks on the workbook, check that Close or release disconnects objects
 * still held, and reach the host-document and cell-reader interfaces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "late_calls.h"
#include "platform/automation/safearray.h"
#include "platform/com/connection.h"
#include "platform/com/enum.h"
#include "platform/com/implements.h"
#include "spreadsheet/knspreadsheet.h"
#include "spreadsheet/spreadsheet_typelib.h"
#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {

using namespace testing_support;
namespace id = dispid;

// The code of the spreadsheet's own refusals, and the code the expected failure texts below begin
// with; argument conversion errors come back with other codes.
constexpr HRESULT app_error = static_cast<HRESULT>(0x800A03EC);
// The code every call answers once its workbook is closed or released; gone is its full failure
// text.
constexpr HRESULT disconnected = static_cast<HRESULT>(0x80010108);
// An error value that cells keep and show as ERROR with this code; the cell reader shows a cell
// holding it as #N/A.
constexpr SCODE na_value = static_cast<SCODE>(0x800A07FA);
// Expected failures as outcome::failure() gives them in these tests: the code in hex, a space,
// then the description.
const std::string range_failed = "0x800A03EC Method 'Range' of object '_Worksheet' failed";
const std::string outside_sheet = "0x800A03EC Application-defined or object-defined error";
const std::string add_failed = "0x800A03EC Method 'Add' of object 'Sheets' failed";
const std::string gone = "0x80010108 The object invoked has disconnected from its clients.";

variant bstr_value(const char* text) {
  return variant(text);
}
variant i2(SHORT v) {
  return variant(v);
}
variant i4(LONG v) {
  return variant(v);
}
variant missing_value() {
  return variant::missing();
}
// The result points at target without copying it, so target must stay alive for as long as the
// variant is used.
variant by_ref(VARIANT* target) {
  variant v;
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = target;
  return v;
}

// A two-dimensional array of VT_R8, rows x columns, lower bounds 1, filled down the columns.
variant r8_grid(ULONG rows, ULONG columns, std::vector<double> values) {
  // SAFEARRAYBOUND is {count, lower bound}, so both dimensions start at 1. The first dimension
  // varies fastest in memory, which is why values fill down the columns.
  const SAFEARRAYBOUND bounds[2] = {{rows, 1}, {columns, 1}};
  SAFEARRAY* a = SafeArrayCreate(VT_R8, 2, bounds);
  // values is expected to hold exactly rows*columns doubles, in column order.
  std::memcpy(a->pvData, values.data(), values.size() * sizeof(double));
  variant v;
  v.vt = VT_ARRAY | VT_R8;
  // The array is handed to the variant as it is, without a copy.
  v.parray = a;
  return v;
}

// A fixture around one workbook, created anew for each test; every helper looks its objects up
// afresh from book.
class SheetObjects : public testing::Test {
 protected:
  // Asks for one worksheet, which is named Sheet1. ASSERT ends the test before any helper can
  // touch a null book.
  void SetUp() override { ASSERT_EQ(create_workbook(1, book.put()), S_OK); }

  com_ptr<IDispatch> worksheets() { return object_of(get(book.get(), id::Worksheets)); }
  com_ptr<IDispatch> sheets() { return object_of(get(book.get(), id::Sheets)); }
  // Worksheets.Item by 1-based position. Chart sheets are not counted, so sheet(1) is the first
  // worksheet in tab order, which is not always the first sheet.
  com_ptr<IDispatch> sheet(LONG index) {
    return object_of(get(worksheets().get(), id::Item, {i4(index)}));
  }
  // Calls Range with the second cell omitted. Without on, the range lies on the first worksheet.
  com_ptr<IDispatch> range(const char* cells, IDispatch* on = nullptr) {
    return object_of(
        get(on ? on : sheet(1).get(), id::Range, {bstr_value(cells), missing_value()}));
  }
  outcome value(const char* cells) { return get(range(cells).get(), id::Value); }
  std::string shown(const char* cells) {
    outcome o = value(cells);
    // Returns the value as its type and text, or else the failure text, so one expected string
    // covers both cases.
    return o.ok() ? show(o.value) : o.failure();
  }
  std::string name_of(IDispatch* s) {
    outcome o = get(s, id::Name);
    return o.ok() ? to_utf8(o.value.bstrVal) : o.failure();
  }
  std::string sheet_names() {
    std::string names;
    com_ptr<IDispatch> all = sheets();
    // Uses Sheets rather than Worksheets, so chart sheets are listed too, separated by spaces in
    // tab order.
    LONG n = get(all.get(), id::Count).value.lVal;
    for (LONG i = 1; i <= n; ++i)
      names += (i > 1 ? " " : "") + name_of(object_of(get(all.get(), id::Item, {i4(i)})).get());
    return names;
  }
  std::string active_name() { return name_of(object_of(get(book.get(), id::ActiveSheet)).get()); }

  com_ptr<IDispatch> book;
};

// ---- names and identifiers ----------------------------------------------------------------------

TEST_F(SheetObjects, EveryDeclaredNameAnswersWithItsIdInAnyCase) {
  // A chart sheet is added so the chart's dispatch table is checked on a live object; the fourth
  // Add argument is the sheet type.
  com_ptr<IDispatch> chart = object_of(call(
      sheets().get(), id::Add, {missing_value(), missing_value(), missing_value(), i4(xlChart)}));
  // Each object is paired with the dispatch table it is declared to answer by.
  const struct {
    const char* what;
    com_ptr<IDispatch> object;
    const dispatch_table& table;
  } objects[] = {
      {"workbook", book, _Workbook::dispatch()},       {"sheets", sheets(), Sheets::dispatch()},
      {"worksheet", sheet(1), _Worksheet::dispatch()}, {"chart", chart, _Chart::dispatch()},
      {"range", range("A1"), Range::dispatch()},
  };
  // Every declared member name must resolve to its declared id both as written and in lower case,
  // because name lookup ignores case.
  for (const auto& o : objects) {
    for (const auto& m : o.table.members()) {
      SCOPED_TRACE(std::string(o.what) + "." + m.name);
      std::string lower = m.name;
      // Casting to unsigned char keeps tolower defined for bytes above 127.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(id_of(o.object.get(), m.name), m.id);
      EXPECT_EQ(id_of(o.object.get(), lower), m.id);
    }
  }
}

TEST_F(SheetObjects, AdaptersDispatchIdsReachTheirMembers) {
  // The identifiers a client of the spreadsheet's published model calls without looking up.
  EXPECT_EQ(id_of(book.get(), "Worksheets"), 0x1EE);
  EXPECT_EQ(id_of(book.get(), "ActiveSheet"), 0x133);
  EXPECT_EQ(id_of(sheets().get(), "Item"), 0xAA);
  EXPECT_EQ(id_of(sheets().get(), "Add"), 0xB5);
  EXPECT_EQ(id_of(sheets().get(), "_NewEnum"), -4);
  EXPECT_EQ(id_of(sheet(1).get(), "Range"), 0xC5);
  EXPECT_EQ(id_of(sheet(1).get(), "Cells"), 0xEE);
  EXPECT_EQ(id_of(sheet(1).get(), "Name"), 0x6E);
  com_ptr<IDispatch> r = range("A1");
  EXPECT_EQ(id_of(r.get(), "Item"), 0xAA);
  EXPECT_EQ(id_of(r.get(), "Address"), 0xEC);
  EXPECT_EQ(id_of(r.get(), "Count"), 0x76);
  EXPECT_EQ(id_of(r.get(), "Row"), 0x101);
  EXPECT_EQ(id_of(r.get(), "Column"), 0xF0);
  EXPECT_EQ(id_of(r.get(), "Value"), 0x6);

  // GetIDsOfNames takes OLE strings, and the u16string provides the buffer. An unknown name must
  // fail with DISP_E_UNKNOWNNAME rather than yield some id.
  std::u16string unknown = u"NoSuchMember";
  LPOLESTR names[] = {unknown.data()};
  DISPID none = 0;
  EXPECT_EQ(book->GetIDsOfNames(GUID_NULL, names, 1, 0, &none), DISP_E_UNKNOWNNAME);
  // An id that no table declares fails at Invoke with DISP_E_MEMBERNOTFOUND.
  EXPECT_EQ(get(book.get(), 0x999).hr, DISP_E_MEMBERNOTFOUND);
}

// Each object must answer its own interface and refuse the others, so a range cannot be queried as
// a worksheet and a sheet cannot be queried as a workbook.
TEST_F(SheetObjects, ObjectsAnswerTheSpreadsheetsInterfaces) {
  auto answers = [](IDispatch* object, const IID& iid) {
    com_ptr<IUnknown> p;
    return SUCCEEDED(object->QueryInterface(iid, p.put_void()));
  };
  EXPECT_TRUE(answers(book.get(), _Workbook::iid));
  EXPECT_TRUE(answers(sheet(1).get(), _Worksheet::iid));
  EXPECT_TRUE(answers(range("A1").get(), Range::iid));
  EXPECT_FALSE(answers(range("A1").get(), _Worksheet::iid));
  EXPECT_FALSE(answers(sheet(1).get(), _Workbook::iid));
  // The workbook answers ISupportErrorInfo for _Workbook, which tells clients to fetch error info
  // after a failed call.
  com_ptr<ISupportErrorInfo> info;
  ASSERT_EQ(book->QueryInterface(ISupportErrorInfo::iid, info.put_void()), S_OK);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(_Workbook::iid), S_OK);
}

// ---- workbook and sheets
// --------------------------------------------------------------------------

TEST_F(SheetObjects, NewWorkbookHasOneActiveWorksheet) {
  outcome name = get(book.get(), id::Name);
  ASSERT_TRUE(name.ok());
  // rfind(…, 0) == 0 is a starts-with test, so only the Book prefix is fixed and whatever follows
  // it may vary.
  EXPECT_EQ(to_utf8(name.value.bstrVal).rfind("Book", 0), 0u);
  EXPECT_EQ(show(get(worksheets().get(), id::Count).value), "I4 1");
  EXPECT_EQ(active_name(), "Sheet1");
  EXPECT_EQ(name_of(sheet(1).get()), "Sheet1");
}

TEST_F(SheetObjects, SheetsItemByPositionOrName) {
  // Add with no arguments inserts before the active sheet, so the tabs read Sheet2 Sheet1 and
  // position 1 is Sheet2.
  call(sheets().get(), id::Add);  // Sheet2 before Sheet1
  // The target of the by-reference case; it lives on the stack for the whole test.
  VARIANT by_reference = variant(LONG{2});
  const kn::test::table<variant, std::string> cases = {
      {__LINE__, i4(1), "Sheet2"},
      {__LINE__, i2(2), "Sheet1"},
      {__LINE__, variant(1.0), "Sheet2"},
      {__LINE__, bstr_value("2"), "0x8002000B Invalid index."},  // text is always a name
      {__LINE__, bstr_value("sHEET1"), "Sheet1"},
      {__LINE__, by_ref(&by_reference), "Sheet1"},
      {__LINE__, i4(0), "0x8002000B Invalid index."},
      {__LINE__, i4(3), "0x8002000B Invalid index."},
      {__LINE__, i4(-1), "0x8002000B Invalid index."},
      {__LINE__, bstr_value("Sheet3"), "0x8002000B Invalid index."},
      {__LINE__, bstr_value(""), "0x8002000B Invalid index."},
      {__LINE__, variant::error(na_value), "0x80020005 Type mismatch."},
  };
  // Numbers of any type, doubles and by-reference values included, index by position. A text is
  // matched against sheet names ignoring case and is never read as a number. Positions outside
  // 1..Count, unknown or empty names, and an error variant all fail.
  kn::test::for_each_row(cases, [&](const variant& index, const std::string& expected) {
    outcome o = get(worksheets().get(), id::Item, {index});
    EXPECT_EQ(o.ok() ? name_of(o.value.pdispVal) : o.failure(), expected);
  });
  // The default member is Item.
  EXPECT_EQ(name_of(object_of(get(sheets().get(), id::Default, {i4(2)})).get()), "Sheet1");
}

// Add inserts before the active sheet, takes After or Count when given, and activates the first
// sheet it added.
TEST_F(SheetObjects, AddInsertsBeforeTheActiveSheetAndActivatesIt) {
  com_ptr<IDispatch> added =
      object_of(call(worksheets().get(), id::Add,
                     {missing_value(), missing_value(), missing_value(), missing_value()}));
  EXPECT_EQ(name_of(added.get()), "Sheet2");
  EXPECT_EQ(sheet_names(), "Sheet2 Sheet1");
  EXPECT_EQ(active_name(), "Sheet2");
  // The first worksheet is now the new one, whatever was first before.
  EXPECT_EQ(name_of(sheet(1).get()), "Sheet2");

  // Sheet1 is captured before the further Adds, so last keeps naming it while sheets are inserted
  // around it.
  com_ptr<IDispatch> last = sheet(2);
  // After = Sheet1 puts the new Sheet3 behind it, at the end.
  call(sheets().get(), id::Add, {missing_value(), variant(last.get())});
  EXPECT_EQ(sheet_names(), "Sheet2 Sheet1 Sheet3");
  // Before = Sheet1 with Count 2 inserts Sheet4 and Sheet5 in front of Sheet1, the later-numbered
  // one first in tab order, and activates Sheet5.
  call(sheets().get(), id::Add, {variant(last.get()), missing_value(), i4(2)});
  EXPECT_EQ(sheet_names(), "Sheet2 Sheet5 Sheet4 Sheet1 Sheet3");
  EXPECT_EQ(active_name(), "Sheet5");
  // Index is the 1-based tab position; Sheet1 now sits at 4.
  EXPECT_EQ(show(get(object_of(get(sheets().get(), id::Item, {i4(4)})).get(), id::Index).value),
            "I4 4");
}

// A sheet from a second workbook, which must never be accepted as Before or After.
TEST_F(SheetObjects, AddRefusesWhatTheSpreadsheetRefuses) {
  com_ptr<IDispatch> other;
  ASSERT_EQ(create_workbook(1, other.put()), S_OK);
  com_ptr<IDispatch> foreign =
      object_of(get(object_of(get(other.get(), id::Worksheets)).get(), id::Item, {i4(1)}));
  com_ptr<IDispatch> own = sheet(1);
  // Add refuses both Before and After at once, a foreign sheet, a range or a name as Before, Count
  // 0 or 256, and sheet type 3. A Count given as text cannot convert and gives type mismatch
  // instead.
  const kn::test::table<std::vector<variant>, std::string> cases = {
      {__LINE__, {variant(own.get()), variant(own.get())}, add_failed},
      {__LINE__, {variant(foreign.get())}, add_failed},
      {__LINE__, {variant(range("A1").get())}, add_failed},
      {__LINE__, {bstr_value("Sheet1")}, add_failed},
      {__LINE__, {missing_value(), missing_value(), i4(0)}, add_failed},
      {__LINE__, {missing_value(), missing_value(), i4(256)}, add_failed},
      {__LINE__,
       {missing_value(), missing_value(), bstr_value("two")},
       "0x80020005 Type mismatch."},
      {__LINE__, {missing_value(), missing_value(), missing_value(), i4(3)}, add_failed},
  };
  // call is given only the arguments listed; the ones not listed are not passed.
  kn::test::for_each_row(cases, [&](const std::vector<variant>& args, const std::string& expected) {
    EXPECT_EQ(call(sheets().get(), id::Add, args).failure(), expected);
  });
  // Every refusal left the workbook as it was.
  EXPECT_EQ(sheet_names(), "Sheet1");
}

TEST_F(SheetObjects, ChartSheetIsNoWorksheet) {
  com_ptr<IDispatch> chart = object_of(call(
      sheets().get(), id::Add, {missing_value(), missing_value(), missing_value(), i4(xlChart)}));
  EXPECT_EQ(name_of(chart.get()), "Chart1");
  EXPECT_EQ(sheet_names(), "Chart1 Sheet1");
  // Worksheets counts only worksheets, while Sheets also counts the chart sheet.
  EXPECT_EQ(show(get(worksheets().get(), id::Count).value), "I4 1");
  EXPECT_EQ(show(get(sheets().get(), id::Count).value), "I4 2");
  EXPECT_EQ(name_of(sheet(1).get()), "Sheet1");

  // The new chart sheet is active. It answers neither the worksheet interface nor Range, and
  // Worksheets will not find it by name.
  com_ptr<IDispatch> active = object_of(get(book.get(), id::ActiveSheet));
  com_ptr<IUnknown> as_worksheet;
  EXPECT_EQ(active->QueryInterface(_Worksheet::iid, as_worksheet.put_void()), E_NOINTERFACE);
  EXPECT_EQ(get(active.get(), id::Range, {bstr_value("A1")}).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(get(worksheets().get(), id::Item, {bstr_value("Chart1")}).failure(),
            "0x8002000B Invalid index.");
}

// _NewEnum on both collections yields sheets in tab order, and the worksheet collection skips the
// chart sheet.
TEST_F(SheetObjects, EnumeratorWalksTheCollectionInTabOrder) {
  call(sheets().get(), id::Add, {missing_value(), missing_value(), missing_value(), i4(xlChart)});
  for (bool worksheets_only : {false, true}) {
    SCOPED_TRACE(worksheets_only);
    outcome e = get(worksheets_only ? worksheets().get() : sheets().get(), id::NewEnum);
    ASSERT_TRUE(e.ok()) << e.failure();
    com_ptr<IEnumVARIANT> items;
    // NewEnum returns an IUnknown, from which the enumerator interface has to be queried.
    ASSERT_EQ(e.value.punkVal->QueryInterface(IEnumVARIANT::iid, items.put_void()), S_OK);
    std::string names;
    VARIANT item;
    ULONG fetched = 0;
    // Next returns S_FALSE once it fetches fewer items than asked for, which ends the loop; each
    // item is cleared to release its dispatch reference.
    while (items->Next(1, &item, &fetched) == S_OK) {
      names += (names.empty() ? "" : " ") + name_of(item.pdispVal);
      VariantClear(&item);
    }
    EXPECT_EQ(names, worksheets_only ? "Sheet1" : "Chart1 Sheet1");
  }
}

TEST_F(SheetObjects, SheetMembers) {
  com_ptr<IDispatch> first = sheet(1);
  EXPECT_TRUE(put(first.get(), id::Name, {bstr_value("Data")}).ok());
  EXPECT_EQ(name_of(first.get()), "Data");
  // A colon is refused in a sheet name, and the sheet keeps its old name.
  EXPECT_EQ(put(first.get(), id::Name, {bstr_value("a:b")}).code, app_error);
  EXPECT_EQ(name_of(first.get()), "Data");

  call(sheets().get(), id::Add);
  EXPECT_EQ(active_name(), "Sheet2");
  // Activating the first sheet by hand makes it active again after Add had moved the focus to
  // Sheet2.
  EXPECT_TRUE(call(first.get(), id::Activate).ok());
  EXPECT_EQ(active_name(), "Data");
  // A name that matches another sheet's except in case counts as a duplicate and is refused.
  EXPECT_EQ(put(first.get(), id::Name, {bstr_value("SHEET2")}).code, app_error);

  // Deletes the active sheet Data, which leaves only Sheet2.
  EXPECT_TRUE(call(first.get(), id::Delete).ok());
  EXPECT_EQ(sheet_names(), "Sheet2");
  // A deleted sheet and its ranges are gone.
  EXPECT_EQ(get(first.get(), id::Name).failure(), gone);
  EXPECT_EQ(get(first.get(), id::Range, {bstr_value("A1")}).failure(), gone);
  // The last remaining worksheet cannot be deleted.
  EXPECT_EQ(call(sheet(1).get(), id::Delete).failure(),
            "0x800A03EC A workbook must contain at least one visible worksheet.");
}

// ---- cell names through Range
// ---------------------------------------------------------------------

TEST_F(SheetObjects, RangeTakesTheSpreadsheetsCellNames) {
  // A cell name whose column letters run far past the widest column the sheet has.
  const std::string long_name = std::string(300, 'A') + "1";
  // expected: "Count Row Column" or the failure
  const kn::test::table<variant, variant, std::string> cases = {
      {__LINE__, bstr_value("A1"), missing_value(), "1 1 1"},
      {__LINE__, bstr_value("c12"), missing_value(), "1 12 3"},
      {__LINE__, bstr_value("$B$7"), missing_value(), "1 7 2"},
      {__LINE__, bstr_value("xfd1048576"), missing_value(), "1 1048576 16384"},
      {__LINE__, bstr_value("C12:D13"), missing_value(), "4 12 3"},
      {__LINE__, bstr_value("D13:c12"), missing_value(), "4 12 3"},
      {__LINE__, bstr_value("A:B"), missing_value(), "2097152 1 1"},
      {__LINE__, bstr_value("2:2"), missing_value(), "16384 2 1"},
      {__LINE__, bstr_value("A1"), bstr_value("C3"), "9 1 1"},
      {__LINE__, bstr_value("C3"), bstr_value("a1"), "9 1 1"},
      {__LINE__, bstr_value(""), missing_value(), range_failed},
      {__LINE__, bstr_value("12C"), missing_value(), range_failed},
      {__LINE__, bstr_value("A0"), missing_value(), range_failed},
      {__LINE__, bstr_value("XFE1"), missing_value(), range_failed},
      {__LINE__, bstr_value("A1048577"), missing_value(), range_failed},
      {__LINE__, bstr_value(" A1"), missing_value(), range_failed},
      {__LINE__, bstr_value("A1:B2:C3"), missing_value(), range_failed},
      {__LINE__, bstr_value("Sheet1!A1"), missing_value(), range_failed},
      {__LINE__,
       bstr_value("\xC3\x84"
                  "1"),
       missing_value(), range_failed},
      {__LINE__, variant(long_name), missing_value(), range_failed},
      {__LINE__, bstr_value("A1"), bstr_value("B0"), range_failed},
      {__LINE__, variant(variant::error(na_value)), missing_value(), "0x80020005 Type mismatch."},
      {__LINE__, i4(5), missing_value(), range_failed},  // the text "5"
  };
  // Cell names ignore case and may carry $, and a reversed pair is ordered to its top-left corner.
  // A:B counts 2 x 1048576 cells, and 2:2 counts 16384. Two arguments span their corners, so A1
  // and C3 give 9 cells from row 1, column 1. Empty names, leading blanks, three parts, sheet
  // prefixes, row 0, column XFE, row 1048577, non-ASCII letters and the number 5 read as text are
  // all refused.
  kn::test::for_each_row(
      cases, [&](const variant& cell1, const variant& cell2, const std::string& expected) {
        outcome o = get(sheet(1).get(), id::Range, {cell1, cell2});
        if (!o.ok()) {
          EXPECT_EQ(o.failure(), expected);
          // Refusals also carry the spreadsheet as their error source.
          EXPECT_EQ(o.source, "KNSpreadsheet");
          return;
        }
        IDispatch* r = o.value.pdispVal;
        // Row and Column give the range's top-left corner, and Count gives the number of cells.
        EXPECT_EQ(std::to_string(get(r, id::Count).value.lVal) + " " +
                      std::to_string(get(r, id::Row).value.lVal) + " " +
                      std::to_string(get(r, id::Column).value.lVal),
                  expected);
      });
}

// Range also takes range objects as its corners: D5 and B2 span B2:D5, which is 4 rows by 3
// columns, 12 cells.
TEST_F(SheetObjects, RangeSpansRangeObjectsOfItsOwnSheet) {
  com_ptr<IDispatch> first = sheet(1);
  com_ptr<IDispatch> b2 = range("B2"), d5 = range("D5");
  outcome spanned = get(first.get(), id::Range, {variant(d5.get()), variant(b2.get())});
  EXPECT_EQ(show(get(object_of(spanned).get(), id::Count).value), "I4 12");

  call(sheets().get(), id::Add);
  // After Add the active sheet is the new one, so elsewhere lies on another sheet. Spanning across
  // sheets is refused, and so is a corner that is not a range.
  com_ptr<IDispatch> elsewhere = range("A1", object_of(get(book.get(), id::ActiveSheet)).get());
  EXPECT_EQ(get(first.get(), id::Range, {variant(b2.get()), variant(elsewhere.get())}).failure(),
            range_failed);
  EXPECT_EQ(get(first.get(), id::Range, {variant(book.get())}).failure(), range_failed);
}

TEST_F(SheetObjects, AddressAsTheSpreadsheetPrintsIt) {
  com_ptr<IDispatch> b3 = range("B3");
  const kn::test::table<const char*, std::vector<variant>, std::string> cases = {
      // As the adapter asks: both relative, A1 style, External and RelativeTo omitted.
      {__LINE__, "AB10", {i2(0), i2(0), i4(xlA1), missing_value(), missing_value()}, "AB10"},
      {__LINE__, "AB10", {}, "$AB$10"},
      {__LINE__, "a1:b2", {}, "$A$1:$B$2"},
      {__LINE__, "A1", {variant(false)}, "$A1"},
      {__LINE__, "A1", {missing_value(), bstr_value("False")}, "A$1"},
      {__LINE__, "C5", {missing_value(), missing_value(), i4(xlR1C1)}, "R5C3"},
      {__LINE__,
       "C5",
       {variant(false), variant(false), i4(xlR1C1), missing_value(), variant(b3.get())},
       "R[2]C[1]"},
      {__LINE__,
       "A1",
       {missing_value(), missing_value(), missing_value(), variant(true)},
       "[BOOK]Sheet1!$A$1"},
      {__LINE__,
       "A1",
       {missing_value(), missing_value(), i4(7)},
       "0x800A03EC Method 'Address' of object 'Range' failed"},
      {__LINE__, "A1", {bstr_value("maybe")}, "0x80020005 Type mismatch."},
      {__LINE__,
       "A1",
       {missing_value(), missing_value(), i4(1), missing_value(), i4(3)},
       "0x800A03EC Method 'Address' of object 'Range' failed"},
  };
  // The external form names the workbook, whose generated name is read once and written over BOOK
  // in an expected text.
  std::string book_name = to_utf8(get(book.get(), id::Name).value.bstrVal);
  // RowAbsolute and ColumnAbsolute default to true, giving $AB$10, and a false for one drops only
  // its $. The text False converts, while maybe does not. R1C1 relative to B3 gives offsets: C5 is
  // two rows down and one column right, so R[2]C[1]. Style 7 and a RelativeTo that is not a range
  // are refused.
  kn::test::for_each_row(cases, [&](const char* cells, const std::vector<variant>& args,
                                    const std::string& expected_text) {
    outcome o = get(range(cells).get(), id::Address, args);
    std::string expected = expected_text;
    if (auto at = expected.find("BOOK"); at != std::string::npos)
      expected.replace(at, 4, book_name);
    EXPECT_EQ(o.ok() ? to_utf8(o.value.bstrVal) : o.failure(), expected);
  });
  // A sheet name with a blank is quoted with its workbook.
  put(sheet(1).get(), id::Name, {bstr_value("My 'Data' x")});
  outcome quoted = get(range("A1").get(), id::Address,
                       {missing_value(), missing_value(), missing_value(), variant(true)});
  EXPECT_EQ(to_utf8(quoted.value.bstrVal), "'[" + book_name + "]My ''Data'' x'!$A$1");
}

TEST_F(SheetObjects, ItemNamesCellsFromTheTopLeftCorner) {
  com_ptr<IDispatch> cells = object_of(get(sheet(1).get(), id::Cells));
  com_ptr<IDispatch> b2 = range("B2:C3");
  // On Cells, Item(row, column) is 1-based, capped at 1048576 rows and 16384 columns, and the
  // column may be letters or numeric text. On B2:C3 the indexes count from B2 and may leave it:
  // (0,0) is A1 and (3,3) is D4. A single index runs across the two columns, then down: 3 is B3
  // and 5 is B4.
  const kn::test::table<IDispatch*, std::vector<variant>, std::string> cases = {
      {__LINE__, cells.get(), {i4(1), i4(1)}, "A1"},
      {__LINE__, cells.get(), {i4(1), i4(27)}, "AA1"},
      {__LINE__, cells.get(), {i4(1048576), i4(16384)}, "XFD1048576"},
      {__LINE__, cells.get(), {i4(1048577), i4(1)}, outside_sheet},
      {__LINE__, cells.get(), {i4(1), i4(16385)}, outside_sheet},
      {__LINE__, cells.get(), {i4(0), i4(1)}, outside_sheet},
      {__LINE__, cells.get(), {i4(1), bstr_value("ab")}, "AB1"},
      {__LINE__, cells.get(), {i4(1), bstr_value("3")}, "C1"},
      {__LINE__, cells.get(), {variant(2.0), i2(2)}, "B2"},
      {__LINE__, b2.get(), {i4(0), i4(0)}, "A1"},
      {__LINE__, b2.get(), {i4(3), i4(3)}, "D4"},
      {__LINE__, b2.get(), {i4(3), missing_value()}, "B3"},  // across, then down
      {__LINE__, b2.get(), {i4(5), missing_value()}, "B4"},
      {__LINE__, b2.get(), {bstr_value("x"), i4(1)}, "0x80020005 Type mismatch."},
  };
  kn::test::for_each_row(
      cases, [&](IDispatch* from, const std::vector<variant>& args, const std::string& expected) {
        outcome o = get(from, id::Item, args);
        if (!o.ok()) {
          EXPECT_EQ(o.failure(), expected);
          return;
        }
        ASSERT_EQ(o.value.vt, VT_DISPATCH);
        com_ptr<Range> as_range;
        // Each item comes back as a Range object in its own right.
        EXPECT_EQ(o.value.pdispVal->QueryInterface(Range::iid, as_range.put_void()), S_OK);
        // With both absolutes false, Address prints the plain cell name that the table expects.
        outcome a = get(o.value.pdispVal, id::Address, {i2(0), i2(0)});
        EXPECT_EQ(to_utf8(a.value.bstrVal), expected);
      });
}

// ---- values -------------------------------------------------------------------------------------

TEST_F(SheetObjects, ItemPutWritesOneCell) {
  com_ptr<IDispatch> c3 = range("C3");
  // As the adapter writes a scalar: Item(1, omitted) = value.
  EXPECT_TRUE(put(c3.get(), id::Item, {i4(1), missing_value(), bstr_value("x")}).ok());
  EXPECT_EQ(shown("C3"), "BSTR x");
  // Item(2,2) counted from C3 is D4, and a number is stored as R8.
  EXPECT_TRUE(put(c3.get(), id::Item, {i4(2), i4(2), variant(2.5)}).ok());
  EXPECT_EQ(shown("D4"), "R8 2.5");
  // Item(-5) counted from C3 lies before the first cell and is refused.
  EXPECT_EQ(put(c3.get(), id::Item, {i4(-5), missing_value(), i4(1)}).failure(), outside_sheet);
  // The default member with indexes is Item, without them Value.
  EXPECT_TRUE(put(c3.get(), id::Default, {i4(1), i4(2), i4(7)}).ok());
  EXPECT_EQ(shown("D3"), "R8 7");
  // Without indexes the default member writes the value of C3 itself.
  EXPECT_TRUE(put(c3.get(), id::Default, {missing_value(), missing_value(), i4(8)}).ok());
  EXPECT_EQ(show(get(c3.get(), id::Default).value), "R8 8");
}

TEST_F(SheetObjects, ScalarValuesAsTheCellKeepsThem) {
  VARIANT target = variant(LONG{42});
  LONG long_value = 9;
  variant long_ref;
  long_ref.vt = VT_BYREF | VT_I4;
  long_ref.plVal = &long_value;
  variant money;
  money.vt = VT_CY;
  // Currency counts ten-thousandths, so 12345 is 1.2345, which shows as 1.2344999999999999 once
  // converted to double.
  money.cyVal.int64 = 12345;
  variant date;
  date.vt = VT_DATE;
  date.date = 45000.5;
  variant big;
  big.vt = VT_I8;
  // The smallest 64-bit integer becomes the nearest double.
  big.llVal = std::numeric_limits<LONGLONG>::min();
  variant small;
  small.vt = VT_I1;
  small.cVal = -3;
  variant decimal;
  decimal.vt = VT_DECIMAL;
  // 150 with scale 2 and the negative sign is -1.50.
  decimal.decVal = DECIMAL{0, 2, DECIMAL_NEG, 0, 150};
  const kn::test::table<variant, std::string> cases = {
      {__LINE__, i2(-7), "R8 -7"},
      {__LINE__, i4(123456), "R8 123456"},
      {__LINE__, variant(0.1), "R8 0.10000000000000001"},
      {__LINE__, small, "R8 -3"},
      {__LINE__, money, "R8 1.2344999999999999"},
      {__LINE__, date, "R8 45000.5"},
      {__LINE__, decimal, "R8 -1.5"},
      {__LINE__, big, "R8 -9.2233720368547758e+18"},
      {__LINE__, bstr_value("text"), "BSTR text"},
      {__LINE__, bstr_value("12"), "R8 12"},  // a text that is wholly a number is one
      {__LINE__, bstr_value("012"), "BSTR 012"},
      {__LINE__, variant(u"\u00c4\u20ac"), "BSTR \xC3\x84\xE2\x82\xAC"},
      {__LINE__, variant(true), "BOOL true"},
      {__LINE__, variant::error(na_value), "ERROR 0x800A07FA"},
      {__LINE__, variant::error(static_cast<SCODE>(0x800A07E7)), "ERROR 0x800A07E7"},
      {__LINE__, variant(), "empty"},
      {__LINE__, by_ref(&target), "R8 42"},
      {__LINE__, long_ref, "R8 9"},
      {__LINE__, variant(std::nan("")), "ERROR 0x800A07F4"},  // #NUM!
      {__LINE__, variant::error(E_FAIL), "0x80020005 Type mismatch."},
      {__LINE__, missing_value(), "0x80020005 Type mismatch."},
      {__LINE__, variant(bstr(std::u16string_view(u"a\0b", 3))), "error"},
  };
  // Every numeric type is stored as R8. A text that is wholly a number becomes one, but a leading
  // zero keeps it text. By-reference values are followed, and NaN is stored as an error value.
  // E_FAIL as an error variant, a missing argument and a text with an embedded NUL are refused.
  kn::test::for_each_row(cases, [&](const variant& value, const std::string& expected) {
    com_ptr<IDispatch> a1 = range("A1");
    // A known value goes in first so that a refused write can be shown to leave it untouched.
    put(a1.get(), id::Value, {i4(5)});
    outcome o = put(a1.get(), id::Value, {value});
    if (!o.ok()) {
      // An expected text of error checks only the code, since the description is not fixed.
      if (expected == "error")
        EXPECT_EQ(o.code, app_error) << o.failure();
      else
        EXPECT_EQ(o.failure(), expected);
      EXPECT_EQ(shown("A1"), "R8 5");  // a refused value leaves the cell
      return;
    }
    EXPECT_EQ(shown("A1"), expected);
  });
}

TEST_F(SheetObjects, ScalarFillsEveryCellOfTheRange) {
  // A scalar written to a range fills every one of its cells.
  EXPECT_TRUE(put(range("B2:C3").get(), id::Value, {bstr_value("x")}).ok());
  outcome all = value("A1:C3");
  // Reading a block gives a two-dimensional array of VARIANTs.
  ASSERT_EQ(all.value.vt, VT_ARRAY | VT_VARIANT);
  // pvData is read in memory order, with the first dimension fastest, so the nine items run down
  // column A, then B, then C.
  auto* items = static_cast<VARIANT*>(all.value.parray->pvData);
  std::string seen;
  for (int k = 0; k < 9; ++k) seen += show(items[k]) + ";";
  // Down the first column, then the next.
  EXPECT_EQ(seen, "empty;empty;empty;empty;BSTR x;BSTR x;empty;BSTR x;BSTR x;");
  LONG lower = 0, upper = 0;
  // Dimension 2, the columns, is 1-based like the rows and runs from 1 to 3.
  SafeArrayGetLBound(all.value.parray, 2, &lower);
  SafeArrayGetUBound(all.value.parray, 2, &upper);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
}

// Dimension one of the array runs down the rows and dimension two across the columns. A smaller
// target takes the array's top-left part, and cells of a larger target beyond the array get the na
// error value.
TEST_F(SheetObjects, ArrayGoesDimensionOneDownTheRowsCutAtTheRange) {
  // 3 rows x 2 columns, stored column by column.
  variant grid = r8_grid(3, 2, {1, 2, 3, 4, 5, 6});
  const kn::test::table<const char*, std::vector<std::pair<const char*, const char*>>> cases = {
      {__LINE__, "A1:B3", {{"A1", "R8 1"}, {"A3", "R8 3"}, {"B1", "R8 4"}, {"B3", "R8 6"}}},
      {__LINE__, "A1:A2", {{"A1", "R8 1"}, {"A2", "R8 2"}, {"A3", "empty"}, {"B1", "empty"}}},
      {__LINE__, "A1:C4", {{"C1", "ERROR 0x800A07FA"}, {"A4", "ERROR 0x800A07FA"}, {"B2", "R8 5"}}},
  };
  kn::test::for_each_row(cases, [&](const char* target,
                                    const std::vector<std::pair<const char*, const char*>>& cells) {
    // Clearing A1:D5 with an empty variant before each row keeps one row's cells from showing up
    // in the next.
    put(range("A1:D5").get(), id::Value, {variant()});
    EXPECT_TRUE(put(range(target).get(), id::Value, {grid}).ok());
    for (const auto& [cell, expected] : cells) EXPECT_EQ(shown(cell), expected) << cell;
  });
  // The caller's array is read in place and left as it was.
  EXPECT_EQ(static_cast<double*>(grid.parray->pvData)[5], 6.0);
  EXPECT_EQ(grid.parray->cLocks, 0u);
}

// A one-dimensional array is written as a row into every row of the target. C2 repeats C1's true,
// and D1, past the three items, gets the na value.
TEST_F(SheetObjects, OneDimensionalArrayIsOneRow) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  auto* items = static_cast<VARIANT*>(a->pvData);
  // detach moves each value into its slot, and the array then owns it.
  variant(LONG{1}).detach(&items[0]);
  variant("two").detach(&items[1]);
  variant(true).detach(&items[2]);
  variant row;
  row.vt = VT_ARRAY | VT_VARIANT;
  row.parray = a;
  ASSERT_TRUE(put(range("A1:D2").get(), id::Value, {row}).ok());
  EXPECT_EQ(shown("A1"), "R8 1");
  EXPECT_EQ(shown("B1"), "BSTR two");
  EXPECT_EQ(shown("C2"), "BOOL true");
  EXPECT_EQ(shown("D1"), "ERROR 0x800A07FA");
}

TEST_F(SheetObjects, ArraysTheCellsCannotTake) {
  // Three dimensions of two elements each, with every lower bound at 0.
  const SAFEARRAYBOUND three[3] = {{2, 0}, {2, 0}, {2, 0}};
  variant cube;
  cube.vt = VT_ARRAY | VT_R8;
  cube.parray = SafeArrayCreate(VT_R8, 3, three);
  variant objects;
  objects.vt = VT_ARRAY | VT_DISPATCH;
  objects.parray = SafeArrayCreateVector(VT_DISPATCH, 0, 2);
  // Numbers that claim to be strings must not be followed as pointers.
  variant liar;
  liar.vt = VT_ARRAY | VT_BSTR;
  // The variant's type says BSTR, but the array's elements are doubles; the put refuses this with
  // type mismatch.
  liar.parray = SafeArrayCreateVector(VT_R8, 0, 2);
  variant narrow;
  narrow.vt = VT_ARRAY | VT_R8;
  // The variant claims R8 elements, but the array holds I4, and this too is refused.
  narrow.parray = SafeArrayCreateVector(VT_I4, 0, 2);
  SAFEARRAY* nested_items = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  variant inner;
  inner.vt = VT_ARRAY | VT_I4;
  inner.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  // An array whose only item is itself an array; arrays nested in arrays are refused.
  VariantCopy(&static_cast<VARIANT*>(nested_items->pvData)[0], &inner);
  variant nested;
  nested.vt = VT_ARRAY | VT_VARIANT;
  nested.parray = nested_items;
  const kn::test::table<variant, std::string> cases = {
      {__LINE__, cube, "0x80070057 Only arrays of one or two dimensions can be written to cells."},
      {__LINE__, objects, "0x80020005 Type mismatch."},
      {__LINE__, liar, "0x80020005 Type mismatch."},
      {__LINE__, narrow, "0x80020005 Type mismatch."},
      {__LINE__, nested, "0x80020005 Type mismatch."},
  };
  // Each refusal leaves A1 empty and leaves no lock on the caller's array.
  kn::test::for_each_row(cases, [&](const variant& value, const std::string& expected) {
    EXPECT_EQ(put(range("A1:B2").get(), id::Value, {value}).failure(), expected);
    EXPECT_EQ(shown("A1"), "empty");
    EXPECT_EQ(value.parray->cLocks, 0u);
  });
}

// A range object given as a value is read through its default member, so A1:A2 copies to C1:C2 and
// a one-cell range gives its scalar.
TEST_F(SheetObjects, ValueOfARangeMovesThroughItsDefaultMember) {
  put(range("A1:A2").get(), id::Value, {r8_grid(2, 1, {1.5, 2.5})});
  com_ptr<IDispatch> source = range("A1:A2");
  EXPECT_TRUE(put(range("C1:C2").get(), id::Value, {variant(source.get())}).ok());
  EXPECT_EQ(shown("C2"), "R8 2.5");
  com_ptr<IDispatch> single = range("A2");
  EXPECT_TRUE(put(range("D1").get(), id::Value, {variant(single.get())}).ok());
  EXPECT_EQ(shown("D1"), "R8 2.5");
  // An object without a value is refused.
  EXPECT_EQ(put(range("E1").get(), id::Value, {variant(book.get())}).failure(),
            "0x80020005 Type mismatch.");
}

TEST_F(SheetObjects, OnlyThePlainValueDataType) {
  com_ptr<IDispatch> a1 = range("A1");
  // Value takes the data-type argument before the value. Only the default type is accepted, and
  // type 11 is refused on read.
  EXPECT_TRUE(put(a1.get(), id::Value, {i4(xlRangeValueDefault), i4(3)}).ok());
  EXPECT_EQ(show(get(a1.get(), id::Value, {i4(xlRangeValueDefault)}).value), "R8 3");
  EXPECT_EQ(get(a1.get(), id::Value, {i4(11)}).failure(),
            "0x800A03EC Method 'Value' of object 'Range' failed");
}

// ---- a workbook that is gone --------------------------------------------------------------------

TEST_F(SheetObjects, ClosedWorkbookDisconnectsEveryObject) {
  // Objects taken before Close are kept, to show they can still be called but answer only the
  // disconnected failure.
  com_ptr<IDispatch> all = worksheets();
  com_ptr<IDispatch> first = sheet(1);
  com_ptr<IDispatch> a1 = range("A1");
  EXPECT_TRUE(call(book.get(), id::Close).ok());
  // Each outcome is evaluated while the table is built, all after Close; a second Close on the
  // closed book also fails.
  const kn::test::table<outcome> cases = {
      {__LINE__, get(book.get(), id::Worksheets)},   {__LINE__, get(book.get(), id::ActiveSheet)},
      {__LINE__, get(book.get(), id::Name)},         {__LINE__, call(book.get(), id::Close)},
      {__LINE__, get(all.get(), id::Item, {i4(1)})}, {__LINE__, get(all.get(), id::Count)},
      {__LINE__, call(all.get(), id::Add)},          {__LINE__, get(first.get(), id::Name)},
      {__LINE__, get(first.get(), id::Cells)},       {__LINE__, get(a1.get(), id::Address)},
      {__LINE__, get(a1.get(), id::Count)},          {__LINE__, put(a1.get(), id::Value, {i4(1)})},
  };
  kn::test::for_each_row(cases, [&](const outcome& o) { EXPECT_EQ(o.failure(), gone); });
}

TEST_F(SheetObjects, ReleasedWorkbookDisconnectsWhatIsStillHeld) {
  com_ptr<IDispatch> a1 = range("A1");
  // Dropping the fixture's reference without Close still disconnects a range that is still held;
  // only its code is checked.
  book.reset();
  EXPECT_EQ(put(a1.get(), id::Value, {i4(1)}).code, disconnected);
}

TEST_F(SheetObjects, CloseSavingNeedsAPlaceToSave) {
  // Saving on Close needs a file, and an unsaved workbook has none, so the call is refused and the
  // workbook stays open.
  EXPECT_EQ(call(book.get(), id::Close, {variant(true)}).failure(),
            "0x800A03EC The workbook was never saved: Close needs a Filename to save it.");
  EXPECT_TRUE(get(book.get(), id::Name).ok());  // still open
}

// ---- events and the cell reader -----------------------------------------------------------------

// Writes each event of WorkbookEvents as a line: "SheetChange Sheet1 $A$1:$B$3".
class event_log final : public implements<event_log, WorkbookEvents> {
 public:
  // Lines in order of arrival; the fixture's heard() takes them and clears the list.
  std::vector<std::string> heard;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    // DISPPARAMS keeps arguments in reverse order, so argument i sits at cArgs-1-i.
    const auto arg = [&](UINT i) -> const VARIANT& {
      return params->rgvarg[params->cArgs - 1 - i];
    };
    // An event argument is either a sheet name as text, which SheetDelete sends, or a sheet object
    // whose Name is read.
    const auto name = [](const VARIANT& v) {
      return v.vt == VT_BSTR ? to_utf8(v.bstrVal)
                             : to_utf8(get(v.pdispVal, id::Name).value.bstrVal);
    };
    std::string line;
    switch (id) {
      case id::SheetChange:
        line = "SheetChange " + name(arg(0)) + " " +
               to_utf8(get(arg(1).pdispVal, id::Address).value.bstrVal);
        break;
      case id::NewSheet:
        line = "NewSheet " + name(arg(0));
        break;
      case id::SheetActivate:
        line = "SheetActivate " + name(arg(0));
        break;
      case id::SheetRename:
        line = "SheetRename " + name(arg(0));
        break;
      case id::SheetDelete:
        line = "SheetDelete " + name(arg(0));
        break;
      // Any other id is logged with its number, so an event no case expects shows up in the
      // comparisons.
      default:
        line = "unknown " + std::to_string(id);
    }
    heard.push_back(line);
    return S_OK;
  }
};

class WorkbookEventsTest : public SheetObjects {
 protected:
  // The base SetUp runs first so that book exists. The sink is advised on the workbook's
  // WorkbookEvents connection point, and the cookie is kept for Unadvise.
  void SetUp() override {
    SheetObjects::SetUp();
    auto container = book.as<IConnectionPointContainer>();
    ASSERT_EQ(container->FindConnectionPoint(WorkbookEvents::iid, point.put()), S_OK);
    ASSERT_EQ(point->Advise(log.get(), &cookie), S_OK);
  }
  // What was heard since the last call, one line each.
  std::vector<std::string> heard() { return std::exchange(log->heard, {}); }

  // The fixture keeps its own reference to the sink so the log can still be read after Advise.
  com_ptr<event_log> log = make_self<event_log>();
  com_ptr<IConnectionPoint> point;
  DWORD cookie = 0;
};

TEST_F(WorkbookEventsTest, EveryChangeIsToldOnceAfterItHappened) {
  using lines = std::vector<std::string>;
  // A whole array is one change, spanning what the put wrote.
  EXPECT_TRUE(put(range("B2:C4").get(), id::Value, {r8_grid(3, 2, {1, 2, 3, 4, 5, 6})}).ok());
  EXPECT_EQ(heard(), lines{"SheetChange Sheet1 $B$2:$C$4"});
  // Item(2,3) counted from A1 is C2, written as a single cell.
  EXPECT_TRUE(put(range("A1").get(), id::Item, {i4(2), i4(3), bstr_value("x")}).ok());
  EXPECT_EQ(heard(), lines{"SheetChange Sheet1 $C$2"});
  // Reads, and writes the objects refuse, change nothing.
  EXPECT_TRUE(value("A1:D9").ok());
  // A text of 32768 characters is refused, and neither this nor the read before it is heard.
  EXPECT_FALSE(
      put(range("A1").get(), id::Value, {bstr_value(std::string(32768, 'x').c_str())}).ok());
  EXPECT_EQ(heard(), lines{});

  EXPECT_TRUE(call(sheets().get(), id::Add).ok());
  // Add fires NewSheet and then SheetActivate for the new sheet.
  EXPECT_EQ(heard(), (lines{"NewSheet Sheet2", "SheetActivate Sheet2"}));
  com_ptr<IDispatch> added = object_of(get(book.get(), id::ActiveSheet));
  EXPECT_TRUE(put(added.get(), id::Name, {bstr_value("Data")}).ok());
  EXPECT_EQ(heard(), lines{"SheetRename Data"});
  // sheet(2) is Sheet1, because Sheet2 went in front of it.
  EXPECT_TRUE(call(sheet(2).get(), id::Activate).ok());
  EXPECT_EQ(heard(), lines{"SheetActivate Sheet1"});
  EXPECT_TRUE(call(added.get(), id::Delete).ok());
  EXPECT_EQ(heard(), lines{"SheetDelete Data"});
  // The next sheet is named Sheet3, even though the sheet once named Sheet2 is gone.
  EXPECT_TRUE(call(sheets().get(), id::Add).ok());
  // Its NewSheet and SheetActivate lines are thrown away.
  heard();
  EXPECT_TRUE(call(object_of(get(book.get(), id::ActiveSheet)).get(), id::Delete).ok());
  // Deleting the active sheet fires SheetDelete, then activates the sheet that is left.
  EXPECT_EQ(heard(), (lines{"SheetDelete Sheet3", "SheetActivate Sheet1"}));

  // A listener that left hears nothing more.
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_TRUE(put(range("A1").get(), id::Value, {i4(1)}).ok());
  EXPECT_EQ(heard(), lines{});
}

// A client that learns the events from type information names every event the workbook fires,
// with its parameters.
TEST_F(WorkbookEventsTest, TypeInformationNamesTheEventsFired) {
  // The type info is built from the same event table the workbook fires from. GetNames gives the
  // event's name and then its parameter names.
  com_ptr<ITypeInfo> info =
      make_type_info(WorkbookEvents::events(), WorkbookEvents::iid, "WorkbookEvents", nullptr);
  const auto described = [&](DISPID event) {
    BSTR names[3] = {};
    UINT count = 0;
    if (FAILED(info->GetNames(event, names, 3, &count))) return "unknown " + std::to_string(event);
    std::string text;
    for (UINT i = 0; i < count; ++i) {
      // Formats the result as name(param, param).
      text += (i == 0 ? "" : i == 1 ? "(" : ", ") + to_utf8(names[i]);
      SysFreeString(names[i]);
    }
    return text + (count > 1 ? ")" : "");
  };
  // A second sink that records only ids, advised next to the log.
  struct dispid_log final : implements<dispid_log, WorkbookEvents> {
    std::vector<DISPID> ids;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   UINT*) noexcept override {
      ids.push_back(id);
      return S_OK;
    }
  };
  auto ids = make_self<dispid_log>();
  DWORD second = 0;
  ASSERT_EQ(point->Advise(ids.get(), &second), S_OK);
  EXPECT_TRUE(put(range("A1").get(), id::Value, {i4(1)}).ok());
  EXPECT_TRUE(call(sheets().get(), id::Add).ok());
  com_ptr<IDispatch> added = object_of(get(book.get(), id::ActiveSheet));
  EXPECT_TRUE(put(added.get(), id::Name, {bstr_value("Data")}).ok());
  EXPECT_TRUE(call(added.get(), id::Delete).ok());
  std::vector<std::string> names;
  for (DISPID event : ids->ids) names.push_back(described(event));
  // Deleting the active Data sheet reactivates Sheet1, hence a second SheetActivate; the five
  // declared events cover all six calls.
  EXPECT_EQ(names, (std::vector<std::string>{"SheetChange(Sh, Target)", "NewSheet(Sh)",
                                             "SheetActivate(Sh)", "SheetRename(Sh)",
                                             "SheetDelete(Name)", "SheetActivate(Sh)"}));
  EXPECT_EQ(WorkbookEvents::events().members().size(), 5u);
}

// The workbook as a host program's document: its file, the host's bytes carried in it.
TEST_F(SheetObjects, HostDocumentTellsTheFileAndCarriesTheHostData) {
  // A directory unique to the process keeps concurrent runs from sharing files.
  const std::string dir = testing::TempDir() + "host_document_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/book.xlsx";
  auto doc = com_ptr<IUnknown>::copy_from(book.get()).as<IKNHostDocument>();
  const auto text = [](BSTR b) { return bstr::attach(b).utf8(); };
  BSTR out = nullptr;
  EXPECT_EQ(doc->file_path(&out), S_OK);
  // An unsaved workbook has no path: S_OK with a null string.
  EXPECT_EQ(out, nullptr);
  const BYTE settings[] = {1, 0, 2, 'x'};
  EXPECT_EQ(doc->put_host_data(settings, sizeof settings), S_OK);
  // A null buffer with a nonzero length is refused.
  EXPECT_EQ(doc->put_host_data(nullptr, 1), E_POINTER);
  // SaveAs gives the workbook its path, and the host data set before it is written into the file.
  EXPECT_TRUE(call(book.get(), id::SaveAs, {bstr_value(file.c_str()), missing_value()}).ok());
  EXPECT_EQ(doc->file_path(&out), S_OK);
  EXPECT_EQ(text(out), file);

  com_ptr<IDispatch> opened;
  ASSERT_EQ(open_document(file.c_str(), opened.put()), S_OK);
  auto again = com_ptr<IUnknown>::copy_from(opened.get()).as<IKNHostDocument>();
  const BYTE* bytes = nullptr;
  ULONG length = 0;
  ASSERT_EQ(again->host_data(&bytes, &length), S_OK);
  // The bytes read back from the reopened file equal those put before the save.
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + length), std::vector<BYTE>(settings, settings + 4));
  EXPECT_EQ(again->host_data_problem(&out), S_OK);
  EXPECT_EQ(out, nullptr);
  // A file it keeps whole loses nothing to a save over it.
  EXPECT_EQ(again->losses_saving_to(bstr(file).get(), &out), S_OK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(again->file_path(&out), S_OK);
  EXPECT_EQ(text(out), file);
  // An opened workbook is named by its file name, extension included.
  EXPECT_EQ(name_of(opened.get()), "book.xlsx");

  const std::string csv = dir + "/data.CSV";
  // A CSV file with an upper-case extension opens as well.
  std::ofstream(csv) << "1,2\n";
  opened.reset();
  ASSERT_EQ(open_document(csv.c_str(), opened.put()), S_OK);
  EXPECT_EQ(name_of(opened.get()), "data.CSV");
  const std::string missing = dir + "/missing.xlsx";
  opened.reset();
  // A missing file fails with app_error and no object, and leaves error info whose description
  // begins with the path.
  EXPECT_EQ(open_document(missing.c_str(), opened.put()), app_error);
  EXPECT_EQ(opened.get(), nullptr);
  EXPECT_EQ(take_error_info(app_error).description.rfind("Cannot read '" + missing + "'", 0), 0u);
  EXPECT_EQ(open_document(nullptr, opened.put()), E_POINTER);

  EXPECT_TRUE(call(book.get(), id::Close).ok());
  // After Close the host-document methods can still be called, but these answer disconnected.
  EXPECT_EQ(doc->file_path(&out), disconnected);
  EXPECT_EQ(doc->host_data(&bytes, &length), disconnected);
  EXPECT_EQ(doc->accept_losses(), disconnected);
  std::filesystem::remove_all(dir);
}

TEST_F(SheetObjects, CellReaderReadsWhatTheRangesWrote) {
  com_ptr<IDispatch> ws = sheet(1);
  // The cell reader is queried from the worksheet and reads cells directly, without going through
  // dispatch.
  auto reader = com_ptr<IUnknown>::copy_from(ws.get()).as<IKNCellReader>();
  LONG rows = -1, columns = -1;
  EXPECT_EQ(reader->used_extent(&rows, &columns), S_OK);
  // An empty sheet reports a used extent of zero rows and zero columns.
  EXPECT_EQ(rows + columns, 0);

  EXPECT_TRUE(put(range("B2").get(), id::Value, {variant(2.5)}).ok());
  EXPECT_TRUE(put(range("C3").get(), id::Value, {bstr_value("text")}).ok());
  EXPECT_TRUE(put(range("D4").get(), id::Value, {variant(true)}).ok());
  variant na;
  na.vt = VT_ERROR;
  na.scode = na_value;
  EXPECT_TRUE(put(range("E70000").get(), id::Value, {na}).ok());
  EXPECT_EQ(reader->used_extent(&rows, &columns), S_OK);
  // The used extent reaches the farthest row and column written, here row 70000 from E70000.
  EXPECT_EQ(rows, 70000);
  EXPECT_EQ(columns, 5);

  // Formats a reading as kind, number, boolean, text and a formula mark; a failed read shows as
  // failed 1 when its code is E_INVALIDARG.
  const auto read = [&](LONG row, LONG column) {
    cell_reading c;
    const HRESULT hr = reader->read_cell(row, column, &c);
    if (FAILED(hr)) return "failed " + std::to_string(hr == E_INVALIDARG);
    // The text is taken with its separate length rather than read up to a terminator.
    std::string text = c.text ? std::string(c.text, c.text_length) : "";
    return std::to_string(c.kind) + " " + std::to_string(c.number) + " " +
           std::to_string(c.boolean) + " " + text + (c.formula ? " formula" : "");
  };
  const kn::test::table<LONG, LONG, std::string> cases = {
      {__LINE__, 1, 1, "0 0.000000 0 "},
      {__LINE__, 2, 2, "1 2.500000 0 "},
      {__LINE__, 3, 3, "2 0.000000 0 text"},
      {__LINE__, 4, 4, "3 0.000000 1 "},
      {__LINE__, 70000, 5, "4 0.000000 0 #N/A"},
      {__LINE__, 1048576, 16384, "0 0.000000 0 "},
      {__LINE__, 0, 1, "failed 1"},
      {__LINE__, 1, 16385, "failed 1"},
      {__LINE__, 1048577, 1, "failed 1"},
  };
  // The kinds seen are 0 empty, 1 number, 2 text, 3 boolean and 4 error with its shown text. The
  // sheet's last cell reads as empty, and coordinates outside the sheet are invalid.
  kn::test::for_each_row(cases, [&](LONG row, LONG column, const std::string& expected) {
    EXPECT_EQ(read(row, column), expected);
  });

  com_ptr<IDispatch> target = range("B2:D4");
  auto area = com_ptr<IUnknown>::copy_from(target.get()).as<IKNRangeArea>();
  LONG r0 = 0, c0 = 0, r1 = 0, c1 = 0;
  // area gives the first row, first column, last row and last column, here 2, 2, 4, 4 for B2:D4.
  EXPECT_EQ(area->area(&r0, &c0, &r1, &c1), S_OK);
  EXPECT_EQ((std::vector<LONG>{r0, c0, r1, c1}), (std::vector<LONG>{2, 2, 4, 4}));

  for (auto [column, letters] :
       {std::pair{1, "A"}, std::pair{26, "Z"}, std::pair{27, "AA"}, std::pair{256, "IV"},
        std::pair{16384, "XFD"}, std::pair{0, ""}, std::pair{16385, ""}}) {
    // The buffer starts with no terminator, so even a refused column must leave an empty string
    // for the comparison to pass.
    char got[4] = {'?', '?', '?', '?'};
    // Four bytes hold the widest name, XFD, plus its terminator.
    EXPECT_EQ(reader->column_letters(column, got), *letters ? S_OK : E_INVALIDARG) << column;
    EXPECT_STREQ(got, letters);
  }

  EXPECT_TRUE(call(book.get(), id::Close).ok());
  cell_reading c;
  // After Close the read fails with disconnected and leaves the reading as an empty cell.
  EXPECT_EQ(reader->read_cell(2, 2, &c), disconnected);
  EXPECT_EQ(c.kind, cell_reading::empty_cell);
  EXPECT_EQ(reader->used_extent(&rows, &columns), disconnected);
}

}  // namespace
}  // namespace kn::spreadsheet
