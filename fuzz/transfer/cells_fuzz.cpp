// Cell names of every form through the spreadsheet adapter's cell members, against a fake
// workbook that follows the spreadsheet's A1 rules; plus writes at fuzzed places with fuzzed
// shapes. A cell the adapter accepts must name itself back to the same row and column.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"

namespace {
using kn::transfer::CKNExcelDataTransferType;
LONG take_long(const std::uint8_t*& data, std::size_t& size) {
  std::int32_t v = 0;
  const std::size_t n = size < 4 ? size : 4;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

const VARTYPE element_types[] = {VT_I2, VT_I4,  VT_R4,   VT_R8,   VT_BSTR, VT_VARIANT,
                                 VT_I1, VT_UI1, VT_UI2,  VT_INT,  VT_UI4,  VT_UINT,
                                 VT_I8, VT_UI8, VT_DATE, VT_BOOL, VT_CY,   VT_ERROR};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  kn::test::fake_workbook book(1 + (mode & 1));
  if (mode & 2) book.add_active_chart();
  auto adapter = kn::make<CKNExcelDataTransferType>();
  adapter->put_ApplicationAPIModel(book.object().get());

  if (mode & 4) {
    // Row, column and a small array of a chosen type and shape.
    LONG row = take_long(data, size);
    LONG column = take_long(data, size);
    if (mode & 8) {
      row &= 0x1FFFF;
      column &= 0x1FF;
    }
    const std::uint8_t shape = size ? data[0] : 0;
    const VARTYPE vt = element_types[shape % (sizeof element_types / sizeof *element_types)];
    const UINT dims = 1 + (shape >> 5) % 3;
    SAFEARRAYBOUND bounds[3] = {
        {static_cast<ULONG>(shape % 7), static_cast<LONG>(shape % 3) - 1}, {2, 0}, {1, 0}};
    kn::safearray a(SafeArrayCreate(vt, dims, bounds));
    VARIANT value;
    VariantInit(&value);
    if (a) {
      value.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
      value.parray = a.get();
    } else {
      value.vt = VT_I4;
      value.lVal = row;
    }
    VARIANT sheet;
    VariantInit(&sheet);
    sheet.vt = (mode & 16) ? VT_BOOL : VT_ERROR;
    sheet.scode = (mode & 16) ? 0 : DISP_E_PARAMNOTFOUND;
    if (mode & 32) sheet.boolVal = VARIANT_TRUE;
    adapter->PutData(row, column, &value, sheet);
    kn::bstr name;
    adapter->get_CellNameFromRowColumn(row, column, name.put());
    kn::clear_error_info();
    return 0;
  }

  // The rest is a cell name: UTF-8 text, or raw UTF-16 units (lone surrogates included).
  kn::bstr text;
  if (mode & 8) {
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    text = kn::bstr(std::u16string_view(units));
  } else {
    text = kn::bstr(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  LONG column = -7, row = -7;
  VARIANT_BOOL ok = VARIANT_FALSE;
  HRESULT hr = adapter->ValidCellSpecification(text.get(), &column, &row, &ok);
  if (SUCCEEDED(hr) != (ok == VARIANT_TRUE)) std::abort();
  if (SUCCEEDED(hr)) {
    if (row < 1 || row > 65536 || column < 1 || column > 256) std::abort();
    kn::bstr name;
    if (FAILED(adapter->get_CellNameFromRowColumn(row, column, name.put()))) std::abort();
    LONG c2 = 0, r2 = 0;
    if (FAILED(adapter->ValidCellSpecification(name.get(), &c2, &r2, &ok)) || c2 != column ||
        r2 != row)
      std::abort();
  } else if (column != -7 || row != -7) {
    std::abort();  // a refused name leaves the in/out values alone
  }
  kn::clear_error_info();
  return 0;
}
