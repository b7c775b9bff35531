/*
 * Implements the fake workbook as four kinds of dispatch objects (workbook, sheets collection,
 * worksheet, range) that all share one fake_book_state through a shared_ptr. A call enters through
 * fake_object::Invoke, which puts the arguments in call order, fails every member once the state
 * is marked gone, and hands off to the subclass's call by dispatch identifier. Each member logs a
 * text entry in the shared calls list. Ranges write values into their fake_sheet's cell map, keyed
 * by (row, column). Member gets build a fresh object each time; only the workbook object kept by
 * fake_workbook is handed out repeatedly.
 */
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"

#include "tests/support/show_variant.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "Controls/KNTransferTypeProject/excel_model.h"
#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "spreadsheet/a1_reference.h"

namespace kn::test {
namespace {
namespace ss = kn::spreadsheet;

// Error codes placed in EXCEPINFO::scode when a member raises; the constant names give their
// meaning.
constexpr HRESULT application_error = static_cast<HRESULT>(0x800A03EC);
constexpr HRESULT disconnected = static_cast<HRESULT>(0x80010108);
constexpr HRESULT na_value = static_cast<HRESULT>(0x800A07FA);

// Thrown inside call: Invoke turns it into DISP_E_EXCEPTION with this code and description, while
// a bare HRESULT throw is returned unchanged.
struct raised {
  HRESULT code;
  std::string description;
};

// A null pointer or VT_ERROR carrying DISP_E_PARAMNOTFOUND both count as an omitted optional
// argument.
bool missing(const VARIANT* v) {
  return !v || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND);
}

// Formats one argument for the call log, for example VT_I2 0 as "I2 0", VT_I4 1 as "I4 1", a
// string as its plain text, an omitted argument as "-", and any other type as "vt" followed by its
// type number.
std::string arg_text(const VARIANT* v) {
  if (missing(v)) return "-";
  switch (v->vt) {
    case VT_I2:
      return "I2 " + std::to_string(v->iVal);
    case VT_I4:
      return "I4 " + std::to_string(v->lVal);
    case VT_BSTR:
      return to_utf8(v->bstrVal);
    default:
      return "vt" + std::to_string(v->vt);
  }
}

// Coerces through VariantChangeType, so a string such as "3" yields 3; omitted or unconvertible
// arguments raise a type mismatch.
long as_long(const VARIANT* v) {
  variant n;
  if (missing(v) || FAILED(VariantChangeType(&n, v, 0, VT_I4)))
    throw raised{DISP_E_TYPEMISMATCH, "Type mismatch"};
  return n.lVal;
}

class fake_object : public IDispatch {
 public:
  fake_object(std::shared_ptr<fake_book_state> book, IID own) : book_(std::move(book)), own_(own) {}
  virtual ~fake_object() = default;

  HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The object's own interface is offered only when answers_own() agrees, which lets chart
    // sheets and the sheets collection refuse it.
    if (riid == IUnknown::iid || riid == IDispatch::iid || (riid == own_ && answers_own())) {
      AddRef();
      *ppv = static_cast<IDispatch*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // refs_ starts at 1, so the creator owns the first reference; object_value and the fake_workbook
  // constructor adopt it with attach rather than adding another.
  ULONG AddRef() noexcept override { return ++refs_; }
  ULONG Release() noexcept override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(UINT* n) noexcept override {
    if (n) *n = 0;
    return E_NOTIMPL;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  // The adapter calls by dispatch identifier only.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT*) noexcept override {
    // The result is cleared before any work, so every failure path leaves it VT_EMPTY.
    if (result) VariantInit(result);
    if (excep) *excep = EXCEPINFO{};
    std::vector<const VARIANT*> args;
    if (params)
      for (UINT i = params->cArgs; i-- > 0;) args.push_back(&params->rgvarg[i]);
    try {
      // Checked before call, so a closed workbook records nothing.
      if (book_->gone)
        throw raised{disconnected, "The object invoked has disconnected from its clients."};
      variant r = call(id, flags, args);
      // Ownership of the value moves to the caller's result.
      if (result) r.detach(result);
      return S_OK;
    } catch (const raised& e) {
      if (excep) {
        excep->scode = e.code;
        excep->bstrSource = bstr("Microsoft Excel").detach();
        excep->bstrDescription = bstr(e.description).detach();
      }
      return DISP_E_EXCEPTION;
    } catch (HRESULT hr) {
      return hr;
    }
  }

 protected:
  virtual variant call(DISPID id, WORD flags, const std::vector<const VARIANT*>& args) = 0;
  virtual bool answers_own() const { return true; }
  void record(std::string s) { book_->calls.push_back(std::move(s)); }
  std::shared_ptr<fake_book_state> book_;

 private:
  IID own_;
  std::atomic<ULONG> refs_{1};
};

template <class T, class... A>
variant object_value(A&&... a) {
  com_ptr<IDispatch> p;
  p.attach(new T(std::forward<A>(a)...));
  return variant(p.get());
}

// One element of an array as a cell value.
variant element_value(const SAFEARRAY* a, VARTYPE vt, std::size_t index) {
  const auto* base = static_cast<const BYTE*>(a->pvData) + index * a->cbElements;
  variant v;
  switch (vt) {
    case VT_I2:
      v = variant(*reinterpret_cast<const SHORT*>(base));
      break;
    case VT_I4:
      v = variant(*reinterpret_cast<const LONG*>(base));
      break;
    case VT_R4:
      v.vt = VT_R4;
      v.fltVal = *reinterpret_cast<const FLOAT*>(base);
      break;
    case VT_R8:
      v = variant(*reinterpret_cast<const DOUBLE*>(base));
      break;
    case VT_BSTR:
      v = variant(*reinterpret_cast<const BSTR*>(base));
      break;
    case VT_VARIANT:
      VariantCopy(&v, reinterpret_cast<const VARIANT*>(base));
      break;
    default:
      throw raised{E_INVALIDARG, "Type mismatch"};
  }
  return v;
}

class fake_range final : public fake_object {
 public:
  fake_range(std::shared_ptr<fake_book_state> book, std::shared_ptr<fake_sheet> sheet,
             ss::range_ref where)
      : fake_object(std::move(book), excel::IID_Range), sheet_(std::move(sheet)), where_(where) {}

 protected:
  variant call(DISPID id, WORD flags, const std::vector<const VARIANT*>& args) override {
    using namespace excel::dispid;
    // Item get takes a row and column relative to this range; item_cell gives no cell when they
    // fall outside it, which raises the application error. The result is a new one-cell range.
    if (id == Item && (flags & DISPATCH_PROPERTYGET)) {
      record("Item(" + arg_text(args.at(0)) + "," + arg_text(args.at(1)) + ")");
      auto c = ss::item_cell(where_, as_long(args.at(0)), as_long(args.at(1)));
      if (!c) throw raised{application_error, "Application-defined or object-defined error"};
      return object_value<fake_range>(book_, sheet_, ss::range_ref::of_cell(*c));
    }
    // Item put takes one index and requires the second to be omitted; VariantCopyInd stores the
    // referenced value rather than a reference.
    if (id == Item && (flags & DISPATCH_PROPERTYPUT)) {
      record("Item(" + arg_text(args.at(0)) + "," + arg_text(args.at(1)) + ")=value");
      auto c = ss::item_cell(where_, as_long(args.at(0)));
      if (!c || !missing(args.at(1))) throw raised{application_error, "Item put"};
      variant v;
      VariantCopyInd(&v, args.back());
      sheet_->cells[{c->row, c->column}] = std::move(v);
      return {};
    }
    // Every argument is logged, but the address is always formatted with both absolute flags off.
    if (id == Address) {
      std::string s = "Address(";
      for (std::size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + arg_text(args[i]);
      record(s + ")");
      return variant(ss::format_address(where_, false, false));
    }
    if (id == Count) {
      record("Count");
      return variant(static_cast<LONG>(where_.count()));
    }
    if (id == Row) {
      record("Row");
      return variant(static_cast<LONG>(where_.first_row));
    }
    if (id == Column) {
      record("Column");
      return variant(static_cast<LONG>(where_.first_column));
    }
    // Only a put of Value is answered; a get falls through to member not found.
    if (id == Value && (flags & DISPATCH_PROPERTYPUT)) {
      record("Value");
      set_values(*args.back());
      return {};
    }
    throw DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Dimension 1 down the rows, dimension 2 across; cut at the range, #N/A past the array.
  void set_values(const VARIANT& v) {
    // Only a two-dimensional array passed by value is accepted; anything else raises.
    if (!(v.vt & VT_ARRAY) || (v.vt & VT_BYREF) || SafeArrayGetDim(v.parray) != 2)
      throw raised{E_INVALIDARG, "Value takes a two-dimensional array here"};
    SAFEARRAY* a = v.parray;
    const auto vt = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
    LONG l1 = 0, u1 = 0, l2 = 0, u2 = 0;
    SafeArrayGetLBound(a, 1, &l1);
    SafeArrayGetUBound(a, 1, &u1);
    SafeArrayGetLBound(a, 2, &l2);
    SafeArrayGetUBound(a, 2, &u2);
    // Dimension 1 gives the rows and dimension 2 the columns, e.g. bounds 0..2 and 1..4 give 3
    // rows and 4 columns.
    const long rows = u1 - l1 + 1, columns = u2 - l2 + 1;
    // Kept in the shared state so tests can inspect the last array handed to Value.
    book_->last_value_data = a->pvData;
    book_->last_value_dims = 2;
    book_->last_value_bounds = {{rows, l1}, {columns, l2}};
    book_->last_value_type = vt;
    for (int r = 0; r < where_.rows(); ++r) {
      for (int c = 0; c < where_.columns(); ++c) {
        variant cell;
        if (r < rows && c < columns) {
          // Element offsets run down a column first: with 3 rows, row 1 of column 2 reads element
          // 1 + 2*3 = 7.
          cell = element_value(a, vt, static_cast<std::size_t>(r + c * rows));
        } else {
          // Cells of the range beyond the array's extent receive the na_value error.
          cell = variant::error(na_value);
        }
        sheet_->cells[{where_.first_row + r, where_.first_column + c}] = std::move(cell);
      }
    }
  }

  std::shared_ptr<fake_sheet> sheet_;
  ss::range_ref where_;
};

class fake_sheet_object final : public fake_object {
 public:
  fake_sheet_object(std::shared_ptr<fake_book_state> book, std::shared_ptr<fake_sheet> sheet)
      : fake_object(std::move(book), excel::IID__Worksheet), sheet_(std::move(sheet)) {}

 protected:
  // A chart sheet answers IDispatch but refuses the worksheet interface.
  bool answers_own() const override { return !sheet_->chart; }
  variant call(DISPID id, WORD flags, const std::vector<const VARIANT*>& args) override {
    using namespace excel::dispid;
    if (id == Range) {
      const VARIANT* second = args.size() > 1 ? args[1] : nullptr;
      record("Range(" + arg_text(args.at(0)) + (missing(second) ? "" : "," + arg_text(second)) +
             ")");
      auto parse = [](const VARIANT* v) {
        if (!v || v->vt != VT_BSTR) throw raised{application_error, "Range takes text here"};
        auto r = ss::parse_reference(to_utf8(v->bstrVal));
        if (!r) throw raised{application_error, "Method 'Range' of object '_Worksheet' failed"};
        return *r;
      };
      ss::range_ref where = parse(args.at(0));
      // A second reference widens the range to the bounding range of both texts.
      if (!missing(second)) where = ss::bounding_range(where, parse(second));
      return object_value<fake_range>(book_, sheet_, where);
    }
    if (id == Cells) {
      record("Cells");
      // Cells covers the whole sheet from row 1, column 1 to the sheet maximums.
      return object_value<fake_range>(book_, sheet_,
                                      ss::range_ref{1, 1, ss::max_rows, ss::max_columns});
    }
    if (id == Name) {
      record("Name");
      return variant(sheet_->name);
    }
    throw DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::shared_ptr<fake_sheet> sheet_;
};

class fake_sheets final : public fake_object {
 public:
  explicit fake_sheets(std::shared_ptr<fake_book_state> book)
      : fake_object(std::move(book), GUID_NULL) {}

 protected:
  bool answers_own() const override { return false; }
  variant call(DISPID id, WORD flags, const std::vector<const VARIANT*>& args) override {
    using namespace excel::dispid;
    // Indexes are 1-based and skip chart sheets: with [Chart1, Sheet1, Sheet2], Item(2) decrements
    // 2 to 1 at Sheet1 and to 0 at Sheet2, returning Sheet2. An index of 0 or below never reaches
    // 0 and raises DISP_E_BADINDEX.
    if (id == Item) {
      record("Item(" + arg_text(args.at(0)) + ")");
      long index = as_long(args.at(0));
      for (const auto& s : book_->sheets)
        if (!s->chart && --index == 0) return object_value<fake_sheet_object>(book_, s);
      throw raised{DISP_E_BADINDEX, "Invalid index."};
    }
    // The new sheet is inserted at the active position while active stays unchanged, so the new
    // sheet becomes the active one; next_number is shared with the constructor, so generated names
    // do not repeat.
    if (id == Add && (flags & DISPATCH_METHOD)) {
      std::string s = "Add(";
      for (std::size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + arg_text(args[i]);
      record(s + ")");
      auto sheet = std::make_shared<fake_sheet>();
      sheet->name = "Sheet" + std::to_string(book_->next_number++);
      book_->sheets.insert(book_->sheets.begin() + static_cast<long>(book_->active), sheet);
      return object_value<fake_sheet_object>(book_, sheet);
    }
    throw DISP_E_MEMBERNOTFOUND;
  }
};

class fake_book_object final : public fake_object {
 public:
  explicit fake_book_object(std::shared_ptr<fake_book_state> book)
      : fake_object(std::move(book), excel::IID__Workbook) {}

 protected:
  variant call(DISPID id, WORD flags, const std::vector<const VARIANT*>& args) override {
    using namespace excel::dispid;
    if (id == Worksheets) {
      record("Worksheets");
      return object_value<fake_sheets>(book_);
    }
    if (id == ActiveSheet) {
      record("ActiveSheet");
      // A chart at the active position is returned as well, and it then refuses the worksheet
      // interface.
      return object_value<fake_sheet_object>(book_, book_->sheets[book_->active]);
    }
    throw DISP_E_MEMBERNOTFOUND;
  }
};
}  // namespace

// Names start at Sheet1 and advance next_number, which later Add calls continue from.
fake_workbook::fake_workbook(int sheets) : state_(std::make_shared<fake_book_state>()) {
  for (int i = 0; i < sheets; ++i) {
    auto s = std::make_shared<fake_sheet>();
    s->name = "Sheet" + std::to_string(state_->next_number++);
    state_->sheets.push_back(s);
  }
  object_.attach(new fake_book_object(state_));
}

void fake_workbook::add_active_chart() {
  auto s = std::make_shared<fake_sheet>();
  s->name = "Chart1";
  s->chart = true;
  // Inserting at the active index puts the chart in the active position and shifts the former
  // active sheet one place right.
  state_->sheets.insert(state_->sheets.begin() + static_cast<long>(state_->active), s);
}

const VARIANT& fake_workbook::cell(const std::string& sheet, const std::string& a1) const {
  // Static, so a reference to it stays valid for callers when a cell was never written.
  static const variant empty;
  auto ref = ss::parse_reference(a1);
  if (!ref) throw std::invalid_argument("bad cell name " + a1);
  // The first sheet with the given name is used; a malformed cell name or an unknown sheet throws
  // std::invalid_argument.
  for (const auto& s : state_->sheets) {
    if (s->name != sheet) continue;
    auto it = s->cells.find({ref->first_row, ref->first_column});
    return it == s->cells.end() ? empty : it->second;
  }
  throw std::invalid_argument("no sheet " + sheet);
}

std::string fake_workbook::show(const std::string& sheet, const std::string& a1) const {
  return show_value(cell(sheet, a1));
}

std::size_t fake_workbook::cells_written(const std::string& sheet) const {
  // An unknown sheet name yields 0 rather than throwing.
  for (const auto& s : state_->sheets)
    if (s->name == sheet) return s->cells.size();
  return 0;
}

std::vector<std::string> fake_workbook::sheet_names() const {
  std::vector<std::string> names;
  for (const auto& s : state_->sheets) names.push_back(s->name);
  return names;
}

std::string show_value(const VARIANT& v) {
  return kn::test::show_variant(v);
}
}  // namespace kn::test
