// What the adapter and the view add to a column write: PutData of 65,536 values against one
// late-bound Range.Value put of the same values on the same lean workbook (which reads every
// element it is given, as a spreadsheet copies them into cells).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "Controls/KNTransferTypeProject/excel_model.h"
#include "Controls/KNTransferTypeProject/plain_transfer_view.h"
#include "platform/com/invoke.h"
#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "spreadsheet/a1_reference.h"

namespace {
using kn::transfer::CKNExcelDataTransferType;
namespace ss = kn::spreadsheet;
// There are 65536 values per column, and the baseline addresses A1:A65536 to match.
constexpr ULONG rows = 65536;

// Sum of what the workbook has read, so that no read is optimised away.
double g_read = 0;

// A minimal IDispatch base. It answers IUnknown, IDispatch and one interface id given at
// construction. It counts references from 1 and deletes itself at zero. It hands Invoke's
// arguments to the subclass's call() in first-to-last order. Type info and name lookup are not
// implemented, so callers must use DISPIDs.
class lean_object : public IDispatch {
 public:
  explicit lean_object(IID own) : own_(own) {}
  virtual ~lean_object() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
    *ppv = nullptr;
    // Every accepted interface id returns the same IDispatch pointer, since this one object serves
    // all three.
    if (riid != IUnknown::iid && riid != IDispatch::iid && riid != own_) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG AddRef() noexcept override { return ++refs_; }
  ULONG Release() noexcept override {
    ULONG n = --refs_;
    // n is taken before the delete so that the return value does not read freed memory.
    if (!n) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO*,
                 UINT*) noexcept override {
    // The result is initialised before the call, so a failed call leaves it empty rather than
    // holding stale data.
    if (result) VariantInit(result);
    std::vector<VARIANT*> args;
    // DISPPARAMS stores arguments last first, so walking it from the end puts the first argument
    // at args[0]. For example, Range("A1", "A65536") arrives as rgvarg[1] = "A1" and rgvarg[0] =
    // "A65536", giving args {A1, A65536}. A put's new value is rgvarg[0], so it ends up as
    // args.back().
    for (UINT i = p->cArgs; i-- > 0;) args.push_back(&p->rgvarg[i]);
    kn::variant r;
    HRESULT hr = call(id, flags, args, r);
    // Ownership of r's contents passes to the caller only when the call succeeded.
    if (SUCCEEDED(hr) && result) r.detach(result);
    return hr;
  }

 protected:
  virtual HRESULT call(DISPID id, WORD flags, std::vector<VARIANT*>& args, kn::variant& r) = 0;

 private:
  IID own_;
  // The count starts at 1 so that the reference made by new belongs to whoever attaches the
  // pointer without an AddRef, as object() and book() do.
  std::atomic<ULONG> refs_{1};
};

// Creates a T and returns it in a variant holding its IDispatch; attach adopts the starting
// reference rather than adding one.
template <class T, class... A>
kn::variant object(A&&... a) {
  kn::com_ptr<IDispatch> p;
  p.attach(new T(std::forward<A>(a)...));
  return kn::variant(p.get());
}

// Stands for a block of cells. It answers Item, Address, Count, Row and Column from its range_ref.
// A Value put only reads the array it is given into g_read and stores nothing.
class lean_range final : public lean_object {
 public:
  explicit lean_range(ss::range_ref where) : lean_object(excel::IID_Range), where_(where) {}

 protected:
  HRESULT call(DISPID id, WORD flags, std::vector<VARIANT*>& args, kn::variant& r) override {
    if (id == excel::dispid::Item && (flags & DISPATCH_PROPERTYGET)) {
      // The row and column indexes are read as LONGs; item_cell yields nothing when the cell falls
      // outside, which becomes DISP_E_BADINDEX.
      auto c = ss::item_cell(where_, args[0]->lVal, args[1]->lVal);
      if (!c) return DISP_E_BADINDEX;
      r = object<lean_range>(ss::range_ref::of_cell(*c));
      return S_OK;
    }
    if (id == excel::dispid::Address) {
      r = kn::variant(ss::format_address(where_, false, false));
      return S_OK;
    }
    if (id == excel::dispid::Count) {
      r = kn::variant(static_cast<LONG>(where_.count()));
      return S_OK;
    }
    if (id == excel::dispid::Row || id == excel::dispid::Column) {
      r = kn::variant(
          static_cast<LONG>(id == excel::dispid::Row ? where_.first_row : where_.first_column));
      return S_OK;
    }
    // This is reached by any Value call, and by Item when it is not a get; the value being put is
    // always the last argument.
    if (id == excel::dispid::Value || id == excel::dispid::Item) {
      read(*args.back());
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  void read(const VARIANT& v) {
    // Values that are not arrays are ignored.
    if (!(v.vt & VT_ARRAY)) return;
    const SAFEARRAY* a = v.parray;
    // The count is capped at the range's row count, so an array into A1:A65536 reads at most 65536
    // elements.
    const auto n = std::min<ULONG>(a->rgsabound[1].cElements, static_cast<ULONG>(where_.rows()));
    double sum = 0;
    // Only R8, I4 and BSTR arrays are read, and BSTRs add their lengths; arrays of any other
    // element type add nothing.
    switch (v.vt & VT_TYPEMASK) {
      case VT_R8:
        for (ULONG i = 0; i < n; ++i) sum += static_cast<const double*>(a->pvData)[i];
        break;
      case VT_I4:
        for (ULONG i = 0; i < n; ++i) sum += static_cast<const LONG*>(a->pvData)[i];
        break;
      case VT_BSTR:
        for (ULONG i = 0; i < n; ++i) sum += SysStringLen(static_cast<const BSTR*>(a->pvData)[i]);
        break;
    }
    g_read += sum;
  }
  ss::range_ref where_;
};

// Range parses its first argument as a reference, and a second text argument widens it to the
// bounding range of both. Cells returns the whole sheet, 1..max_rows by 1..max_columns.
class lean_sheet final : public lean_object {
 public:
  lean_sheet() : lean_object(excel::IID__Worksheet) {}

 protected:
  HRESULT call(DISPID id, WORD, std::vector<VARIANT*>& args, kn::variant& r) override {
    if (id == excel::dispid::Range) {
      auto a = ss::parse_reference(kn::to_utf8(args[0]->bstrVal));
      // A reference that does not parse fails the call instead of making a range.
      if (!a) return DISP_E_EXCEPTION;
      if (args.size() > 1 && args[1]->vt == VT_BSTR)
        a = ss::bounding_range(*a, *ss::parse_reference(kn::to_utf8(args[1]->bstrVal)));
      r = object<lean_range>(*a);
      return S_OK;
    }
    if (id == excel::dispid::Cells) {
      r = object<lean_range>(ss::range_ref{1, 1, ss::max_rows, ss::max_columns});
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

// Plays both the workbook and its Worksheets collection. Worksheets returns another lean_book,
// whose Item, like ActiveSheet, returns a new lean_sheet whatever the index.
class lean_book final : public lean_object {
 public:
  lean_book() : lean_object(excel::IID__Workbook) {}

 protected:
  HRESULT call(DISPID id, WORD, std::vector<VARIANT*>&, kn::variant& r) override {
    if (id == excel::dispid::Worksheets) {
      r = object<lean_book>();  // the collection: Item(1) answers the sheet
      return S_OK;
    }
    if (id == excel::dispid::ActiveSheet || id == excel::dispid::Item) {
      r = object<lean_sheet>();
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

// There is one workbook for the whole process; attach adopts the starting reference, so the static
// holds the only one.
kn::com_ptr<IDispatch> book() {
  static kn::com_ptr<IDispatch> b = [] {
    kn::com_ptr<IDispatch> p;
    p.attach(new lean_book());
    return p;
  }();
  return b;
}

// One adapter is bound to the lean workbook and shared by the put_data and view benchmarks,
// keeping its setup out of their timing.
kn::com_ptr<IKNGridApplicationDataTransferType> adapter() {
  static auto a = [] {
    auto x = kn::make<CKNExcelDataTransferType>();
    x->put_ApplicationAPIModel(book().get());
    return x;
  }();
  return a;
}

template <class T>
kn::safearray column(VARTYPE vt, UINT dims) {
  // A SAFEARRAYBOUND is {count, lower bound}. With dims 2 this gives a 65536 x 1 array with lower
  // bounds 1. With dims 1 only the first bound is used: 65536 elements from 0.
  const SAFEARRAYBOUND b[2] = {{rows, dims == 2 ? 1 : 0}, {1, 1}};
  kn::safearray a(SafeArrayCreate(vt, dims, b));
  // Writing pvData as a flat T array fills every element, because any second dimension has one
  // element; element i holds i, for example 3 at index 3.
  for (ULONG i = 0; i < rows; ++i) static_cast<T*>(a.get()->pvData)[i] = static_cast<T>(i);
  return a;
}

// The VARIANT only points at the array, which the kn::safearray still owns, so it is never cleared
// here and must not outlive a.
VARIANT lend(const kn::safearray& a, VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  v.parray = a.get();
  return v;
}

// Baseline: the active sheet's Range("A1", "A65536").Value = a 65536 x 1 array, late-bound.
void direct_value_put(benchmark::State& state) {
  auto values = column<double>(VT_R8, 2);
  VARIANT v = lend(values, VT_R8);
  kn::bstr a1(u"A1"), last(u"A65536");
  for (auto _ : state) {
    // ActiveSheet and Range are fetched anew in each iteration, so the baseline times the
    // navigation, with a new lean_sheet and lean_range, as well as the put.
    kn::variant sheet = kn::get(book().get(), excel::dispid::ActiveSheet);
    // The two addresses form the bounding range A1:A65536, whose 65536 rows let read() sum every
    // element.
    kn::variant range = kn::get(sheet.pdispVal, excel::dispid::Range, a1.get(), last.get());
    kn::put(range.pdispVal, excel::dispid::Value, v);
  }
  benchmark::DoNotOptimize(g_read);
}

void put_data(benchmark::State& state, VARTYPE vt) {
  kn::safearray values;
  switch (vt) {
    case VT_R8:
      values = column<double>(VT_R8, 1);
      break;
    case VT_UI2:
      values = column<std::uint16_t>(VT_UI2, 1);
      break;
    default:
      values = column<std::int64_t>(VT_I8, 1);
      break;
  }
  // The captured vt labels the array, and it matches each branch's element type, VT_I8 included.
  VARIANT v = lend(values, vt);
  auto a = adapter();
  // The same column is written with the same array in every iteration, through the shared adapter.
  for (auto _ : state) a->PutData(1, 1, &v, kn::variant::missing());
  benchmark::DoNotOptimize(g_read);
}

// Eight columns through the plain view (Validate, header and values per handle).
void view_eight_columns(benchmark::State& state) {
  auto values = column<double>(VT_R8, 1);
  VARIANT v = lend(values, VT_R8);
  std::vector<std::string> handles{"a", "b", "c", "d", "e", "f", "g", "h"};
  // The cells for the eight handles are worked out once, outside the timed loop.
  auto cells = kn::transfer::side_by_side(adapter().get(), handles, "A1");
  auto view = kn::transfer::make_plain_transfer_view(adapter().get(), nullptr, cells);
  for (auto _ : state) {
    view->validate(rows, false);  // the last value falls past the sheet: a soft problem
    // Each handle is given the same 65536-value array.
    for (const auto& h : handles) view->data(h, v);
  }
  benchmark::DoNotOptimize(g_read);
}

BENCHMARK(direct_value_put)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(put_data, doubles, VT_R8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(put_data, ui2_widened, VT_UI2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(put_data, i8_as_text, VT_I8)->Unit(benchmark::kMicrosecond);
BENCHMARK(view_eight_columns)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kn::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.real;
  const double base = t["direct_value_put"];
  // operator[] yields 0 for a name that did not run, so a missing or zero baseline prints nothing
  // instead of dividing by zero.
  if (base <= 0) return 0;
  std::printf("transfer_put_data_doubles_vs_value_put: %.2f (<= 1.2)\n",
              t["put_data/doubles"] / base);
  std::printf("transfer_put_data_ui2_widened_vs_value_put: %.2f (<= 2)\n",
              t["put_data/ui2_widened"] / base);
  std::printf("transfer_put_data_i8_as_text_vs_value_put: %.2f (report)\n",
              t["put_data/i8_as_text"] / base);
  // The view writes eight columns, so it is measured against eight baseline puts; for example, 8
  // ms against 1 ms per put gives 1.00.
  std::printf("transfer_view_8_columns_vs_8_value_puts: %.2f (<= 1.2)\n",
              t["view_eight_columns"] / (8 * base));
}
