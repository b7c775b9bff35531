/*
 * Converts between automation VARIANTs and cell values in both directions. Incoming arguments
 * first pass through argument_value, which strips one by-reference level. Integer, boolean and
 * text arguments are then coerced with VariantChangeType. Cell values go through
 * cell_from_variant, which hands scalars to cell_from_element. array_values reuses
 * cell_from_element on raw SAFEARRAY storage and keeps the array locked while it lives. Outgoing
 * values come from variant_from_cell, and range_values builds a whole range into a column-major
 * array.
 */
#include "spreadsheet/variant_cells.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "platform/com/invoke.h"
#include "platform/automation/text.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/error.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/worksheet.h"

namespace kn::spreadsheet {
namespace {

// Error values travel as VT_ERROR with this base added to the spreadsheet's error number.
constexpr std::uint32_t error_value_base = 0x800A0000;

[[noreturn]] void throw_coercion_failure(HRESULT hr) {
  // Only overflow keeps its own code; every other coercion failure is reported as a type mismatch.
  if (hr == DISP_E_OVERFLOW) throw sheet_error(DISP_E_OVERFLOW, "Overflow.");
  throw_type_mismatch();
}

// A text put into a cell's value: the number it stands for, if any (see number_in_text).
void set_text_value(std::string text, cell_value& out) {
  if (const auto number = number_in_text(text))
    out.set_number(*number);
  else
    out.set_text(text);
}

variant coerced(const VARIANT& arg, VARTYPE vt) {
  const VARIANT& v = argument_value(arg);
  variant out;
  // The dereferenced value is coerced, so a by-reference argument converts from its target.
  HRESULT hr = VariantChangeType(&out, &v, 0, vt);
  if (FAILED(hr)) throw_coercion_failure(hr);
  return out;
}

// Cells hold values, not objects: arrays of interface pointers have no element size here.
ULONG element_size(VARTYPE vt) {
  return vt == VT_DISPATCH || vt == VT_UNKNOWN ? 0 : element_size_of(vt);
}

// Element types whose storage holds pointers or owned values: reading other storage as one of
// them (or one of them as numbers) would follow garbage.
bool holds_pointers(VARTYPE vt) {
  return vt == VT_BSTR || vt == VT_VARIANT || vt == VT_DISPATCH || vt == VT_UNKNOWN ||
         vt == VT_DECIMAL;
}

template <class T>
T load(const void* p) {
  T v;
  // memcpy reads the element without relying on alignment, and storage may be declared as another
  // type of the same size.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One stored element of type vt at p.
void cell_from_element(const void* p, VARTYPE vt, cell_value& out) {
  switch (vt) {
    case VT_R8:
      out.set_number(load<double>(p));
      return;
    case VT_R4:
      out.set_number(load<float>(p));
      return;
    case VT_I1:
      out.set_number(load<signed char>(p));
      return;
    case VT_UI1:
      out.set_number(load<unsigned char>(p));
      return;
    case VT_I2:
      out.set_number(load<std::int16_t>(p));
      return;
    case VT_UI2:
      out.set_number(load<std::uint16_t>(p));
      return;
    case VT_I4:
    case VT_INT:
      out.set_number(load<std::int32_t>(p));
      return;
    case VT_UI4:
    case VT_UINT:
      out.set_number(load<std::uint32_t>(p));
      return;
    case VT_I8:
      out.set_number(static_cast<double>(load<std::int64_t>(p)));
      return;
    case VT_UI8:
      out.set_number(static_cast<double>(load<std::uint64_t>(p)));
      return;
    case VT_CY:
      // Currency is a 64-bit integer scaled by 10000: a stored 12345 becomes 1.2345.
      out.set_number(static_cast<double>(load<std::int64_t>(p)) / 10000.0);
      return;
    case VT_DATE:
      out.set_number(load<double>(p));
      return;
    case VT_BOOL:
      out.set_boolean(load<VARIANT_BOOL>(p) != VARIANT_FALSE);
      return;
    case VT_BSTR:
      set_text_value(utf8_of(load<BSTR>(p)), out);
      return;
    case VT_ERROR: {
      const auto scode = static_cast<std::uint32_t>(load<SCODE>(p));
      std::optional<cell_error> e;
      // Only codes 0x800A0000 to 0x800AFFFF carry an error number; e.g. 0x800A07FA yields 2042.
      // The lower bound is checked first, so the unsigned subtraction never wraps.
      if (scode >= error_value_base && scode - error_value_base <= 0xFFFF)
        e = cell_error_from_number(scode - error_value_base);
      if (!e) throw_type_mismatch();
      out.set_error(*e);
      return;
    }
    case VT_DECIMAL: {
      // The DECIMAL is wrapped in a temporary VARIANT so VariantChangeType can convert it; neither
      // DECIMAL nor VT_R8 owns memory, so neither variant needs clearing.
      VARIANT d;
      VariantInit(&d);
      d.decVal = load<DECIMAL>(p);
      d.vt = VT_DECIMAL;
      VARIANT n;
      VariantInit(&n);
      HRESULT hr = VariantChangeType(&n, &d, 0, VT_R8);
      if (FAILED(hr)) throw_coercion_failure(hr);
      out.set_number(n.dblVal);
      return;
    }
    case VT_VARIANT:
      // An element of a VT_VARIANT array takes the full variant path, so references, objects and
      // arrays inside it are followed or refused there.
      cell_from_variant(*static_cast<const VARIANT*>(p), out);
      return;
    default:
      throw_type_mismatch();
  }
}

}  // namespace

std::string utf8_of(BSTR text) {
  // SysStringLen counts embedded NULs, and a null BSTR becomes the empty text.
  return to_utf8(std::u16string_view(text ? text : u"", SysStringLen(text)));
}

void throw_type_mismatch() {
  throw sheet_error(DISP_E_TYPEMISMATCH, "Type mismatch.");
}

const VARIANT& argument_value(const VARIANT& arg) {
  const VARIANT* v = &arg;
  // Automation passes a variable by one reference; a reference to a reference is refused.
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    v = v->pvarVal;
    if (!v || v->vt == (VT_BYREF | VT_VARIANT)) throw_type_mismatch();
  }
  return *v;
}

bool is_missing(const VARIANT& arg) {
  const VARIANT* v = &arg;
  // Unlike argument_value this never throws; a null reference simply counts as not missing.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  return v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND;
}

std::int64_t integer_argument(const VARIANT& arg) {
  return coerced(arg, VT_I8).llVal;
}

bool boolean_argument(const VARIANT& arg) {
  return coerced(arg, VT_BOOL).boolVal != VARIANT_FALSE;
}

std::string text_argument(const VARIANT& arg) {
  return utf8_of(coerced(arg, VT_BSTR).bstrVal);
}

variant default_value(IUnknown* object) {
  if (!object) throw_type_mismatch();
  com_ptr<IDispatch> d;
  if (FAILED(object->QueryInterface(IDispatch::iid, d.put_void())) || !d) throw_type_mismatch();
  call_outcome o = try_invoke(d.get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {});
  // DISP_E_EXCEPTION means the object raised its own error, so its code and description pass on
  // unchanged.
  if (o.hr == DISP_E_EXCEPTION) throw sheet_error(o.code, std::move(o.description));
  if (FAILED(o.hr)) throw_type_mismatch();
  return std::move(o.value);
}

void cell_from_variant(const VARIANT& value, cell_value& out) {
  const VARIANT& v = argument_value(value);
  // Arrays are refused before the byref branch because VT_ARRAY can combine with VT_BYREF.
  if (v.vt & VT_ARRAY) throw_type_mismatch();
  if (v.vt & VT_BYREF) {
    variant copy;
    // VariantCopyInd copies the referenced value, dropping the reference; a result that is still a
    // reference or an array is refused, so the recursion goes one level only.
    if (FAILED(VariantCopyInd(&copy, &v)) || (copy.vt & (VT_BYREF | VT_ARRAY)))
      throw_type_mismatch();
    cell_from_variant(copy, out);
    return;
  }
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      out.clear();
      return;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      // One level only: an object whose default value is again an object is refused.
      variant inner = default_value(v.punkVal);
      if (inner.vt == VT_DISPATCH || inner.vt == VT_UNKNOWN || (inner.vt & VT_ARRAY))
        throw_type_mismatch();
      cell_from_variant(inner, out);
      return;
    }
    case VT_DECIMAL:
      cell_from_element(&v.decVal, VT_DECIMAL, out);
      return;
    case VT_BSTR:
      set_text_value(utf8_of(v.bstrVal), out);
      return;
    default:
      // A bare VT_VARIANT and any type with no element size are refused. Other scalars are read
      // from llVal, since every VARIANT union member starts at the same address.
      if (element_size(v.vt) == 0 || v.vt == VT_VARIANT) throw_type_mismatch();
      cell_from_element(&v.llVal, v.vt, out);
      return;
  }
}

variant variant_from_cell(const cell_value& value) {
  switch (value.type()) {
    case cell_type::number:
      return variant(value.number());
    case cell_type::text:
      return variant(value.text());
    case cell_type::boolean:
      return variant(value.boolean());
    case cell_type::error:
      // The reverse of the VT_ERROR mapping: error number 2042 goes out as 0x800A07FA.
      return variant::error(
          static_cast<SCODE>(error_value_base + static_cast<std::uint32_t>(value.error())));
    case cell_type::empty:
      break;
  }
  return variant();
}

array_values::array_values(SAFEARRAY* array, VARTYPE element_type)
    : array_(array), type_(element_type), dims_(0) {
  if (!array) throw_type_mismatch();
  const ULONG size = element_size(type_);
  // The array's element size must equal the declared type's size, so fetch steps by whole elements
  // of that type.
  if (size == 0 || SafeArrayGetElemsize(array) != size) throw_type_mismatch();
  VARTYPE own = VT_EMPTY;
  if (SUCCEEDED(SafeArrayGetVartype(array, &own))) {
    // Differing types are accepted only when neither holds pointers; e.g. VT_I4 storage declared
    // as VT_R4 is read as floats. Without a recorded type, pointer types are refused.
    if (own != type_ && (holds_pointers(own) || holds_pointers(type_))) throw_type_mismatch();
  } else if (holds_pointers(type_)) {
    throw_type_mismatch();
  }
  dims_ = static_cast<int>(SafeArrayGetDim(array));
  // Other dimension counts leave rows_ 0 and columns_ 1 for callers to judge by dimensions().
  if (dims_ == 1 || dims_ == 2) {
    auto count = [&](UINT dim) {
      LONG lower = 0, upper = 0;
      if (FAILED(SafeArrayGetLBound(array, dim, &lower)) ||
          FAILED(SafeArrayGetUBound(array, dim, &upper)))
        throw_type_mismatch();
      // Bounds are widened to 64 bits before subtracting; bounds 1 to 3 give 3, and an upper bound
      // below the lower gives 0.
      return std::max<std::int64_t>(0, std::int64_t{upper} - lower + 1);
    };
    rows_ = count(1);
    if (dims_ == 2) columns_ = count(2);
    if (rows_ > 0 && columns_ > 0 && !array->pvData) throw_type_mismatch();
  }
  // The lock keeps pvData in place until the destructor unlocks. A throw before this point leaves
  // no lock, and then the destructor does not run.
  if (FAILED(SafeArrayLock(array))) throw_type_mismatch();
}

array_values::~array_values() {
  SafeArrayUnlock(array_);
}

std::int64_t array_values::extent(int dimension) const {
  return dimension == 1 ? rows_ : columns_;
}

void array_values::fetch(std::int64_t i, std::int64_t j, cell_value& out) const {
  // Column-major: with 3 rows, i = 1 and j = 2 select element 1 + 2 × 3 = 7.
  const std::int64_t index = i + j * rows_;
  const auto* base = static_cast<const unsigned char*>(array_->pvData);
  cell_from_element(base + static_cast<std::size_t>(index) * array_->cbElements, type_, out);
}

variant range_values(const range& cells) {
  const range_ref& where = cells.where();
  // A single cell yields its scalar value, not a 1-by-1 array.
  if (cells.count() == 1) return variant_from_cell(cells.value());
  if (cells.count() > max_cells_at_once) throw_too_many_cells();
  const worksheet& sheet = cells.sheet();
  // Each bound is a count with lower bound 1; dimension 1 is rows and dimension 2 columns.
  const SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(where.rows()), 1},
                                    {static_cast<ULONG>(where.columns()), 1}};
  safearray out(SafeArrayCreate(VT_VARIANT, 2, bounds));
  if (!out) throw std::bad_alloc();
  auto* items = static_cast<VARIANT*>(out.get()->pvData);
  std::size_t k = 0;
  cell_value value;
  for (int c = where.first_column; c <= where.last_column; ++c) {
    // Rows vary fastest, matching memory order. k advances in the loop header, so an empty cell
    // that continues still moves on and leaves its slot empty.
    for (int r = where.first_row; r <= where.last_row; ++r, ++k) {
      const cell_view v = sheet.view({r, c});
      switch (v.type) {
        case cell_type::empty:
          continue;
        case cell_type::number:
          value.set_number(v.number);
          break;
        case cell_type::text:
          value.set_text(v.text);
          break;
        case cell_type::boolean:
          value.set_boolean(v.boolean);
          break;
        case cell_type::error:
          value.set_error(v.error);
          break;
      }
      variant_from_cell(value).detach(&items[k]);
    }
  }
  variant result;
  result.vt = static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT);
  // Ownership of the array moves from the safearray guard to the returned variant.
  result.parray = out.detach();
  return result;
}

}  // namespace kn::spreadsheet
