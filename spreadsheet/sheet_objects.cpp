/*
 * Provides the automation objects for a workbook, its Sheets and Worksheets collections,
 * worksheets, charts and ranges, each wrapping a core object. Every member checks its out pointers
 * and then runs its body through guard(source(), ...), whose HRESULT it returns. All objects of
 * one workbook share a book_state. CWorkbook owns its core, and once Close or the destructor
 * resets it, book_state::get throws disconnected for every object still held. An argument that is
 * another of these objects is recognised through IKNSheetCore, which yields its book, sheet or
 * range. The free functions at the end open csv or xlsx files and save workbooks, refusing to
 * overwrite the opened file while it holds parts the core could not read.
 */
#include "spreadsheet/sheet_objects.h"

#include <atomic>
#include <cctype>
#include <limits>
#include <utility>
#include <vector>

#include "platform/automation/text.h"
#include "platform/com/connection.h"
#include "platform/com/enum.h"
#include "platform/com/implements.h"
#include "spreadsheet/a1_reference.h"
#include "spreadsheet/csv_input.h"
#include "spreadsheet/csv_output.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/variant_cells.h"
#include "spreadsheet/xlsx_input.h"
#include "spreadsheet/xlsx_output.h"

namespace kn::spreadsheet {
namespace {

[[noreturn]] void throw_disconnected() {
  throw sheet_error(error_code::disconnected,
                    "The object invoked has disconnected from its clients.");
}

[[noreturn]] void throw_method_failed(std::string_view member, std::string_view object) {
  throw sheet_error(error_code::application, "Method '" + std::string(member) + "' of object '" +
                                                 std::string(object) + "' failed");
}

// The member boundary of every spreadsheet object: the core's errors keep their code and text.
// The object behind an argument that holds one (VT_DISPATCH or VT_UNKNOWN, also by reference);
// null for any other argument.
IUnknown* object_argument(const VARIANT& arg) {
  const VARIANT& v = argument_value(arg);
  switch (v.vt) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return v.punkVal;
    case VT_BYREF | VT_DISPATCH:
    case VT_BYREF | VT_UNKNOWN:
      // A by-reference slot that is itself null yields null, just as a non-object argument does.
      return v.ppunkVal ? *v.ppunkVal : nullptr;
    default:
      return nullptr;
  }
}

com_ptr<IKNSheetCore> core_of(IUnknown* object) noexcept {
  com_ptr<IKNSheetCore> core;
  // An object without IKNSheetCore yields an empty pointer rather than an error, so callers treat
  // it like any argument that names none of these objects.
  if (object && FAILED(object->QueryInterface(IKNSheetCore::iid, core.put_void()))) core.reset();
  return core;
}

// Hands an object to a [out, retval] IDispatch** slot.
HRESULT hand_out(com_ptr<IDispatch> object, IDispatch** out) {
  *out = object.detach();
  return S_OK;
}

// These are declared ahead because CWorkbook::tell and CSheets need them before the classes they
// build are defined.
com_ptr<IDispatch> sheet_object(std::shared_ptr<sheet> s, std::shared_ptr<book_state> book);
com_ptr<IDispatch> range_object(range r, std::shared_ptr<book_state> book);

// Writes a value as Range.Value and Item take it: an array element by element, an object by
// its default value, anything else into every cell of the range.
void write_value(const range& target, const VARIANT& arg) {
  const VARIANT& v = argument_value(arg);
  // An array, held directly or by reference, goes to set_values, which rejects any array of other
  // than one or two dimensions before writing.
  if (v.vt & VT_ARRAY) {
    SAFEARRAY* a = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
    // The element type is vt with the array and by-reference flags masked off; VT_ARRAY |
    // VT_VARIANT gives VT_VARIANT.
    array_values grid(a, static_cast<VARTYPE>(v.vt & VT_TYPEMASK));
    target.set_values(grid);
    return;
  }
  // An object stands for its default value, and that value may itself be an array, which is then
  // written element by element.
  if (IUnknown* object = object_argument(v)) {
    variant inner = default_value(object);
    if (inner.vt & VT_ARRAY) {
      array_values grid(inner.parray, static_cast<VARTYPE>(inner.vt & VT_TYPEMASK));
      target.set_values(grid);
      return;
    }
    cell_value value;
    cell_from_variant(inner, value);
    target.set_value(value);
    return;
  }
  // Any other value, including empty and error values, is converted once and written to every cell
  // of the range.
  cell_value value;
  cell_from_variant(v, value);
  target.set_value(value);
}

// ---- workbook ---------------------------------------------------------------------------------

class CWorkbook final : public implements<CWorkbook, _Workbook, ISupportErrorInfo, IKNSheetCore,
                                          IKNHostDocument, kn::connection_points<WorkbookEvents>> {
 public:
  static constexpr std::string_view progid = error_source_name;

  explicit CWorkbook(int worksheets) : book_(std::make_shared<book_state>()) {
    // A single counter shared by all workbooks in the process numbers new books Book1, Book2 and
    // so on; a number is never reused after its workbook closes.
    static std::atomic<int> books{0};
    book_->core = std::make_unique<workbook>(worksheets);
    book_->name = "Book" + std::to_string(++books);
    // This comes after core is set, because the observer is registered on that core.
    observe();
  }
  // An opened workbook takes its file name and records its path, so Close with SaveChanges can
  // save without a Filename; open_book switches the format to csv for csv files.
  CWorkbook(std::unique_ptr<workbook> core, const std::filesystem::path& path)
      : book_(std::make_shared<book_state>()) {
    book_->core = std::move(core);
    book_->name = path.filename().string();
    book_->saved_path = path;
    book_->saved_format = file_format::xlsx;
    observe();
  }
  // The workbook goes with its object: sheets and ranges still held elsewhere disconnect.
  ~CWorkbook() override { book_->core.reset(); }

  HRESULT get_Name(BSTR* out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      // get() is called only for its check: a closed workbook throws even though its name is still
      // stored.
      book_->get();
      *out = bstr(book_->name).detach();
      return S_OK;
    });
  }
  HRESULT get_ActiveSheet(IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(),
                 [&] { return hand_out(sheet_object(book_->get().active_sheet(), book_), out); });
  }
  // Both collections are the same CSheets class; the flag decides whether charts are left out.
  HRESULT get_Sheets(IDispatch** out) noexcept override { return collection(false, out); }
  HRESULT get_Worksheets(IDispatch** out) noexcept override { return collection(true, out); }

  HRESULT SaveAs(BSTR Filename, VARIANT FileFormat) noexcept override {
    return guard(source(), [&] {
      // An omitted FileFormat lets the extension decide; a number that file_format_of does not
      // know throws method failed.
      const file_format format = is_missing(FileFormat)
                                     ? file_format::by_extension
                                     : file_format_of(integer_argument(FileFormat));
      save_book(*book_, std::filesystem::path(utf8_of(Filename)), format);
      return S_OK;
    });
  }

  HRESULT Close(VARIANT SaveChanges, VARIANT Filename) noexcept override {
    return guard(source(), [&] {
      // A closed workbook throws here, so a second Close fails instead of succeeding again.
      book_->get();
      // An omitted or false SaveChanges closes without saving.
      if (!is_missing(SaveChanges) && boolean_argument(SaveChanges)) {
        if (!is_missing(Filename)) {
          save_book(*book_, std::filesystem::path(text_argument(Filename)),
                    file_format::by_extension);
        } else if (!book_->saved_path.empty()) {
          // The book is saved back to its last path in the format recorded for it, which is csv
          // for a workbook opened from a csv file.
          save_book(*book_, book_->saved_path, book_->saved_format);
        } else {
          // A new book that was never saved has no path to fall back on.
          throw sheet_error(error_code::application,
                            "The workbook was never saved: Close needs a Filename to save it.");
        }
      }
      // This is the step that disconnects every sheet, range and collection sharing this
      // book_state.
      book_->core.reset();
      return S_OK;
    });
  }

  HRESULT file_path(BSTR* path) noexcept override {
    return text_out(path, [&] {
      // A workbook never saved reports the path it was opened from, and a new book reports an
      // empty text, which text_out turns into a null BSTR.
      return (book_->saved_path.empty() ? book_->opened_from : book_->saved_path).string();
    });
  }
  HRESULT losses_saving_to(BSTR path, BSTR* kinds) noexcept override {
    return text_out(kinds, [&] { return losses(*book_, std::filesystem::path(utf8_of(path))); });
  }
  HRESULT save_file(BSTR path, LONG format, VARIANT_BOOL becomes_its_file,
                    save_progress* progress) noexcept override {
    return guard(source(), [&] {
      // Any VARIANT_BOOL other than VARIANT_FALSE counts as true.
      save_book(*book_, std::filesystem::path(utf8_of(path)), file_format_of(format), progress,
                becomes_its_file != VARIANT_FALSE);
      return S_OK;
    });
  }
  HRESULT accept_losses() noexcept override {
    return guard(source(), [&] {
      book_->get();
      // With the list empty, losses finds nothing, so later saves over the opened file go ahead
      // and drop those parts.
      book_->unsupported.clear();
      return S_OK;
    });
  }
  HRESULT host_data(const BYTE** bytes, ULONG* length) noexcept override {
    if (!bytes || !length) return E_POINTER;
    *bytes = nullptr;
    *length = 0;
    return guard(source(), [&] {
      // The pointer goes into the workbook's own string rather than a copy, so it holds only while
      // that string is unchanged and the workbook exists.
      const std::string& data = book_->get().host_data();
      if (!data.empty()) {
        *bytes = reinterpret_cast<const BYTE*>(data.data());
        *length = static_cast<ULONG>(data.size());
      }
      return S_OK;
    });
  }
  HRESULT put_host_data(const BYTE* bytes, ULONG length) noexcept override {
    // A null pointer with zero length is accepted and clears the data.
    if (!bytes && length > 0) return E_POINTER;
    return guard(source(), [&] {
      book_->get().set_host_data(
          length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string());
      return S_OK;
    });
  }
  HRESULT host_data_problem(BSTR* why) noexcept override {
    return text_out(why, [&] { return book_->host_data_problem; });
  }

  std::shared_ptr<book_state> core_book() noexcept override { return book_; }
  // A workbook offers neither a sheet nor a range, so passing one where Range or Add expects those
  // fails.
  std::shared_ptr<sheet> core_sheet() noexcept override { return nullptr; }
  const range* core_range() noexcept override { return nullptr; }

 private:
  // A text of the open workbook into *out: a null BSTR for an empty one.
  template <class F>
  HRESULT text_out(BSTR* out, F text) noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      book_->get();
      // The text is computed after get(), so a closed workbook throws before the callback runs.
      const std::string t = text();
      if (!t.empty()) *out = bstr(t).detach();
      return S_OK;
    });
  }
  HRESULT collection(bool worksheets_only, IDispatch** out) noexcept;
  // Every change of the core becomes an event of WorkbookEvents. A sink's failure is the
  // sink's affair: the change stands.
  void observe() {
    book_->core->set_observer([this](const workbook_change& change) { tell(change); });
  }
  void tell(const workbook_change& change) noexcept;

  std::shared_ptr<book_state> book_;
};

// ---- sheets collection ------------------------------------------------------------------------

class CSheets final : public implements<CSheets, Sheets, ISupportErrorInfo, IKNSheetCore> {
 public:
  static constexpr std::string_view progid = error_source_name;

  CSheets(std::shared_ptr<book_state> book, bool worksheets_only)
      : book_(std::move(book)), worksheets_only_(worksheets_only) {}

  HRESULT get_Count(LONG* out) noexcept override {
    if (!out) return E_POINTER;
    *out = 0;
    return guard(source(), [&] {
      const workbook& b = book_->get();
      *out = static_cast<LONG>(worksheets_only_ ? b.worksheet_count() : b.sheet_count());
      return S_OK;
    });
  }

  HRESULT get_Item(VARIANT Index, IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      const workbook& b = book_->get();
      const VARIANT& v = argument_value(Index);
      std::shared_ptr<sheet> found;
      // A name, given directly or by reference, is looked up as text; any other argument is
      // converted to an integer index.
      if (v.vt == VT_BSTR || v.vt == (VT_BYREF | VT_BSTR)) {
        const std::string name = text_argument(v);
        found = worksheets_only_ ? b.worksheets_item(name) : b.sheets_item(name);
      } else {
        const std::int64_t index = integer_argument(v);
        found = worksheets_only_ ? b.worksheets_item(index) : b.sheets_item(index);
      }
      return hand_out(sheet_object(std::move(found), book_), out);
    });
  }
  HRESULT get__Default(VARIANT Index, IDispatch** out) noexcept override {
    return get_Item(Index, out);
  }

  HRESULT Add(VARIANT Before, VARIANT After, VARIANT Count, VARIANT Type,
              IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      workbook& b = book_->get();
      workbook::add_options options;
      // Each of Before and After must be omitted or a sheet of this workbook; place throws for
      // anything else.
      options.before = place(Before, b);
      options.after = place(After, b);
      if (!is_missing(Count)) {
        const std::int64_t count = integer_argument(Count);
        // A Count outside 1..255 fails the way a spreadsheet method does.
        if (count < 1 || count > 255) throw_method_failed("Add", "Sheets");
        options.count = static_cast<int>(count);
      }
      if (!is_missing(Type)) {
        // A Type that sheet_kind_from_type cannot map fails the same way.
        auto kind = sheet_kind_from_type(integer_argument(Type));
        if (!kind) throw_method_failed("Add", "Sheets");
        options.kind = *kind;
      }
      return hand_out(sheet_object(b.add(options), book_), out);
    });
  }

  HRESULT get__NewEnum(IUnknown** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      const workbook& b = book_->get();
      std::vector<variant> items;
      // The loop walks every sheet in order and skips charts for Worksheets; each enumeration
      // builds new sheet objects.
      for (std::size_t i = 0; i < b.sheet_count(); ++i) {
        const auto& s = b.sheet_at(i);
        if (worksheets_only_ && s->kind() != sheet_kind::worksheet) continue;
        // The variant takes its own reference, and the temporary com_ptr releases its reference at
        // the end of the statement.
        items.emplace_back(sheet_object(s, book_).get());
      }
      *out = make_variant_enum(std::move(items)).detach();
      return S_OK;
    });
  }

  std::shared_ptr<book_state> core_book() noexcept override { return book_; }
  std::shared_ptr<sheet> core_sheet() noexcept override { return nullptr; }
  const range* core_range() noexcept override { return nullptr; }

 private:
  // Before or After of Add: omitted, or a sheet of this workbook.
  static const sheet* place(const VARIANT& arg, const workbook& b) {
    if (is_missing(arg)) return nullptr;
    auto core = core_of(object_argument(arg));
    std::shared_ptr<sheet> s = core ? core->core_sheet() : nullptr;
    // The parent is compared by address, so a sheet from another workbook, a detached sheet, a
    // range or a workbook all fail.
    if (!s || !s->attached() || &s->parent() != &b) throw_method_failed("Add", "Sheets");
    return s.get();
  }

  std::shared_ptr<book_state> book_;
  bool worksheets_only_;
};

void CWorkbook::tell(const workbook_change& change) noexcept {
  // With no connected sinks, no event objects are built at all.
  if (point<WorkbookEvents>().connections() == 0) return;
  try {
    using kind = workbook_change::kind;
    // A removed sheet is handled first, because no object is built for it and the event gets only
    // its name.
    if (change.what == kind::removed) {
      fire<WorkbookEvents>(dispid::SheetDelete, change.target->name());
      return;
    }
    // Each event gets a new sheet object, distinct from any object the caller already holds for
    // that sheet.
    com_ptr<IDispatch> sh = sheet_object(change.target, book_);
    switch (change.what) {
      case kind::cells: {
        // The cast relies on a cells change always targeting a worksheet.
        auto cells = std::static_pointer_cast<worksheet>(change.target);
        com_ptr<IDispatch> target = range_object(range(cells, change.cells), book_);
        fire<WorkbookEvents>(dispid::SheetChange, sh.get(), target.get());
        break;
      }
      case kind::added:
        fire<WorkbookEvents>(dispid::NewSheet, sh.get());
        break;
      case kind::activated:
        fire<WorkbookEvents>(dispid::SheetActivate, sh.get());
        break;
      case kind::renamed:
        fire<WorkbookEvents>(dispid::SheetRename, sh.get());
        break;
      // This case is already handled above; it is listed so the switch covers every kind.
      case kind::removed:
        break;
    }
  } catch (...) {
    // Out of memory for the event's objects: the change stands without its event.
  }
}

HRESULT CWorkbook::collection(bool worksheets_only, IDispatch** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  return guard(source(), [&] {
    // A closed workbook throws here instead of handing out a collection that would fail on its
    // first use.
    book_->get();
    *out = make<CSheets>(book_, worksheets_only).detach();
    return S_OK;
  });
}

// ---- sheets -----------------------------------------------------------------------------------

// The members every kind of sheet has.
template <class D, class I, class... More>
class sheet_base : public implements<D, I, ISupportErrorInfo, IKNSheetCore, More...> {
 public:
  static constexpr std::string_view progid = error_source_name;
  using implements<D, I, ISupportErrorInfo, IKNSheetCore, More...>::source;

  sheet_base(std::shared_ptr<sheet> s, std::shared_ptr<book_state> book)
      : sheet_(std::move(s)), book_(std::move(book)) {}

  HRESULT get_Name(BSTR* out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      // The result is discarded; the call comes before the name is read, so that the check it
      // makes applies here as in the other members.
      sheet_->parent();
      *out = bstr(sheet_->name()).detach();
      return S_OK;
    });
  }
  HRESULT put_Name(BSTR name) noexcept override {
    return guard(source(), [&] {
      sheet_->set_name(utf8_of(name));
      return S_OK;
    });
  }
  HRESULT get_Index(LONG* out) noexcept override {
    if (!out) return E_POINTER;
    *out = 0;
    return guard(source(), [&] {
      *out = static_cast<LONG>(sheet_->parent().position_of(*sheet_) + 1);
      return S_OK;
    });
  }
  HRESULT Activate() noexcept override {
    return guard(source(), [&] {
      sheet_->parent().activate(*sheet_);
      return S_OK;
    });
  }
  HRESULT Delete() noexcept override {
    return guard(source(), [&] {
      sheet_->parent().remove(*sheet_);
      return S_OK;
    });
  }

  std::shared_ptr<book_state> core_book() noexcept override { return book_; }
  // Only sheet objects hand out a core sheet, and that is what CSheets::place accepts for Before
  // and After.
  std::shared_ptr<sheet> core_sheet() noexcept override { return sheet_; }
  const range* core_range() noexcept override { return nullptr; }

 protected:
  std::shared_ptr<sheet> sheet_;
  std::shared_ptr<book_state> book_;
};

class CWorksheet final : public sheet_base<CWorksheet, _Worksheet, IKNCellReader> {
 public:
  CWorksheet(std::shared_ptr<worksheet> s, std::shared_ptr<book_state> book)
      : sheet_base(s, std::move(book)), cells_(std::move(s)) {}

  HRESULT used_extent(LONG* last_row, LONG* last_column) noexcept override {
    if (!last_row || !last_column) return E_POINTER;
    *last_row = *last_column = 0;
    return guard(source(), [&] {
      cells_->parent();
      // A sheet with no used cells leaves both outputs at 0.
      if (auto used = cells_->used_range()) {
        *last_row = used->last_row;
        *last_column = used->last_column;
      }
      return S_OK;
    });
  }

  HRESULT read_cell(LONG row, LONG column, cell_reading* cell) noexcept override {
    if (!cell) return E_POINTER;
    *cell = {};
    return guard(source(), [&] {
      cells_->parent();
      // The bounds are checked before the values are narrowed to int for cell_ref.
      if (row < 1 || row > max_rows || column < 1 || column > max_columns)
        throw sheet_error(
            error_code::invalid_argument,
            "No cell at row " + std::to_string(row) + ", column " + std::to_string(column) + ".");
      read(cell_ref{static_cast<int>(row), static_cast<int>(column)}, cell);
      return S_OK;
    });
  }

  HRESULT column_letters(LONG column, char (&letters)[4]) noexcept override {
    letters[0] = '\0';
    return guard(source(), [&] {
      if (column < 1 || column > max_columns)
        throw sheet_error(error_code::invalid_argument,
                          "No column " + std::to_string(column) + " in a sheet.");
      const std::string name = spreadsheet::column_letters(static_cast<int>(column));
      // At most three letters are copied, which leaves room for the terminator in the
      // four-character buffer.
      name.copy(letters, sizeof letters - 1);
      letters[name.size()] = '\0';
      return S_OK;
    });
  }

 private:
  void read(cell_ref where, cell_reading* cell) const {
    // The reading gets pointers into the view's text, the formula and the format code, not copies.
    const cell_view v = cells_->view(where);
    std::string_view text = v.text;
    switch (v.type) {
      case cell_type::empty:
        break;
      case cell_type::number:
        cell->kind = cell_reading::number_cell;
        cell->number = v.number;
        break;
      case cell_type::text:
        cell->kind = cell_reading::text_cell;
        break;
      case cell_type::boolean:
        cell->kind = cell_reading::boolean_cell;
        cell->boolean = v.boolean;
        break;
      case cell_type::error:
        cell->kind = cell_reading::error_cell;
        // An error cell reports the text of its error code instead of its view text.
        text = error_text(v.error);
        break;
    }
    // Empty text leaves the pointer null and the length 0, as set by the reset in read_cell.
    if (!text.empty()) {
      cell->text = text.data();
      cell->text_length = static_cast<ULONG>(text.size());
    }
    if (const std::string* f = cells_->formula(where)) {
      cell->formula = f->c_str();
      cell->formula_length = static_cast<ULONG>(f->size());
    }
    const workbook& book = cells_->parent();
    // Format 0, which is General, and any index outside the workbook's table leave number_format
    // empty.
    if (const std::uint32_t format = cells_->number_format(where);
        format != 0 && format < book.number_format_count()) {
      const std::string& code = book.number_format(format);
      cell->number_format = code.c_str();
      cell->number_format_length = static_cast<ULONG>(code.size());
    }
  }

 public:
  HRESULT get_Range(VARIANT Cell1, VARIANT Cell2, IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      range first = reference(Cell1);
      // An omitted Cell2 gives the range of Cell1 alone; otherwise range_of spans from first to
      // last.
      range last = is_missing(Cell2) ? first : reference(Cell2);
      return hand_out(range_object(cells_->range_of(first, last), book_), out);
    });
  }
  HRESULT get_Cells(IDispatch** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] { return hand_out(range_object(cells_->cells(), book_), out); });
  }

 private:
  // Cell1 or Cell2 of Range: a reference text, or a range of this sheet.
  range reference(const VARIANT& arg) {
    if (IUnknown* object = object_argument(arg)) {
      auto core = core_of(object);
      const range* r = core ? core->core_range() : nullptr;
      // An object argument must be a Range; a sheet or a workbook fails.
      if (!r) throw_method_failed("Range", "_Worksheet");
      return *r;
    }
    // Any other argument is taken as reference text, which range_of parses.
    return cells_->range_of(text_argument(arg));
  }

  std::shared_ptr<worksheet> cells_;
};

// A chart sheet has only the members that all sheets share.
class CChart final : public sheet_base<CChart, _Chart> {
 public:
  using sheet_base::sheet_base;
};

com_ptr<IDispatch> sheet_object(std::shared_ptr<sheet> s, std::shared_ptr<book_state> book) {
  com_ptr<IDispatch> object;
  // Any kind other than worksheet becomes a CChart.
  if (s->kind() == sheet_kind::worksheet)
    object.attach(
        make<CWorksheet>(std::static_pointer_cast<worksheet>(s), std::move(book)).detach());
  else
    object.attach(make<CChart>(std::move(s), std::move(book)).detach());
  return object;
}

// ---- range ------------------------------------------------------------------------------------

// A sheet or workbook name as an external reference shows it without quotes: letters, digits,
// '_' and '.', not starting with a digit, and nothing a reference could be taken for.
bool plain_name(std::string_view name) {
  // An empty name, or one that starts with a digit, needs quotes.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
  // A name that parses as an A1 reference, such as "AB12", needs quotes.
  if (parse_reference(name)) return false;
  // R1C1 forms: R, C, R12, C3, R1C1.
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::size_t i = 0;
  // part consumes its letter and then any digits that follow it.
  auto part = [&](char letter) {
    if (i < upper.size() && upper[i] == letter) {
      ++i;
      while (i < upper.size() && std::isdigit(static_cast<unsigned char>(upper[i]))) ++i;
    }
  };
  part('R');
  part('C');
  // The name is plain only if the R and C parts do not consume all of it. "R1C1" is consumed to
  // its end, so it is not plain. "Rate" stops after "R" at position 1 of 4, so it is plain. "C" is
  // consumed whole, so it is not plain.
  return i != upper.size();
}

class CRange final
    : public implements<CRange, Range, ISupportErrorInfo, IKNSheetCore, IKNRangeArea> {
 public:
  static constexpr std::string_view progid = error_source_name;

  CRange(range cells, std::shared_ptr<book_state> book)
      : cells_(std::move(cells)), book_(std::move(book)) {}

  HRESULT get_Value(VARIANT RangeValueDataType, VARIANT* out) noexcept override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return guard(source(), [&] {
      check_value_type(RangeValueDataType);
      // range_values builds the value of the whole range, and its ownership moves into *out.
      range_values(cells_).detach(out);
      return S_OK;
    });
  }
  HRESULT put_Value(VARIANT RangeValueDataType, VARIANT value) noexcept override {
    return guard(source(), [&] {
      check_value_type(RangeValueDataType);
      write_value(cells_, value);
      return S_OK;
    });
  }

  HRESULT get__Default(VARIANT RowIndex, VARIANT ColumnIndex, VARIANT* out) noexcept override {
    // With both indexes omitted, the default member is Value; otherwise it acts as Item.
    if (is_missing(RowIndex) && is_missing(ColumnIndex)) return get_Value(missing(), out);
    return get_Item(RowIndex, ColumnIndex, out);
  }
  HRESULT put__Default(VARIANT RowIndex, VARIANT ColumnIndex, VARIANT value) noexcept override {
    if (is_missing(RowIndex) && is_missing(ColumnIndex)) return put_Value(missing(), value);
    return put_Item(RowIndex, ColumnIndex, value);
  }

  HRESULT get_Item(VARIANT RowIndex, VARIANT ColumnIndex, VARIANT* out) noexcept override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return guard(source(), [&] {
      // Item answers with a new Range object for the single cell it names.
      variant(range_object(item(RowIndex, ColumnIndex), book_).get()).detach(out);
      return S_OK;
    });
  }
  HRESULT put_Item(VARIANT RowIndex, VARIANT ColumnIndex, VARIANT value) noexcept override {
    return guard(source(), [&] {
      write_value(item(RowIndex, ColumnIndex), value);
      return S_OK;
    });
  }

  HRESULT get_Address(VARIANT RowAbsolute, VARIANT ColumnAbsolute, LONG ReferenceStyle,
                      VARIANT External, VARIANT RelativeTo, BSTR* out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(source(), [&] {
      // An omitted RowAbsolute or ColumnAbsolute counts as true.
      const bool row_absolute = is_missing(RowAbsolute) || boolean_argument(RowAbsolute);
      const bool column_absolute = is_missing(ColumnAbsolute) || boolean_argument(ColumnAbsolute);
      auto style = reference_style_from_constant(ReferenceStyle);
      if (!style) throw_method_failed("Address", "Range");
      cell_ref relative_to{};
      if (!is_missing(RelativeTo)) {
        auto core = core_of(object_argument(RelativeTo));
        const range* r = core ? core->core_range() : nullptr;
        if (!r) throw_method_failed("Address", "Range");
        // RelativeTo must be a Range, and only its top-left cell is used.
        relative_to = r->where().top_left();
      }
      std::string text = cells_.address(row_absolute, column_absolute, *style, relative_to);
      if (!is_missing(External) && boolean_argument(External)) {
        // The prefix is "[book]sheet", so Book1 and Sheet1 give "[Book1]Sheet1!$A$1".
        std::string place = "[" + book_->name + "]" + cells_.sheet().name();
        // If either name is not plain, the whole prefix is quoted and each apostrophe inside it is
        // doubled. A book named "My Book" gives "'[My Book]Sheet1'!$A$1".
        if (!plain_name(book_->name) || !plain_name(cells_.sheet().name())) {
          std::string quoted = "'";
          for (char c : place) quoted += c == '\'' ? std::string("''") : std::string(1, c);
          place = quoted + "'";
        }
        text = place + "!" + text;
      }
      *out = bstr(text).detach();
      return S_OK;
    });
  }

  HRESULT get_Count(LONG* out) noexcept override {
    return number(out, [&] { return cells_.count(); });
  }
  HRESULT get_Row(LONG* out) noexcept override {
    return number(out, [&] { return cells_.row(); });
  }
  HRESULT get_Column(LONG* out) noexcept override {
    return number(out, [&] { return cells_.column(); });
  }

  HRESULT area(LONG* first_row, LONG* first_column, LONG* last_row,
               LONG* last_column) noexcept override {
    // Only the stored rectangle is read, without the disconnect check the other members make, so
    // this answers even after the workbook has closed.
    if (!first_row || !first_column || !last_row || !last_column) return E_POINTER;
    const range_ref& r = cells_.where();
    *first_row = r.first_row;
    *first_column = r.first_column;
    *last_row = r.last_row;
    *last_column = r.last_column;
    return S_OK;
  }

  std::shared_ptr<book_state> core_book() noexcept override { return book_; }
  std::shared_ptr<sheet> core_sheet() noexcept override { return nullptr; }
  const range* core_range() noexcept override { return &cells_; }

 private:
  static VARIANT missing() noexcept {
    VARIANT v;
    VariantInit(&v);
    // VT_ERROR with DISP_E_PARAMNOTFOUND is the automation form of an omitted optional argument.
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
  }

  template <class F>
  HRESULT number(LONG* out, F&& read) noexcept {
    if (!out) return E_POINTER;
    *out = 0;
    return guard(source(), [&] {
      // The check matters for Count, whose int64 value can exceed LONG; row and column come from
      // int.
      const std::int64_t value = read();
      // The count of a range past 2^31 cells does not fit the member's long.
      if (value > std::numeric_limits<LONG>::max())
        throw sheet_error(error_code::application, "Overflow");
      *out = static_cast<LONG>(value);
      return S_OK;
    });
  }

  // Only the plain value is offered; the spreadsheet's XML forms of Value are not.
  static void check_value_type(const VARIANT& type) {
    // Only an omitted type or xlRangeValueDefault is accepted.
    if (!is_missing(type) && integer_argument(type) != xlRangeValueDefault)
      throw_method_failed("Value", "Range");
  }

  // Item(RowIndex[, ColumnIndex]); ColumnIndex may also be column letters ("B" is 2).
  range item(const VARIANT& row_index, const VARIANT& column_index) const {
    const std::int64_t row = integer_argument(row_index);
    // With ColumnIndex omitted, RowIndex is used as the single Item index.
    if (is_missing(column_index)) return cells_.item(row);
    const VARIANT& c = argument_value(column_index);
    if (c.vt == VT_BSTR || c.vt == (VT_BYREF | VT_BSTR)) {
      // Text that is not column letters, such as "3", falls through to integer_argument.
      if (auto letters = parse_column_letters(text_argument(c))) return cells_.item(row, *letters);
    }
    return cells_.item(row, integer_argument(c));
  }

  range cells_;
  std::shared_ptr<book_state> book_;
};

com_ptr<IDispatch> range_object(range r, std::shared_ptr<book_state> book) {
  com_ptr<IDispatch> object;
  object.attach(make<CRange>(std::move(r), std::move(book)).detach());
  return object;
}

}  // namespace

bool ends_with_csv(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // The comparison ignores case, so "DATA.CSV" counts as csv.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".csv";
}

workbook& book_state::get() const {
  // core is null after Close or after the CWorkbook is destroyed.
  if (!core) throw_disconnected();
  return *core;
}

com_ptr<_Workbook> make_workbook(int worksheets) {
  return make<CWorkbook>(worksheets);
}

com_ptr<_Workbook> make_workbook(std::unique_ptr<workbook> core,
                                 const std::filesystem::path& path) {
  return make<CWorkbook>(std::move(core), path);
}

std::shared_ptr<book_state> book_of(IUnknown* object) noexcept {
  auto core = core_of(object);
  // The result is null for any object without IKNSheetCore.
  return core ? core->core_book() : nullptr;
}

com_ptr<_Workbook> open_book(const std::filesystem::path& path) {
  com_ptr<_Workbook> book;
  if (ends_with_csv(path)) {
    book = make_workbook(read_csv(path), path);
    // The constructor records xlsx; this switches the format so a later Close with SaveChanges
    // writes csv back. opened_from stays unset for csv, so losses never block saving one.
    book_of(book.get())->saved_format = file_format::csv;
  } else {
    xlsx_contents contents = read_xlsx(path);
    book = make_workbook(std::move(contents.book), path);
    auto state = book_of(book.get());
    // The unsupported parts and the opened path are kept together, so losses can refuse a save
    // over this file.
    state->unsupported = std::move(contents.unsupported);
    state->opened_from = path;
    state->host_data_problem = std::move(contents.host_data_problem);
  }
  return book;
}

std::string losses(const book_state& book, const std::filesystem::path& path) {
  std::error_code ec;
  std::string kinds;
  // The paths are compared by file identity through equivalent; if it reports an error, for
  // example because the target does not exist, the result is false and no losses are reported. The
  // kinds are joined with ", ".
  if (!book.unsupported.empty() && std::filesystem::equivalent(path, book.opened_from, ec))
    for (const auto& kind : book.unsupported) kinds += (kinds.empty() ? "" : ", ") + kind;
  return kinds;
}

file_format file_format_of(std::int64_t number) {
  switch (number) {
    // 0 stands for choosing the format by the extension.
    case 0:
      return file_format::by_extension;
    case xlOpenXMLWorkbook:
      return file_format::xlsx;
    case xlCSV:
    case xlCSVUTF8:
      return file_format::csv;
    default:
      // throw_method_failed never returns, so this case needs no return.
      throw_method_failed("SaveAs", "_Workbook");
  }
}

void save_book(book_state& book, const std::filesystem::path& path, file_format format,
               save_progress* progress, bool becomes_its_file) {
  const workbook& b = book.get();
  // The check comes before any writing, so a refused save leaves the existing file as it was.
  if (const std::string kinds = losses(book, path); !kinds.empty())
    throw sheet_error(error_code::application,
                      "Cannot save '" + path.string() + "': the file holds what this spreadsheet " +
                          "cannot keep (" + kinds + "); save the workbook under another name.");
  if (format == file_format::by_extension)
    format = ends_with_csv(path) ? file_format::csv : file_format::xlsx;
  if (format == file_format::csv)
    save_csv(b, path, progress);
  else
    save_xlsx(b, path, progress);
  // A save that does not become the workbook's file leaves its name, path and format unchanged.
  if (!becomes_its_file) return;
  book.name = path.filename().string();
  book.saved_path = path;
  book.saved_format = format;
}

}  // namespace kn::spreadsheet
