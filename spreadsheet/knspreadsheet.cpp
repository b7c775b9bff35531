#include "spreadsheet/knspreadsheet.h"

#include <filesystem>

#include "spreadsheet/sheet_objects.h"
#include "spreadsheet/xlsx_input.h"

namespace kn::spreadsheet {
namespace {
const error_source entry_source{error_source_name, _Workbook::iid};
}  // namespace

HRESULT create_workbook(int worksheets, IDispatch** book) noexcept {
  if (!book) return E_POINTER;
  *book = nullptr;
  if (worksheets < 1 || worksheets > 255)
    return report_error(entry_source, "A new workbook holds 1 to 255 worksheets.", E_INVALIDARG);
  return guard(entry_source, [&] {
    *book = make_workbook(worksheets).detach();
    return S_OK;
  });
}

HRESULT open_workbook(const char* path, IDispatch** book,
                      std::vector<std::string>* unsupported) noexcept {
  if (!book || !path) return E_POINTER;
  *book = nullptr;
  return guard(entry_source, [&] {
    xlsx_contents contents = read_xlsx(std::filesystem::path(path));
    if (unsupported) *unsupported = std::move(contents.unsupported);
    *book = make_workbook(std::move(contents.book), path).detach();
    return S_OK;
  });
}

HRESULT save_workbook(IDispatch* book, const char* path, const save_options& options) noexcept {
  if (!path) return E_POINTER;
  return guard(entry_source, [&] {
    com_ptr<IUnknown> workbook_itf;
    if (book) book->QueryInterface(_Workbook::iid, workbook_itf.put_void());
    auto state = workbook_itf ? book_of(book) : nullptr;
    if (!state)
      return report_error(entry_source, "Only a workbook of this spreadsheet can be saved here.",
                          E_INVALIDARG);
    save_book(*state, std::filesystem::path(path), options.format);
    return S_OK;
  });
}

}  // namespace kn::spreadsheet
