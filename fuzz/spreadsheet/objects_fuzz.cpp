// The spreadsheet's automation objects driven late-bound by a byte program: cell names, indexes,
// values and arrays of every element type and shape, sheets added, activated, renamed and
// deleted, and the workbook closed. Any outcome but a crash, a leak or a hang is fine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/invoke.h"
#include "platform/automation/safearray.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error.h"
#include "spreadsheet/knspreadsheet.h"
#include "spreadsheet/spreadsheet_typelib.h"

using namespace kn::spreadsheet;

namespace {

// Reads the fuzz input as a byte program. Past the end, every byte read gives zero and text stops
// early, so a program can always run to completion.
class program {
 public:
  program(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool more() const { return p_ < end_; }
  std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // Combines two bytes into one signed 16-bit value, so row and column numbers can be negative.
  std::int16_t int16() { return static_cast<std::int16_t>(byte() | (byte() << 8)); }
  std::string text() {
    std::string s;
    // The length byte modulo 12 caps the text at eleven characters. The text stops sooner if the
    // input runs out.
    for (int n = byte() % 12; n > 0 && more(); --n) s += static_cast<char>(byte());
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Copies the arguments into plain VARIANTs lent to the call. Only the returned value is kept, and
// the call's outcome is not examined here.
kn::variant invoke(IDispatch* object, DISPID id, WORD flags, std::vector<kn::variant> args) {
  std::vector<VARIANT> lent(args.begin(), args.end());
  return std::move(kn::try_invoke(object, id, flags, lent).value);
}

// Gives null unless the result holds a non-null dispatch pointer. Callers therefore skip steps
// whose object lookup failed.
kn::com_ptr<IDispatch> object_in(const kn::variant& v) {
  if (v.vt != VT_DISPATCH || !v.pdispVal) return nullptr;
  return kn::com_ptr<IDispatch>::copy_from(v.pdispVal);
}

const VARTYPE scalar_types[] = {VT_EMPTY, VT_NULL, VT_I2,    VT_I4,   VT_R4,   VT_R8,     VT_CY,
                                VT_DATE,  VT_BSTR, VT_ERROR, VT_BOOL, VT_I1,   VT_UI1,    VT_UI2,
                                VT_UI4,   VT_I8,   VT_UI8,   VT_INT,  VT_UINT, VT_DECIMAL};
// Unlike the scalar list, this one also has VT_VARIANT and VT_DISPATCH, so it can build arrays of
// variants and of object pointers.
const VARTYPE element_types[] = {
    VT_I2, VT_I4,  VT_R4,  VT_R8,  VT_CY, VT_DATE, VT_BSTR, VT_ERROR, VT_BOOL,    VT_VARIANT,
    VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8,  VT_INT,  VT_UINT,  VT_DECIMAL, VT_DISPATCH};

// Builds one scalar of a chosen type. A string takes its text from the program, and empty and null
// carry no value.
kn::variant scalar(program& in) {
  const VARTYPE vt = scalar_types[in.byte() % std::size(scalar_types)];
  if (vt == VT_BSTR) return kn::variant(in.text());
  kn::variant v;
  v.vt = vt;
  if (vt == VT_DECIMAL) {
    // The scale runs from 0 to 29 and the sign is either 0 or 0x80. A 16-bit value, sign-extended,
    // is shifted left by up to 47 bits: -1 shifted by 4 fills every bit but the low four.
    v.decVal.scale = in.byte() % 30;
    v.decVal.sign = in.byte() & 0x80;
    v.decVal.Lo64 = static_cast<std::uint64_t>(in.int16()) << (in.byte() % 48);
  } else if (vt != VT_EMPTY && vt != VT_NULL) {
    // Eight raw bytes go over the value union, so narrower types take only the low-addressed part.
    for (int k = 0; k < 8; ++k) reinterpret_cast<std::uint8_t*>(&v.llVal)[k] = in.byte();
  }
  return v;
}

kn::variant array(program& in) {
  // Builds one to three dimensions, each with 0 to 5 elements and a lower bound from -128 to 127.
  // A 2 by 3 array has 6 elements, and any zero-length dimension gives none.
  const UINT dims = 1 + in.byte() % 3;
  SAFEARRAYBOUND bounds[3];
  for (UINT d = 0; d < dims; ++d)
    bounds[d] = {static_cast<ULONG>(in.byte() % 6), static_cast<std::int8_t>(in.byte())};
  const VARTYPE vt = element_types[in.byte() % std::size(element_types)];
  kn::safearray a(SafeArrayCreate(vt, dims, bounds));
  // If SafeArrayCreate fails, the result is an empty variant.
  if (!a) return {};
  ULONG count = 1;
  for (UINT d = 0; d < dims; ++d) count *= bounds[d].cElements;
  auto* bytes = static_cast<std::uint8_t*>(a.get()->pvData);
  for (ULONG i = 0; i < count; ++i) {
    // Elements are laid out one after another, cbElements bytes apart.
    void* element = bytes + static_cast<std::size_t>(i) * a.get()->cbElements;
    if (vt == VT_BSTR) {
      *static_cast<BSTR*>(element) = kn::bstr(in.text()).detach();
    } else if (vt == VT_VARIANT) {
      scalar(in).detach(static_cast<VARIANT*>(element));
    } else if (vt != VT_DISPATCH && vt != VT_DECIMAL) {
      // Dispatch and decimal elements are left as SafeArrayCreate made them. Every other type is
      // filled byte by byte.
      for (ULONG k = 0; k < a.get()->cbElements; ++k)
        static_cast<std::uint8_t*>(element)[k] = in.byte();
    }
  }
  kn::variant v;
  // Now and then the declared element type differs from the array's own (which still decides how
  // the array is freed).
  const VARTYPE declared =
      in.byte() % 8 == 0 ? element_types[in.byte() % std::size(element_types)] : vt;
  v.vt = static_cast<VARTYPE>(VT_ARRAY | declared);
  v.parray = a.detach();
  return v;
}

// Small ranges only: filling whole columns would make a slow input, not a finding.
bool small(IDispatch* range) {
  // A result that is not VT_I4 also counts as not small, so the step that needs it is skipped.
  kn::variant n = invoke(range, dispid::Count, DISPATCH_PROPERTYGET, {});
  return n.vt == VT_I4 && n.lVal <= 4096;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  program in(data, size);
  kn::com_ptr<IDispatch> book;
  // The workbook starts with one to three sheets.
  if (FAILED(create_workbook(1 + in.byte() % 3, book.put()))) return 0;
  kn::com_ptr<IDispatch> range;
  // At most 64 steps run, however long the input.
  for (int steps = 0; in.more() && steps < 64; ++steps) {
    // The active sheet and the sheet list are fetched again at every step, because the previous
    // step may have added, deleted or activated a sheet, or closed the book.
    kn::com_ptr<IDispatch> sheet =
        object_in(invoke(book.get(), dispid::ActiveSheet, DISPATCH_PROPERTYGET, {}));
    kn::com_ptr<IDispatch> sheets =
        object_in(invoke(book.get(), dispid::Sheets, DISPATCH_PROPERTYGET, {}));
    switch (in.byte() % 12) {
      case 0:
        if (sheet)
          if (auto r = object_in(invoke(sheet.get(), dispid::Range, DISPATCH_PROPERTYGET,
                                        {kn::variant(in.text()), kn::variant::missing()})))
            range = r;
        break;
      case 1:
        if (range)
          if (auto r = object_in(
                  invoke(range.get(), dispid::Item, DISPATCH_PROPERTYGET,
                         {kn::variant(LONG{in.int16()}),
                          in.byte() & 1 ? kn::variant::missing() : kn::variant(LONG{in.int16()})})))
            range = r;
        break;
      case 2:
        if (range && small(range.get()))
          invoke(range.get(), dispid::Value, DISPATCH_PROPERTYPUT, {scalar(in)});
        break;
      case 3:
        if (range && small(range.get()))
          invoke(range.get(), dispid::Value, DISPATCH_PROPERTYPUT, {array(in)});
        break;
      case 4:
        if (range && small(range.get()))
          invoke(range.get(), dispid::Value, DISPATCH_PROPERTYGET, {});
        break;
      case 5:
        if (range)
          invoke(range.get(), dispid::Address, DISPATCH_PROPERTYGET,
                 {scalar(in), scalar(in), kn::variant(LONG{in.int16()}), scalar(in),
                  in.byte() & 1 ? kn::variant(range.get()) : scalar(in)});
        break;
      case 6:
        if (sheets)
          invoke(sheets.get(), dispid::Add, DISPATCH_METHOD,
                 {kn::variant::missing(), in.byte() & 1 ? kn::variant(sheet.get()) : scalar(in),
                  kn::variant(LONG{in.byte() % 4}),
                  kn::variant(LONG{in.byte() & 1 ? xlChart : xlWorksheet})});
        break;
      case 7:
        if (sheet) invoke(sheet.get(), dispid::Delete, DISPATCH_METHOD, {});
        break;
      case 8:
        if (sheets)
          if (auto s = object_in(invoke(sheets.get(), dispid::Item, DISPATCH_PROPERTYGET,
                                        {in.byte() & 1 ? kn::variant(in.text()) : scalar(in)})))
            invoke(s.get(), dispid::Activate, DISPATCH_METHOD, {});
        break;
      case 9:
        if (sheet)
          invoke(sheet.get(), dispid::Name, DISPATCH_PROPERTYPUT, {kn::variant(in.text())});
        break;
      case 10:
        if (range && small(range.get()))
          invoke(range.get(), dispid::Item, DISPATCH_PROPERTYPUT,
                 {kn::variant(LONG{in.int16()}), kn::variant::missing(), scalar(in)});
        break;
      case 11:
        // Closes the book only when the byte is a multiple of 16. Any later steps still run
        // against the closed book.
        if (in.byte() % 16 == 0) invoke(book.get(), dispid::Close, DISPATCH_METHOD, {});
        break;
    }
  }
  return 0;
}
