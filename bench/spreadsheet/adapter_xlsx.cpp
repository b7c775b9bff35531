/*
 * Writes the benchmark's cells through the spreadsheet transfer adapter into a workbook made by
 * create_workbook. The workbook is handed to the adapter as its API model. Then, for each column,
 * PutData puts the header text at row 1 and all the numbers as one double array at row 2, and the
 * workbook is saved as .xlsx. Each failing step returns a text naming the step, the HRESULT and
 * the error description; success returns the empty text.
 */
#include "adapter_xlsx.h"

#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "plain_xlsx.h"
#include "platform/automation/safearray.h"
#include "platform/com/error.h"

namespace kn::spreadsheet::bench {
namespace {
using kn::transfer::CKNExcelDataTransferType;

// Builds the error text for a failed step; a 32-bit HRESULT prints as "0x" and 8 hex digits, which
// is 10 characters plus the terminator, so it fits in the 16-byte buffer.
std::string failure(const char* step, HRESULT hr) {
  error_details e = take_error_info(hr);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return std::string(step) + " failed: " + code + " " + e.description;
}

}  // namespace

std::string adapter_xlsx_write(int columns, int rows, const std::string& path) {
  com_ptr<IDispatch> book;
  if (HRESULT hr = create_workbook(1, book.put()); FAILED(hr)) return failure("create", hr);
  auto adapter = make_self<CKNExcelDataTransferType>();
  if (HRESULT hr = adapter->put_ApplicationAPIModel(book.get()); FAILED(hr))
    return failure("ApplicationAPIModel", hr);
  char header[32];
  for (int c = 0; c < columns; ++c) {
    // The source hands over one typed array per label, which the view passes on as it is.
    variant values;
    values.vt = VT_ARRAY | VT_R8;
    // There are rows - 1 elements because row 1 holds the header. For example, rows = 65536 gives
    // 65535 values at lower bound 0, filled from bench_value(0..65534, c).
    values.parray = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(rows - 1));
    if (!values.parray) return "out of memory";
    auto* data = static_cast<double*>(values.parray->pvData);
    for (int r = 0; r < rows - 1; ++r) data[r] = bench_value(r, c);
    bench_header_text(c, header, sizeof header);
    variant label(header);
    // Columns are 1-based here (c + 1), while bench_header_text and bench_value take the 0-based
    // c, so column c = 0 lands in the sheet's first column.
    if (HRESULT hr = adapter->PutData(1, c + 1, &label, variant::missing()); FAILED(hr))
      return failure("PutData header", hr);
    if (HRESULT hr = adapter->PutData(2, c + 1, &values, variant::missing()); FAILED(hr))
      return failure("PutData values", hr);
  }
  save_options save;
  save.format = file_format::xlsx;
  if (HRESULT hr = save_workbook(book.get(), path.c_str(), save); FAILED(hr))
    return failure("save", hr);
  return {};
}

}  // namespace kn::spreadsheet::bench
