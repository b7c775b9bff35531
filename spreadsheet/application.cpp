/*
 * Implements the automation Application object and its Workbooks collection, both working over one
 * shared application_state. Each CApplication creates its own state. get_Workbooks returns a fresh
 * CWorkbooks holding the same shared_ptr, so every collection object sees the same list and keeps
 * it alive. Add and Open append to that list, while Count, Item and ActiveWorkbook first call
 * open_books to drop closed workbooks. Every method rejects a null out pointer, clears it, and
 * runs the rest of its body inside guard.
 */
#include "spreadsheet/application.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/automation/text.h"
#include "platform/com/implements.h"
#include "spreadsheet/csv_input.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/sheet_objects.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/variant_cells.h"
#include "spreadsheet/xlsx_input.h"

namespace kn::spreadsheet {
namespace {

// The workbooks an application object added or opened, oldest first; closed ones drop out.
struct application_state {
  std::vector<com_ptr<_Workbook>> books;

  // Prunes the list in place before returning a copy, so a closed workbook leaves both the count
  // and the indexes. A null state from book_of, or a state without a core, counts as closed.
  std::vector<com_ptr<_Workbook>> open_books() {
    std::erase_if(books, [](const com_ptr<_Workbook>& b) {
      auto state = book_of(b.get());
      return !state || !state->core;
    });
    return books;
  }
};

// Detaches the reference this by-value com_ptr holds into *out, so the caller gets one reference
// while the list keeps its own.
HRESULT hand_out(com_ptr<_Workbook> book, IDispatch** out) {
  *out = book.detach();
  return S_OK;
}

class CWorkbooks final : public implements<CWorkbooks, Workbooks, ISupportErrorInfo> {
 public:
  static constexpr std::string_view progid = error_source_name;
  explicit CWorkbooks(std::shared_ptr<application_state> app) : app_(std::move(app)) {}

  HRESULT get_Count(LONG* out) noexcept override {
    if (!out) return E_POINTER;
    *out = 0;
    return guard(source(), [&] {
      *out = static_cast<LONG>(app_->open_books().size());
      return S_OK;
    });
  }
  HRESULT get_Item(VARIANT Index, IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      auto books = app_->open_books();
      const VARIANT& v = argument_value(Index);
      // Text, given directly or by reference, is matched by name using same_sheet_name, and the
      // first match wins. Any other type is read as a 1-based position in the order the books were
      // added or opened.
      if (v.vt == VT_BSTR || v.vt == (VT_BYREF | VT_BSTR)) {
        const std::string name = text_argument(v);
        for (auto& b : books)
          if (same_sheet_name(book_of(b.get())->name, name)) return hand_out(b, out);
      } else {
        const std::int64_t index = integer_argument(v);
        if (index >= 1 && index <= static_cast<std::int64_t>(books.size()))
          return hand_out(books[static_cast<std::size_t>(index - 1)], out);
      }
      // Reached for an unknown name and for any index outside 1..Count, including 0 and negatives.
      throw sheet_error(error_code::bad_index, "Invalid index.");
    });
  }
  HRESULT get__Default(VARIANT Index, IDispatch** out) noexcept override {
    return get_Item(Index, out);
  }
  HRESULT Add(VARIANT Template, IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      // Only the form without a template is supported, so passing any Template fails the call.
      if (!is_missing(Template))
        throw sheet_error(error_code::application, "Method 'Add' of object 'Workbooks' failed");
      com_ptr<_Workbook> book = make_workbook(1);
      // The book is recorded before it is handed out, so later Count, Item and ActiveWorkbook
      // calls see it.
      app_->books.push_back(book);
      return hand_out(std::move(book), out);
    });
  }
  HRESULT Open(BSTR Filename, IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      // If open_book throws, the exception leaves the lambda before anything is added to the list.
      com_ptr<_Workbook> book = open_book(std::filesystem::path(utf8_of(Filename)));
      app_->books.push_back(book);
      return hand_out(std::move(book), out);
    });
  }

 private:
  std::shared_ptr<application_state> app_;
};

class CApplication final : public implements<CApplication, _Application, ISupportErrorInfo> {
 public:
  static constexpr std::string_view progid = "KNSpreadsheet.Application";

  HRESULT get_Name(BSTR* out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      *out = bstr("KNSpreadsheet").detach();
      return S_OK;
    });
  }
  HRESULT get_Workbooks(IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      *out = make<CWorkbooks>(app_).detach();
      return S_OK;
    });
  }
  HRESULT get_ActiveWorkbook(IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      auto books = app_->open_books();
      // The last book that was added or opened and is still open is the active one. With none
      // open, *out stays null and the call still succeeds.
      if (!books.empty()) *out = books.back().detach();
      return S_OK;
    });
  }

 private:
  std::shared_ptr<application_state> app_ = std::make_shared<application_state>();
};

}  // namespace

com_ptr<_Application> make_application() {
  return make<CApplication>();
}

}  // namespace kn::spreadsheet
