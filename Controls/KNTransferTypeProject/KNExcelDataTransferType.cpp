/*
 * Adapts a spreadsheet workbook, given through put_ApplicationAPIModel, to the grid data transfer
 * interface. It answers the viewer type and viewer control queries, and it turns row and column
 * pairs into A1 names, or names back into pairs, on the first worksheet. It also writes data into
 * the active sheet or a new one. PutDataRaw names the first cell, then writes a scalar into that
 * cell or an array down one column from it. A one-dimensional array first gets a rows-by-1 view,
 * and element types the sheet does not take as stored are converted to 32-bit integers or decimal
 * text. Methods that reach the workbook fail while workbook_ is unset.
 */
#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Controls/KNTransferTypeProject/excel_model.h"
#include "Controls/KNTransferTypeProject/transfer_error.h"
#include "Controls/KNTransferTypeProject/transfer_values.h"
#include "platform/automation/array_data.h"
#include "platform/com/invoke.h"

namespace kn::transfer {
namespace {
// Prefix of every PutDataRaw error text; the name of the failing call is appended to it.
constexpr std::string_view put_data_raw = "CKNExcelDataTransferType::PutDataRaw failed in ";

// The one viewer type this adapter offers: the raw-data view interface.
std::u16string viewer_type() {
  // get_ApplicationViewerTypes lists this text, and get_ApplicationViewerCtrlName compares its
  // argument with it.
  return kn::guid_to_u16string(IKNTransferRawDataType::iid);
}

// Used on the range's Count, Row and Column, which may come back as other numeric types. A failed
// conversion goes to kn::check and never yields a value.
LONG to_long(const VARIANT& v) {
  kn::variant n;
  kn::check(VariantChangeType(&n, &v, 0, VT_I4));
  return n.lVal;
}

// How an array's elements reach the sheet.
enum class conversion { none, to_i4, to_text, refused };

// Types the sheet takes as stored pass unchanged. Signed and unsigned bytes, unsigned 16-bit
// values and VT_INT widen to VT_I4 without loss. 32-bit unsigned and 64-bit types, which VT_I4
// cannot always hold, go as decimal text, and every other type is refused.
conversion conversion_of(VARTYPE element) {
  switch (element) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_VARIANT:
      return conversion::none;
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_INT:
      return conversion::to_i4;
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
      return conversion::to_text;
    default:
      return conversion::refused;
  }
}

// The cbElements the array must show for the declared type. Refused types give 0, but
// conversion_of rejects them first.
ULONG element_size(VARTYPE element) {
  switch (element) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
      return 2;
    case VT_I4:
    case VT_R4:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
      return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// The array must hold elements of the type the VARIANT declares: reading them as another type
// could take numbers for string pointers.
bool elements_match(SAFEARRAY* a, VARTYPE declared) {
  if (SafeArrayGetElemsize(a) != element_size(declared)) return false;
  VARTYPE own = VT_EMPTY;
  // When the array records its element type, that type must equal the declared one. Otherwise only
  // the size is known, and it cannot tell strings or VARIANTs from numbers of the same width, so
  // those two declared types are refused.
  if (SUCCEEDED(SafeArrayGetVartype(a, &own))) return own == declared;
  return declared != VT_BSTR && declared != VT_VARIANT;
}

template <class T>
void widen(const void* from, LONG* to, ULONG n) {
  // Each element is converted to LONG by plain assignment, so the element type T decides whether
  // the sign is kept.
  const T* source = static_cast<const T*>(from);
  for (ULONG i = 0; i < n; ++i) to[i] = source[i];
}

// VT_I1 keeps its sign; VT_UI1 and VT_UI2 are zero-extended; VT_INT is already 32 bits.
void widen(const void* from, LONG* to, ULONG n, VARTYPE element) {
  switch (element) {
    case VT_I1:
      return widen<signed char>(from, to, n);
    case VT_UI1:
      return widen<unsigned char>(from, to, n);
    case VT_UI2:
      return widen<std::uint16_t>(from, to, n);
    default:
      return widen<std::int32_t>(from, to, n);
  }
}

// 24 characters hold any 64-bit value (20 digits, or 19 and a sign). The digits are ASCII, so
// casting each character gives the UTF-16 text; VT_UI4 4294967295 becomes "4294967295", which
// VT_I4 could not hold.
BSTR decimal_text(const void* data, std::size_t i, VARTYPE element) {
  char digits[24];
  std::to_chars_result r{};
  switch (element) {
    case VT_I8:
      r = std::to_chars(digits, digits + sizeof digits, static_cast<const std::int64_t*>(data)[i]);
      break;
    case VT_UI8:
      r = std::to_chars(digits, digits + sizeof digits, static_cast<const std::uint64_t*>(data)[i]);
      break;
    default:  // VT_UI4, VT_UINT
      r = std::to_chars(digits, digits + sizeof digits, static_cast<const std::uint32_t*>(data)[i]);
      break;
  }
  OLECHAR wide[24];
  const auto n = static_cast<UINT>(r.ptr - digits);
  for (UINT k = 0; k < n; ++k) wide[k] = static_cast<OLECHAR>(digits[k]);
  BSTR s = SysAllocStringLen(wide, n);
  // A throw here, partway through filling a column, leaves the strings made so far to
  // converted_column's destructor.
  if (!s) throw std::bad_alloc();
  return s;
}

// The source array's data, accessed while the cells are written.
kn::array_data source_data(SAFEARRAY* a) {
  // The source's data stays accessed until step 9 releases it, so the pointers taken in step 6
  // remain valid through the write.
  auto data = kn::array_data::try_access(a);
  if (!data)
    throw kn::hresult_error(
        E_FAIL, failed_in(std::string(put_data_raw) + "SafeArrayAccessData", path_excel));
  return data;
}

// A new rows x 1 array with lower bounds 1 over storage of its own: filled without being zeroed
// first, and let go without a pass over elements that hold nothing to release.
class converted_column {
 public:
  converted_column(VARTYPE element, ULONG rows) : rows_(rows) {
    if (element == VT_BSTR) {
      // BSTR slots start null, so the destructor can free every slot even when filling stopped
      // early; SysFreeString ignores null. The LONG buffer is not zeroed because widen writes
      // every row.
      strings_.reset(new BSTR[rows]());
    } else {
      numbers_.reset(new LONG[rows]);
    }
    // Only a descriptor is allocated here: pvData is pointed at the buffers above, and FADF_STATIC
    // marks that data as not the array's own.
    if (FAILED(SafeArrayAllocDescriptorEx(element, 2, &array_))) throw std::bad_alloc();
    // rgsabound is stored in reverse. Index 1 is the first dimension, rows long from 1; index 0 is
    // the second, one column from 1.
    array_->rgsabound[1] = {rows, 1};
    array_->rgsabound[0] = {1, 1};
    array_->fFeatures |= FADF_STATIC;
    array_->pvData = strings_ ? static_cast<void*>(strings_.get()) : numbers_.get();
  }
  ~converted_column() {
    // Frees each string before the descriptor; the buffers themselves go with the unique_ptrs
    // afterwards.
    if (strings_)
      for (ULONG i = 0; i < rows_; ++i) SysFreeString(strings_[i]);
    if (array_) SafeArrayDestroyDescriptor(array_);
  }
  converted_column(const converted_column&) = delete;
  converted_column& operator=(const converted_column&) = delete;

  SAFEARRAY* get() const noexcept { return array_; }
  LONG* numbers() const noexcept { return numbers_.get(); }
  BSTR* strings() const noexcept { return strings_.get(); }

 private:
  ULONG rows_;
  std::unique_ptr<LONG[]> numbers_;
  std::unique_ptr<BSTR[]> strings_;
  SAFEARRAY* array_ = nullptr;
};
}  // namespace

HRESULT CKNExcelDataTransferType::InterfaceSupportsErrorInfo(REFIID riid) noexcept {
  // S_OK for each interface kn::answers accepts for the grid transfer interface, except IDispatch
  // and IUnknown.
  return kn::answers<IKNGridApplicationDataTransferType>(riid) && riid != IDispatch::iid &&
                 riid != IUnknown::iid
             ? S_OK
             : S_FALSE;
}

HRESULT CKNExcelDataTransferType::get_ApplicationAPIModel(IDispatch** pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!workbook_) return bare_failure(E_FAIL);
  return workbook_->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(pVal));
}

HRESULT CKNExcelDataTransferType::put_ApplicationAPIModel(IDispatch* newVal) noexcept {
  // The old workbook is dropped first. A null argument, or an object that is not a workbook,
  // leaves none set, and later calls fail until a workbook is set.
  workbook_.reset();
  if (!newVal) return E_POINTER;
  kn::com_ptr<IDispatch> book;
  HRESULT hr = newVal->QueryInterface(excel::IID__Workbook, book.put_void());
  if (FAILED(hr)) return bare_failure(hr);
  workbook_ = std::move(book);
  return hr;
}

HRESULT CKNExcelDataTransferType::get_ApplicationAPIModelInterface(BSTR* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return kn::guard(src(), [&] {
    *pVal = kn::bstr(kn::guid_to_u16string(excel::IID__Workbook)).detach();
    return S_OK;
  });
}

HRESULT CKNExcelDataTransferType::get_ApplicationViewerCtrlName(BSTR ApplicationViewerType,
                                                                BSTR* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return kn::guard(src(), [&] {
    // Any other viewer type leaves *pVal null and still returns S_OK.
    if (kn::bstr(ApplicationViewerType).view() == viewer_type())
      *pVal = kn::bstr(kn::guid_to_u16string(CLSID_KNGridTransferView)).detach();
    return S_OK;
  });
}

HRESULT CKNExcelDataTransferType::get_ApplicationViewerTypes(SAFEARRAY** pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return kn::guard(src(), [&] {
    constexpr std::string_view where =
        "CKNExcelDataTransferType::get_ApplicationViewerTypes failed in ";
    kn::safearray a(SafeArrayCreateVector(VT_BSTR, 0, 1));
    if (!a)
      throw kn::hresult_error(E_FAIL,
                              failed_in(std::string(where) + "SafeArrayCreate", path_excel));
    auto data = kn::array_data::try_access(a.get());
    if (!data)
      throw kn::hresult_error(E_FAIL,
                              failed_in(std::string(where) + "SafeArrayAccessData", path_excel));
    data.as<BSTR>()[0] = SysAllocString(viewer_type().c_str());
    // The array's data is released before the array is handed out through *pVal; the string is
    // part of the array from then on.
    if (FAILED(data.release()))
      throw kn::hresult_error(E_FAIL,
                              failed_in(std::string(where) + "SafeArrayUnaccessData", path_excel));
    *pVal = a.detach();
    return S_OK;
  });
}

kn::com_ptr<IDispatch> CKNExcelDataTransferType::first_worksheet() const {
  // Worksheets.Item(1) is the workbook's first worksheet, whichever sheet is active. A sheet
  // without the worksheet interface throws E_NOINTERFACE.
  auto sheets = object_of(kn::get(workbook_.get(), excel::dispid::Worksheets));
  auto sheet = object_of(kn::get(sheets.get(), excel::dispid::Item, LONG{1}));
  auto worksheet = query_dispatch(sheet.get(), excel::IID__Worksheet);
  if (!worksheet) throw kn::hresult_error(E_NOINTERFACE);
  return worksheet;
}

bool CKNExcelDataTransferType::RowColToCellName(LONG row, LONG column,
                                                kn::bstr& name) const noexcept {
  // The workbook's grid is larger than the adapter's; cells past the adapter's are refused as
  // the older spreadsheet refused them.
  if (row > max_rows || column > max_columns) return false;
  // Cells.Item(row, column).Address with both absolute flags off and A1 style gives a relative
  // name: row 3, column 2 gives "B3". Any failure on the way is caught and gives false.
  try {
    auto sheet = first_worksheet();
    auto cells = object_of(kn::get(sheet.get(), excel::dispid::Cells));
    kn::variant cell = kn::get(cells.get(), excel::dispid::Item, LONG{row}, LONG{column});
    const VARIANT* v = value_of_arg(&cell);
    // Item may answer with a dispatch or unknown pointer; anything else, or a null pointer, counts
    // as no cell.
    if (!v || (v->vt != VT_DISPATCH && v->vt != VT_UNKNOWN) || !v->punkVal) return false;
    auto range = query_dispatch(v->punkVal, excel::IID_Range);
    if (!range) return false;
    kn::variant address =
        kn::get(range.get(), excel::dispid::Address, SHORT{0}, SHORT{0}, LONG{excel::xlA1},
                kn::variant::missing(), kn::variant::missing());
    address.change_type(VT_BSTR);
    name = kn::bstr(address.bstrVal);
    return true;
  } catch (...) {
    return false;
  }
}

HRESULT CKNExcelDataTransferType::ValidCellSpecification(BSTR cellName, LONG* column, LONG* rowNum,
                                                         VARIANT_BOOL* returnVal) noexcept {
  if (!returnVal || !column || !rowNum) return E_POINTER;
  *returnVal = VARIANT_FALSE;
  if (!workbook_) return bare_failure(E_FAIL);
  // Whatever goes wrong, the cell name is simply not valid: E_FAIL, nothing more.
  HRESULT hr = guard(src(), [&] {
    auto sheet = first_worksheet();
    // A null cell name is looked up as an empty text.
    kn::bstr text = cellName ? kn::bstr(cellName) : kn::bstr(u"");
    auto range =
        object_of(kn::get(sheet.get(), excel::dispid::Range, text.get(), kn::variant::missing()));
    // Only a name of a single cell counts: "A1:B2" has a Count of 4 and is refused.
    if (to_long(kn::get(range.get(), excel::dispid::Count)) != 1) return bare_failure(E_FAIL);
    const LONG r = to_long(kn::get(range.get(), excel::dispid::Row));
    const LONG c = to_long(kn::get(range.get(), excel::dispid::Column));
    // Cells past the adapter's grid are refused here too, so this check and RowColToCellName
    // accept the same cells.
    if (r > max_rows || c > max_columns) return bare_failure(E_FAIL);
    *rowNum = r;
    *column = c;
    *returnVal = VARIANT_TRUE;
    return S_OK;
  });
  return FAILED(hr) ? bare_failure(E_FAIL) : hr;
}

HRESULT CKNExcelDataTransferType::get_MaxColumns(LONG* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = max_columns;
  return S_OK;
}

HRESULT CKNExcelDataTransferType::get_MaxRows(LONG* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = max_rows;
  return S_OK;
}

HRESULT CKNExcelDataTransferType::PutData(LONG row, LONG column, VARIANT* newVal,
                                          VARIANT newSheet) noexcept {
  // Same arguments, same result: PutDataRaw does all the work.
  return PutDataRaw(row, column, newVal, newSheet);
}

HRESULT CKNExcelDataTransferType::get_ActiveSheet(BSTR* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return guard(src(), [&] {
    if (!workbook_) return kn::report_error(src(), "", E_POINTER);
    auto active = kn::get(workbook_.get(), excel::dispid::ActiveSheet);
    const VARIANT* v = value_of_arg(&active);
    kn::com_ptr<IDispatch> sheet;
    if (v && (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN))
      sheet = query_dispatch(v->punkVal, excel::IID__Worksheet);
    // No workbook, or an active sheet without the worksheet interface, is reported as E_POINTER.
    if (!sheet) return kn::report_error(src(), "", E_POINTER);
    kn::variant name = kn::get(sheet.get(), excel::dispid::Name);
    name.change_type(VT_BSTR);
    *pVal = kn::bstr(name.bstrVal).detach();
    return S_OK;
  });
}

HRESULT CKNExcelDataTransferType::get_CellNameFromRowColumn(LONG row, LONG column,
                                                            BSTR* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!workbook_) return bare_failure(E_FAIL);
  kn::bstr name;
  // Any name RowColToCellName cannot make becomes E_FAIL.
  if (!RowColToCellName(row, column, name)) return bare_failure(E_FAIL);
  *pVal = name.detach();
  return S_OK;
}

HRESULT CKNExcelDataTransferType::PutDataRaw(LONG row, LONG column, VARIANT* newVal,
                                             VARIANT newSheet) noexcept {
  return guard(src(), [&]() -> HRESULT {
    const VARIANT* value = value_of_arg(newVal);
    if (!value) return E_POINTER;
    if (!workbook_) return kn::report_error(src(), "", E_POINTER);

    // 1. The target sheet: the active worksheet, or a new one.
    kn::com_ptr<IDispatch> sheet;
    // An omitted or false flag writes to the active sheet. True adds a worksheet with all of Add's
    // arguments missing, and a flag read_flag cannot read is refused before anything is written.
    switch (read_flag(newSheet)) {
      case flag_arg::omitted:
      case flag_arg::off: {
        auto active = kn::get(workbook_.get(), excel::dispid::ActiveSheet);
        const VARIANT* v = value_of_arg(&active);
        if (v && (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN))
          sheet = query_dispatch(v->punkVal, excel::IID__Worksheet);
        if (!sheet)
          throw kn::hresult_error(
              E_FAIL, failed_in(std::string(put_data_raw) + "QueryInterface", path_excel));
        break;
      }
      case flag_arg::on: {
        auto sheets = object_of(kn::get(workbook_.get(), excel::dispid::Worksheets));
        sheet = object_of(kn::call(sheets.get(), excel::dispid::Add, kn::variant::missing(),
                                   kn::variant::missing(), kn::variant::missing(),
                                   kn::variant::missing()));
        break;
      }
      case flag_arg::invalid:
        return bare_failure(E_INVALIDARG);
    }

    // 2. Nothing lands below the sheet's last row.
    if (row > max_rows) return S_OK;

    // 3. The first cell's name.
    kn::bstr start;
    // A column past max_columns fails here; the row was checked just above.
    if (!RowColToCellName(row, column, start))
      throw kn::hresult_error(
          E_FAIL, failed_in(std::string(put_data_raw) + "RowColToCellName", path_excel));

    // 4. A scalar fills one cell.
    if (!(value->vt & VT_ARRAY)) {
      auto cell = object_of(
          kn::get(sheet.get(), excel::dispid::Range, start.get(), kn::variant::missing()));
      kn::variant copy;
      // VariantCopyInd follows references, so a by-reference scalar puts its value, not the
      // reference, into Range(start).Item(1).
      kn::check(VariantCopyInd(&copy, value));
      kn::put(cell.get(), excel::dispid::Item, LONG{1}, kn::variant::missing(), copy);
      return S_OK;
    }

    // 5. An array goes down the column from the first cell.
    if (value->vt & VT_BYREF) return bare_failure(E_INVALIDARG);
    SAFEARRAY* source = value->parray;
    const UINT dims = SafeArrayGetDim(source);
    // Only one- and two-dimensional arrays are taken, and only the first dimension's bounds set
    // the row count.
    if (dims != 1 && dims != 2) return bare_failure(E_INVALIDARG);
    LONG upper = 0, lower = 0;
    if (FAILED(SafeArrayGetUBound(source, 1, &upper)))
      throw kn::hresult_error(
          E_FAIL, failed_in(std::string(put_data_raw) + "SafeArrayGetUBound", path_excel));
    if (FAILED(SafeArrayGetLBound(source, 1, &lower)))
      throw kn::hresult_error(
          E_FAIL, failed_in(std::string(put_data_raw) + "SafeArrayGetLBound", path_excel));
    // Bounds 0..9 give 10 rows; an empty array has upper = lower - 1, so 0. The 64-bit sum keeps
    // extreme bounds from overflowing. The min below cuts the count to the rows left: starting at
    // row max_rows - 4, 10 elements write 5.
    const std::int64_t count = std::int64_t{upper} - lower + 1;
    const auto element = static_cast<VARTYPE>(value->vt & VT_TYPEMASK);
    const conversion how = conversion_of(element);
    // Refused types, and arrays whose storage does not match the declared type, are E_INVALIDARG
    // before any data is accessed.
    if (how == conversion::refused || !elements_match(source, element))
      return bare_failure(E_INVALIDARG);
    // An empty array has no cell to go to; naming a range for it would name the row above.
    if (count <= 0) return S_OK;
    // Only the rows that fit on the sheet are handed over; the spreadsheet would cut the rest.
    const auto rows = static_cast<ULONG>(std::min<std::int64_t>(count, max_rows - row + 1));

    // 6. The array to write, by element type.
    kn::array_data access = source_data(source);
    std::optional<converted_column> converted;
    SAFEARRAY* description = nullptr;
    SAFEARRAY* to_write = source;
    // Types taken as stored are not copied. A one-dimensional array is shown to the sheet as rows
    // by 1 through a second descriptor over the same data, and a two-dimensional one goes as it
    // is.
    if (how == conversion::none) {
      if (dims == 1) {
        if (FAILED(SafeArrayAllocDescriptorEx(element, 2, &description)))
          throw kn::hresult_error(
              E_FAIL, failed_in(std::string(put_data_raw) + "SafeArrayUnaccessData", path_excel));
        // Dimension 1 (stored last) runs down the rows; dimension 2 is the one column.
        description->rgsabound[1] = {rows, 1};
        description->rgsabound[0] = {1, 1};
        // The element size is copied so the new view steps through memory as the source does.
        description->cbElements = source->cbElements;
        description->fFeatures |= FADF_STATIC;
        // With FADF_STATIC and borrowed data, destroying this descriptor in step 9 leaves the
        // source's elements alone.
        description->pvData = access.get();
        to_write = description;
      }
    } else {
      // Widened types become a VT_I4 column and the wide types a VT_BSTR column of decimal texts,
      // each holding the first rows elements in storage order.
      converted.emplace(how == conversion::to_i4 ? VT_I4 : VT_BSTR, rows);
      if (how == conversion::to_i4) {
        widen(access.get(), converted->numbers(), rows, element);
      } else {
        BSTR* cells = converted->strings();
        for (ULONG i = 0; i < rows; ++i) cells[i] = decimal_text(access.get(), i, element);
      }
      to_write = converted->get();
    }

    // 7. The last cell's name.
    const LONG last_row = static_cast<LONG>(row + static_cast<std::int64_t>(rows) - 1);
    kn::bstr end;
    // Whether the last cell was named is checked inside the try below, so a failure still frees
    // the descriptor.
    bool named = RowColToCellName(last_row, column, end);

    // 8. One write for the whole range.
    try {
      if (!named)
        throw kn::hresult_error(
            E_FAIL, failed_in(std::string(put_data_raw) + "RowColToCellName", path_excel));
      auto target = object_of(kn::get(sheet.get(), excel::dispid::Range, start.get(), end.get()));
      kn::put(target.get(), excel::dispid::Value, lend_array(to_write));
    } catch (...) {
      // Only the borrowed descriptor is freed here; converted frees its own storage as it goes out
      // of scope.
      if (description) SafeArrayDestroyDescriptor(description);
      throw;
    }

    // 9. Release what step 6 made.
    if (description && FAILED(SafeArrayDestroyDescriptor(description)))
      throw kn::hresult_error(
          E_FAIL, failed_in(std::string(put_data_raw) + "SafeArrayDestroyDescriptor", path_excel));
    // Released only after the write and the descriptor over the data are done with, since both
    // read the source's elements.
    if (FAILED(access.release()))
      throw kn::hresult_error(
          E_FAIL, failed_in(std::string(put_data_raw) + "SafeArrayUnaccessData", path_excel));
    return S_OK;
  });
}
}  // namespace kn::transfer
