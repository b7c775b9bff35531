// The spreadsheet's published automation model as the spreadsheet adapter calls it: the interface
// identifiers it queries and the dispatch identifiers of the members it invokes late-bound. These
// are the spreadsheet's own values; a stand-in spreadsheet answers the same ones.
#pragma once

#include "platform/automation/guid.h"
#include "platform/automation/types.h"

namespace excel {
inline constexpr IID IID__Workbook = kn::make_guid("{000208DA-0000-0000-C000-000000000046}");
inline constexpr IID IID__Worksheet = kn::make_guid("{000208D8-0000-0000-C000-000000000046}");
inline constexpr IID IID_Range = kn::make_guid("{00020846-0000-0000-C000-000000000046}");

namespace dispid {
// _Workbook
inline constexpr DISPID Worksheets = 0x1EE;   // property get: the sheets collection
inline constexpr DISPID ActiveSheet = 0x133;  // property get
// sheets collection
inline constexpr DISPID Item = 0xAA;  // property get (Index); also Range.Item get and put
inline constexpr DISPID Add = 0xB5;   // method (Before, After, Count, Type)
// _Worksheet
inline constexpr DISPID Range = 0xC5;  // property get (Cell1, Cell2)
inline constexpr DISPID Cells = 0xEE;  // property get
inline constexpr DISPID Name = 0x6E;   // property get
// Range
inline constexpr DISPID Address = 0xEC;  // property get (RowAbsolute, ColumnAbsolute,
                                         // ReferenceStyle, External, RelativeTo)
inline constexpr DISPID Count = 0x76;
inline constexpr DISPID Row = 0x101;
inline constexpr DISPID Column = 0xF0;
inline constexpr DISPID Value = 0x6;  // property put
}  // namespace dispid

// ReferenceStyle of Address: A1 notation.
inline constexpr LONG xlA1 = 1;
}  // namespace excel
