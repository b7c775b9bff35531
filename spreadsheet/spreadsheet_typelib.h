// Type library of the spreadsheet stand-in: the workbook, the sheets collection, the worksheet,
// the chart sheet and the range as dual interfaces. The interface identifiers of _Workbook,
// _Worksheet and Range and the dispatch identifiers of their members are the spreadsheet's own
// published values, so that a client written against the spreadsheet (the transfer types'
// adapter) calls these objects unchanged; Sheets, _Chart and the workbook's events have
// identifiers of our own, as nobody queries them by the spreadsheet's.
#pragma once

#include "platform/com/connection.h"
#include "platform/com/dispatch.h"
#include "spreadsheet/save_progress.h"

namespace kn::spreadsheet {

namespace dispid {
inline constexpr DISPID Default = 0;  // `_Default`
inline constexpr DISPID Value = 0x6;
inline constexpr DISPID Name = 0x6E;
inline constexpr DISPID Delete = 0x75;
inline constexpr DISPID Count = 0x76;
inline constexpr DISPID Item = 0xAA;
inline constexpr DISPID Add = 0xB5;
inline constexpr DISPID Range = 0xC5;
inline constexpr DISPID Address = 0xEC;
inline constexpr DISPID Cells = 0xEE;
inline constexpr DISPID Column = 0xF0;
inline constexpr DISPID Row = 0x101;
inline constexpr DISPID Close = 0x115;
inline constexpr DISPID SaveAs = 0x11C;
inline constexpr DISPID Activate = 0x130;
inline constexpr DISPID ActiveSheet = 0x133;
inline constexpr DISPID Sheets = 0x1E5;
inline constexpr DISPID Index = 0x1E6;
inline constexpr DISPID Worksheets = 0x1EE;
inline constexpr DISPID ActiveWorkbook = 0x134;
inline constexpr DISPID Workbooks = 0x23C;
inline constexpr DISPID Open = 0x2AA;
inline constexpr DISPID NewEnum = -4;  // `_NewEnum`
// Events of WorkbookEvents (fixed; never change them).
inline constexpr DISPID SheetRename = 0x10001;
inline constexpr DISPID SheetDelete = 0x10002;
inline constexpr DISPID SheetChange = 0x10003;
inline constexpr DISPID NewSheet = 0x10004;
inline constexpr DISPID SheetActivate = 0x10005;
}  // namespace dispid

// The spreadsheet's constants that the members take.
inline constexpr LONG xlA1 = 1;
inline constexpr LONG xlR1C1 = -4150;
inline constexpr LONG xlWorksheet = -4167;
inline constexpr LONG xlChart = -4109;
inline constexpr LONG xlCSV = 6;
inline constexpr LONG xlOpenXMLWorkbook = 51;
inline constexpr LONG xlCSVUTF8 = 62;
inline constexpr LONG xlRangeValueDefault = 10;

// The application object scripts create by ProgID ("KNSpreadsheet.Application") and its
// Workbooks collection.
inline constexpr CLSID CLSID_KNSpreadsheetApplication =
    kn::make_guid("{69A6FEBB-ED99-4B16-AB35-070DBE1D3FAD}");
inline constexpr GUID LIBID_KNSpreadsheet = kn::make_guid("{48652FB6-12C4-466D-B1A7-83916FB18178}");

struct _Application : IDispatch {
  static constexpr IID iid = kn::make_guid("{000208D5-0000-0000-C000-000000000046}");
  using base = IDispatch;
  virtual HRESULT get_Name(BSTR* RHS) noexcept = 0;
  virtual HRESULT get_Workbooks(IDispatch** RHS) noexcept = 0;
  virtual HRESULT get_ActiveWorkbook(IDispatch** RHS) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct Workbooks : IDispatch {
  static constexpr IID iid = kn::make_guid("{4224FFF4-68BA-4C9E-9AA5-DF62446C78A9}");
  using base = IDispatch;
  virtual HRESULT get_Count(LONG* RHS) noexcept = 0;
  virtual HRESULT get_Item(VARIANT Index, IDispatch** RHS) noexcept = 0;
  virtual HRESULT get__Default(VARIANT Index, IDispatch** RHS) noexcept = 0;
  virtual HRESULT Add(VARIANT Template, IDispatch** RHS) noexcept = 0;
  virtual HRESULT Open(BSTR Filename, IDispatch** RHS) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct _Workbook : IDispatch {
  static constexpr IID iid = kn::make_guid("{000208DA-0000-0000-C000-000000000046}");
  using base = IDispatch;
  virtual HRESULT get_Name(BSTR* RHS) noexcept = 0;
  virtual HRESULT get_ActiveSheet(IDispatch** RHS) noexcept = 0;
  virtual HRESULT get_Sheets(IDispatch** RHS) noexcept = 0;
  virtual HRESULT get_Worksheets(IDispatch** RHS) noexcept = 0;
  virtual HRESULT SaveAs(BSTR Filename, VARIANT FileFormat) noexcept = 0;
  virtual HRESULT Close(VARIANT SaveChanges, VARIANT Filename) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// The workbook's outgoing events, fired after the change, whatever made it (a member of these
// objects, a file read into a sheet, a host program's own edit):
//   SheetChange(Sh, Target)  cells of the worksheet Sh changed: their values, formulas or number
//                            formats; Target is the Range that spans them (one event for a whole
//                            Range.Value put)
//   NewSheet(Sh)             Sh was inserted (SheetActivate follows for the active one)
//   SheetActivate(Sh)        Sh is the active sheet now
//   SheetRename(Sh)          Sh has a new name
//   SheetDelete(Name)        the sheet of that name was deleted (a BSTR: the sheet's object is
//                            disconnected by then); SheetActivate follows when it was active
struct WorkbookEvents : IDispatch {
  static constexpr IID iid = kn::make_guid("{A571877D-AE86-4D62-A378-7C4827A70195}");
  using base = IDispatch;
  // The events as a client learns them from type information: names, dispatch ids, parameters.
  // Only a description: sinks receive the events through their own Invoke.
  static const kn::dispatch_table& events();
};

// The collection behind both `Sheets` (every sheet) and `Worksheets` (only the worksheets).
struct Sheets : IDispatch {
  static constexpr IID iid = kn::make_guid("{9F0240BF-BE6C-4623-937A-D0F3D0961B60}");
  using base = IDispatch;
  virtual HRESULT get_Count(LONG* RHS) noexcept = 0;
  virtual HRESULT get_Item(VARIANT Index, IDispatch** RHS) noexcept = 0;
  virtual HRESULT get__Default(VARIANT Index, IDispatch** RHS) noexcept = 0;
  virtual HRESULT Add(VARIANT Before, VARIANT After, VARIANT Count, VARIANT Type,
                      IDispatch** RHS) noexcept = 0;
  virtual HRESULT get__NewEnum(IUnknown** RHS) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct _Worksheet : IDispatch {
  static constexpr IID iid = kn::make_guid("{000208D8-0000-0000-C000-000000000046}");
  using base = IDispatch;
  virtual HRESULT get_Name(BSTR* RHS) noexcept = 0;
  virtual HRESULT put_Name(BSTR RHS) noexcept = 0;
  virtual HRESULT get_Index(LONG* RHS) noexcept = 0;
  virtual HRESULT Activate() noexcept = 0;
  virtual HRESULT Delete() noexcept = 0;
  virtual HRESULT get_Range(VARIANT Cell1, VARIANT Cell2, IDispatch** RHS) noexcept = 0;
  virtual HRESULT get_Cells(IDispatch** RHS) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// A chart sheet: a sheet without cells. It does not answer for _Worksheet.
struct _Chart : IDispatch {
  static constexpr IID iid = kn::make_guid("{5703E96B-954A-4987-B884-36C86BC8EDE9}");
  using base = IDispatch;
  virtual HRESULT get_Name(BSTR* RHS) noexcept = 0;
  virtual HRESULT put_Name(BSTR RHS) noexcept = 0;
  virtual HRESULT get_Index(LONG* RHS) noexcept = 0;
  virtual HRESULT Activate() noexcept = 0;
  virtual HRESULT Delete() noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

struct Range : IDispatch {
  static constexpr IID iid = kn::make_guid("{00020846-0000-0000-C000-000000000046}");
  using base = IDispatch;
  virtual HRESULT get_Value(VARIANT RangeValueDataType, VARIANT* RHS) noexcept = 0;
  virtual HRESULT put_Value(VARIANT RangeValueDataType, VARIANT RHS) noexcept = 0;
  virtual HRESULT get__Default(VARIANT RowIndex, VARIANT ColumnIndex, VARIANT* RHS) noexcept = 0;
  virtual HRESULT put__Default(VARIANT RowIndex, VARIANT ColumnIndex, VARIANT RHS) noexcept = 0;
  virtual HRESULT get_Item(VARIANT RowIndex, VARIANT ColumnIndex, VARIANT* RHS) noexcept = 0;
  virtual HRESULT put_Item(VARIANT RowIndex, VARIANT ColumnIndex, VARIANT RHS) noexcept = 0;
  virtual HRESULT get_Address(VARIANT RowAbsolute, VARIANT ColumnAbsolute, LONG ReferenceStyle,
                              VARIANT External, VARIANT RelativeTo, BSTR* RHS) noexcept = 0;
  virtual HRESULT get_Count(LONG* RHS) noexcept = 0;
  virtual HRESULT get_Row(LONG* RHS) noexcept = 0;
  virtual HRESULT get_Column(LONG* RHS) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// Our own interfaces for a program that shows a workbook (knsheet): reads that a view makes for
// every cell it paints, without a dispatch call each. Obtained by QueryInterface.

// One cell as a view shows it. The texts are the sheet's own, not copied: valid until the sheet
// changes. All are UTF-8, and null with length 0 when there is none.
struct cell_reading {
  enum content : LONG { empty_cell, number_cell, text_cell, boolean_cell, error_cell };
  content kind = empty_cell;
  double number = 0.0;
  bool boolean = false;
  const char* text = nullptr;  // a text value, or an error's text ("#N/A")
  ULONG text_length = 0;
  const char* formula = nullptr;  // without the leading '='
  ULONG formula_length = 0;
  const char* number_format = nullptr;  // the cell's format code; null for General
  ULONG number_format_length = 0;
};

// A worksheet's cells (from its _Worksheet).
struct IKNCellReader : IUnknown {
  static constexpr IID iid = kn::make_guid("{8C0D5E57-3E9B-4C71-9A1D-6B2F70E4C3A8}");
  using base = IUnknown;
  // The last row and column that hold a cell; both 0 for an empty sheet. The spreadsheet's
  // disconnected error once the sheet left its workbook.
  virtual HRESULT used_extent(LONG* last_row, LONG* last_column) noexcept = 0;
  // The cell at (row, column), 1-based. E_INVALIDARG for a cell outside the sheet, the
  // disconnected error as above; *cell is empty then.
  virtual HRESULT read_cell(LONG row, LONG column, cell_reading* cell) noexcept = 0;
  // The column's letters as the sheet's cell names spell them ("A", "IV", "XFD"), ending in a
  // NUL. E_INVALIDARG (letters empty) for a column outside the sheet.
  virtual HRESULT column_letters(LONG column, char (&letters)[4]) noexcept = 0;
};

// The rectangle a Range covers (from its Range), 1-based and inclusive.
struct IKNRangeArea : IUnknown {
  static constexpr IID iid = kn::make_guid("{3F4A8B21-7C5D-4E06-8B9A-D12E6F0A5B73}");
  using base = IUnknown;
  virtual HRESULT area(LONG* first_row, LONG* first_column, LONG* last_row,
                       LONG* last_column) noexcept = 0;
};

// A host program's own view of the workbook as a document (knsheet's File menu and the
// toolbar's settings kept in the file), for what the spreadsheet's members do not tell. Obtained
// by QueryInterface on the workbook (its _Workbook). Saving goes through _Workbook.SaveAs.
// Every member returns the spreadsheet's disconnected error once the workbook is closed.
struct IKNHostDocument : IUnknown {
  static constexpr IID iid = kn::make_guid("{9B102963-3FC6-4EA5-87FB-A5CE377A0AAE}");
  using base = IUnknown;
  // The file (UTF-8) the workbook was opened from or last saved as; a null BSTR for a new
  // workbook never saved.
  virtual HRESULT file_path(BSTR* path) noexcept = 0;
  // What a save to path (UTF-8) would drop of the file the workbook was opened from: the kinds
  // of content this spreadsheet cannot keep ("merged cells, charts"), while path is that file
  // and they were not yet given up; a null BSTR otherwise. SaveAs refuses such a save.
  virtual HRESULT losses_saving_to(BSTR path, BSTR* kinds) noexcept = 0;
  // Gives those up: the next save over the file may drop them.
  virtual HRESULT accept_losses() noexcept = 0;
  // The bytes the host keeps inside the workbook's file for itself (an .xlsx carries them in a
  // custom XML part); not copied: valid until the next put_host_data. Null with 0 for none.
  virtual HRESULT host_data(const BYTE** bytes, ULONG* length) noexcept = 0;
  virtual HRESULT put_host_data(const BYTE* bytes, ULONG length) noexcept = 0;
  // Why the host's bytes stored in the file it was opened from were not taken ("the stored
  // settings are damaged (not base64)"); a null BSTR when they were, or there were none.
  virtual HRESULT host_data_problem(BSTR* why) noexcept = 0;
  // Saves as SaveAs does, in format (a SaveAs FileFormat number, 0 for by the extension), telling
  // progress (when not null) how it goes. With becomes_its_file VARIANT_FALSE it writes a copy: the
  // workbook keeps its name and file, as when a .csv of one sheet is made of a workbook of
  // several.
  virtual HRESULT save_file(BSTR path, LONG format, VARIANT_BOOL becomes_its_file,
                            save_progress* progress) noexcept = 0;
};

inline const kn::dispatch_table& WorkbookEvents::events() {
  static const kn::dispatch_table table({
      kn::event<IDispatch*>(dispid::SheetRename, "SheetRename", "Sh has a new name", {{"Sh"}}),
      kn::event<BSTR>(dispid::SheetDelete, "SheetDelete",
                      "The sheet of that name was deleted; SheetActivate follows when it was "
                      "the active one",
                      {{"Name"}}),
      kn::event<IDispatch*, IDispatch*>(
          dispid::SheetChange, "SheetChange",
          "Cells of the worksheet Sh changed (values, formulas or number formats); Target is "
          "the Range that spans them",
          {{"Sh"}, {"Target"}}),
      kn::event<IDispatch*>(dispid::NewSheet, "NewSheet",
                            "Sh was inserted; SheetActivate follows for the active one", {{"Sh"}}),
      kn::event<IDispatch*>(dispid::SheetActivate, "SheetActivate", "Sh is the active sheet now",
                            {{"Sh"}}),
  });
  return table;
}

inline const kn::dispatch_table& _Workbook::dispatch() {
  using I = _Workbook;
  static const kn::dispatch_table table({
      kn::propget<&I::get_Name>(dispid::Name, "Name",
                                "The workbook's name: \"BookN\", or the file name it was saved as"),
      kn::propget<&I::get_ActiveSheet>(dispid::ActiveSheet, "ActiveSheet",
                                       "The active sheet: a worksheet or a chart sheet"),
      kn::propget<&I::get_Sheets>(dispid::Sheets, "Sheets", "Every sheet, in tab order"),
      kn::propget<&I::get_Worksheets>(dispid::Worksheets, "Worksheets",
                                      "The worksheets, in tab order"),
      kn::method<&I::SaveAs>(dispid::SaveAs, "SaveAs",
                             "Saves the workbook: FileFormat xlOpenXMLWorkbook (51) writes .xlsx, "
                             "xlCSV (6) or xlCSVUTF8 (62) the active sheet as CSV; omitted, the "
                             "file name's extension decides (.csv, else .xlsx)",
                             {{"Filename"}, {"FileFormat", kn::pf_optional}}),
      kn::method<&I::Close>(dispid::Close, "Close",
                            "Closes the workbook, saving it first when SaveChanges is True (to "
                            "Filename, or where it was last saved); every object of it is then "
                            "disconnected",
                            {{"SaveChanges", kn::pf_optional}, {"Filename", kn::pf_optional}}),
  });
  return table;
}

inline const kn::dispatch_table& _Application::dispatch() {
  using I = _Application;
  static const kn::dispatch_table table({
      kn::propget<&I::get_Name>(dispid::Name, "Name", "The application's name"),
      kn::propget<&I::get_Workbooks>(dispid::Workbooks, "Workbooks",
                                     "The open workbooks of this application object"),
      kn::propget<&I::get_ActiveWorkbook>(dispid::ActiveWorkbook, "ActiveWorkbook",
                                          "The workbook added or opened last that is still open; "
                                          "Nothing when none is"),
  });
  return table;
}

inline const kn::dispatch_table& Workbooks::dispatch() {
  using I = Workbooks;
  static const kn::dispatch_table table({
      kn::propget<&I::get_Count>(dispid::Count, "Count", "Number of open workbooks"),
      kn::propget<&I::get_Item>(dispid::Item, "Item",
                                "An open workbook by 1-based position or by name", {{"Index"}}),
      kn::propget<&I::get__Default>(dispid::Default, "_Default", "Item", {{"Index"}}, true),
      kn::method<&I::Add>(dispid::Add, "Add", "A new workbook of one worksheet, named BookN",
                          {{"Template", kn::pf_optional}, {"RHS", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::Open>(dispid::Open, "Open",
                           "Opens an .xlsx file, or a .csv file (any letter case) as a workbook "
                           "of one worksheet; a save over an opened .xlsx file that holds content "
                           "this spreadsheet cannot keep is refused",
                           {{"Filename"}, {"RHS", kn::pf_out | kn::pf_retval}}),
  });
  return table;
}

inline const kn::dispatch_table& Sheets::dispatch() {
  using I = Sheets;
  static const kn::dispatch_table table({
      kn::propget<&I::get_Count>(dispid::Count, "Count", "Number of sheets in the collection"),
      kn::propget<&I::get_Item>(dispid::Item, "Item",
                                "A sheet by 1-based position or by name (any letter case)",
                                {{"Index"}}),
      kn::propget<&I::get__Default>(dispid::Default, "_Default", "Item", {{"Index"}}, true),
      kn::method<&I::Add>(dispid::Add, "Add",
                          "Inserts new sheets (before the active sheet unless Before or After "
                          "names one), names them SheetN or ChartN, makes the last one active "
                          "and returns it",
                          {{"Before", kn::pf_optional},
                           {"After", kn::pf_optional},
                           {"Count", kn::pf_optional},
                           {"Type", kn::pf_optional},
                           {"RHS", kn::pf_out | kn::pf_retval}}),
      kn::propget<&I::get__NewEnum>(dispid::NewEnum, "_NewEnum", "Enumerates the sheets", {}, true),
  });
  return table;
}

// The members every kind of sheet answers.
template <class I>
std::vector<kn::member_info> sheet_members() {
  return {
      kn::propget<&I::get_Name>(dispid::Name, "Name", "The sheet's name"),
      kn::propput<&I::put_Name>(dispid::Name, "Name", "The sheet's name", {{"RHS"}}),
      kn::propget<&I::get_Index>(dispid::Index, "Index", "1-based position in tab order"),
      kn::method<&I::Activate>(dispid::Activate, "Activate", "Makes the sheet the active one"),
      kn::method<&I::Delete>(dispid::Delete, "Delete", "Removes the sheet from its workbook"),
  };
}

inline const kn::dispatch_table& _Worksheet::dispatch() {
  using I = _Worksheet;
  static const kn::dispatch_table table(
      sheet_members<I>(),
      {
          kn::propget<&I::get_Range>(dispid::Range, "Range",
                                     "The cells a reference names (A1, $B$2, A1:C3, A:C, 2:4), or "
                                     "the rectangle spanning two references or ranges",
                                     {{"Cell1"}, {"Cell2", kn::pf_optional}}),
          kn::propget<&I::get_Cells>(dispid::Cells, "Cells", "Every cell of the sheet"),
      });
  return table;
}

inline const kn::dispatch_table& _Chart::dispatch() {
  static const kn::dispatch_table table(sheet_members<_Chart>(), {});
  return table;
}

inline const kn::dispatch_table& Range::dispatch() {
  using I = Range;
  static const kn::dispatch_table table({
      kn::propget<&I::get_Value>(dispid::Value, "Value",
                                 "The value of a single cell, or a two-dimensional array (rows "
                                 "by columns, lower bounds 1) of the range's values",
                                 {{"RangeValueDataType", kn::pf_optional}}),
      kn::propput<&I::put_Value>(dispid::Value, "Value",
                                 "Sets every cell to a value, or writes an array: dimension 1 "
                                 "down the rows, cut at the range, #N/A where it runs short",
                                 {{"RangeValueDataType", kn::pf_optional}, {"RHS"}}),
      kn::propget<&I::get__Default>(
          dispid::Default, "_Default", "Value, or Item when indexes are given",
          {{"RowIndex", kn::pf_optional}, {"ColumnIndex", kn::pf_optional}}, true),
      kn::propput<&I::put__Default>(
          dispid::Default, "_Default", "Value, or Item when indexes are given",
          {{"RowIndex", kn::pf_optional}, {"ColumnIndex", kn::pf_optional}, {"RHS"}}, true),
      kn::propget<&I::get_Item>(dispid::Item, "Item",
                                "The cell offset from the top-left corner (RowIndex, "
                                "ColumnIndex), or counted across and then down (RowIndex alone)",
                                {{"RowIndex"}, {"ColumnIndex", kn::pf_optional}}),
      kn::propput<&I::put_Item>(dispid::Item, "Item", "Sets the value of the cell Item names",
                                {{"RowIndex"}, {"ColumnIndex", kn::pf_optional}, {"RHS"}}),
      kn::propget<&I::get_Address>(dispid::Address, "Address",
                                   "The range's reference text: absolute unless RowAbsolute or "
                                   "ColumnAbsolute is False, A1 or R1C1 (relative to RelativeTo) "
                                   "style, with workbook and sheet when External is True",
                                   {{"RowAbsolute", kn::pf_optional},
                                    {"ColumnAbsolute", kn::pf_optional},
                                    {"ReferenceStyle", kn::pf_optional, "1"},
                                    {"External", kn::pf_optional},
                                    {"RelativeTo", kn::pf_optional}}),
      kn::propget<&I::get_Count>(dispid::Count, "Count", "Number of cells"),
      kn::propget<&I::get_Row>(dispid::Row, "Row", "Row of the top-left cell"),
      kn::propget<&I::get_Column>(dispid::Column, "Column", "Column of the top-left cell"),
  });
  return table;
}

}  // namespace kn::spreadsheet
