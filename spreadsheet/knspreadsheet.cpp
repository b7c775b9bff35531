/*
 * Exposes exported, noexcept entry points for in-process clients and the COM class factory for the
 * application object. Each entry point checks its pointers and nulls its output first. It then
 * does its work inside guard with entry_source, and refusals go through report_error. Objects
 * handed out are detached interface pointers, so the caller owns one reference. Registration data
 * pairs the application CLSID and ProgIDs with application_factory_of.
 */
#include "spreadsheet/knspreadsheet.h"

#include <filesystem>

#include "platform/com/server.h"
#include "spreadsheet/application.h"
#include "spreadsheet/sheet_objects.h"
#include "spreadsheet/worksheet.h"
#include "spreadsheet/xlsx_input.h"

namespace kn::spreadsheet {
namespace {
// Error information from every entry point names the _Workbook interface as its source.
const error_source entry_source{error_source_name, _Workbook::iid};
}  // namespace

HRESULT create_workbook(int worksheets, IDispatch** book) noexcept {
  if (!book) return E_POINTER;
  *book = nullptr;
  // Checked before guard, so a count such as 0 or 256 fails at once with E_INVALIDARG and nothing
  // is made.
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
    // The unsupported list is moved out before contents.book is handed to make_workbook.
    if (unsupported) *unsupported = std::move(contents.unsupported);
    *book = make_workbook(std::move(contents.book), path).detach();
    return S_OK;
  });
}

HRESULT open_document(const char* path, IDispatch** book) noexcept {
  if (!book || !path) return E_POINTER;
  *book = nullptr;
  return guard(entry_source, [&] {
    *book = open_book(std::filesystem::path(path)).detach();
    return S_OK;
  });
}

HRESULT save_workbook(IDispatch* book, const char* path, const save_options& options) noexcept {
  if (!path) return E_POINTER;
  return guard(entry_source, [&] {
    com_ptr<IUnknown> workbook_itf;
    // Only an object that answers the _Workbook interface is passed on to book_of. A null book
    // also ends with state null and the E_INVALIDARG report.
    if (book) book->QueryInterface(_Workbook::iid, workbook_itf.put_void());
    auto state = workbook_itf ? book_of(book) : nullptr;
    if (!state)
      return report_error(entry_source, "Only a workbook of this spreadsheet can be saved here.",
                          E_INVALIDARG);
    save_book(*state, std::filesystem::path(path), options.format);
    return S_OK;
  });
}

HRESULT first_used_cell(IDispatch* sheet, long top, long left, long bottom, long right, long* row,
                        long* column) noexcept {
  if (!row || !column) return E_POINTER;
  *row = *column = 0;
  return guard(entry_source, [&] {
    com_ptr<IKNSheetCore> core;
    if (sheet) sheet->QueryInterface(IKNSheetCore::iid, core.put_void());
    const std::shared_ptr<kn::spreadsheet::sheet> target = core ? core->core_sheet() : nullptr;
    const auto* cells = dynamic_cast<const worksheet*>(target.get());
    if (!cells)
      return report_error(
          entry_source, "Only a worksheet of this spreadsheet has cells to look at.", E_INVALIDARG);
    // The walk goes by row, so the first cell met inside the rectangle is the one.
    cells->for_each_cell([&](cell_ref at, const cell_view&) {
      // Row numbers start at 1, so *row stays 0 until a match. After the first match, every later
      // cell is ignored, though the walk still runs to its end. With top > bottom or left > right
      // nothing matches.
      if (*row != 0 || at.row < top || at.row > bottom || at.column < left || at.column > right)
        return;
      *row = at.row;
      *column = at.column;
    });
    // S_FALSE leaves *row and *column at 0.
    return *row != 0 ? S_OK : S_FALSE;
  });
}

}  // namespace kn::spreadsheet

namespace {

// Makes application objects for the registry's class creation.
class application_factory final : public kn::implements<application_factory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // A non-null outer means aggregation, which this factory refuses.
    if (outer) return CLASS_E_NOAGGREGATION;
    return kn::guard(
        {}, [&] { return kn::spreadsheet::make_application()->QueryInterface(riid, ppv); });
  }
  HRESULT LockServer(int lock) noexcept override {
    // Any non-zero lock raises the module's lock count, and zero lowers it. The calls are not
    // paired or checked here.
    if (lock)
      ++kn::this_module.locks;
    else
      --kn::this_module.locks;
    return S_OK;
  }
};

HRESULT application_factory_of(REFIID riid, void** ppv) {
  return kn::guard({},
                   [&] { return kn::make_self<application_factory>()->QueryInterface(riid, ppv); });
}

const kn::class_entry classes[] = {
    {{kn::spreadsheet::CLSID_KNSpreadsheetApplication, "KNSpreadsheet.Application.1",
      "KNSpreadsheet.Application", "KNSpreadsheet Application"},
     &application_factory_of},
};
const kn::type_library typelib{kn::spreadsheet::LIBID_KNSpreadsheet,
                               "KNSpreadsheet 1.0 Type Library"};

}  // namespace

KN_DEFINE_SERVER_ENTRY_POINTS(classes, typelib)
