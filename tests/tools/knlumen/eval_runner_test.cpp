/*
 * Runs knlumen statements through an evaluator whose object creator makes two test COM objects,
 * and checks each outcome as the plain or JSON line that outcome_line gives. CProbe is a dual
 * class described by a dispatch table, and the evaluator reaches it by name. CRaw implements
 * IDispatch by hand so each of its members reports an error by a different route. The fixture
 * counts creation attempts and can make the next one fail. Its destructor drops the evaluator and
 * clears the thread's error information, then checks that no COM object is still alive. The last
 * tests feed statements and macros through run_statements and run_macro, with a printer that sends
 * values to one stream and failures to another.
 */
#include "tools/knlumen/eval_runner.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "platform/com/implements.h"
#include "tests/support/case_table.h"

namespace kn::cli {
namespace {

// A small dual class with what late-bound callers meet: properties with and without an index,
// an [out] array, an [in, out] value, an optional VARIANT, an error with error information and
// an object-valued property.
struct IProbe : IDispatch {
  static constexpr IID iid = kn::make_guid("{3B0E5C2A-7D41-4F6B-8E2A-1C9D5A7B3E01}");
  using base = IDispatch;
  virtual HRESULT get_Name(BSTR* value) noexcept = 0;
  virtual HRESULT put_Name(BSTR value) noexcept = 0;
  virtual HRESULT get_Item(LONG index, VARIANT* value) noexcept = 0;
  virtual HRESULT put_Item(LONG index, VARIANT value) noexcept = 0;
  virtual HRESULT Lines(LONG count, SAFEARRAY** lines) noexcept = 0;
  virtual HRESULT Twice(LONG* value) noexcept = 0;
  virtual HRESULT Kinds(VARIANT a, VARIANT b, BSTR* result) noexcept = 0;
  virtual HRESULT Fail(BSTR description) noexcept = 0;
  virtual HRESULT get_Child(IDispatch** child) noexcept = 0;
  virtual HRESULT NewChild(IDispatch** child) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// Name uses dispid 1 for both its get and its put, so one id serves either kind of invoke. Item
// takes DISPID_VALUE and so is the default member, which is how "c(3)" and "p.Child(3)" reach it
// in the tests. Because Lines' second parameter is pf_out, the caller must pass a variable. Kinds'
// b is pf_optional, so an omitted b still arrives as a VARIANT.
inline const kn::dispatch_table& IProbe::dispatch() {
  using I = IProbe;
  // A function-local static, so the table is built once, on the first call, and every later call
  // returns the same table.
  static const kn::dispatch_table table({
      kn::propget<&I::get_Name>(1, "Name", "The probe's name"),
      kn::propput<&I::put_Name>(1, "Name", "The probe's name", {{"value"}}),
      kn::propget<&I::get_Item>(DISPID_VALUE, "Item", "A stored value", {{"index"}}),
      kn::propput<&I::put_Item>(DISPID_VALUE, "Item", "A stored value", {{"index"}, {"value"}}),
      kn::method<&I::Lines>(3, "Lines", "count lines", {{"count"}, {"lines", kn::pf_out}}),
      kn::method<&I::Twice>(4, "Twice", "Doubles value", {{"value", kn::pf_in | kn::pf_out}}),
      kn::method<&I::Kinds>(
          5, "Kinds", "The types that arrived",
          {{"a"}, {"b", kn::pf_optional}, {"result", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::Fail>(6, "Fail", "Fails with description", {{"description"}}),
      kn::propget<&I::get_Child>(7, "Child", "The probe's child"),
      kn::method<&I::NewChild>(8, "NewChild", "A new probe",
                               {{"child", kn::pf_out | kn::pf_retval}}),
  });
  return table;
}

// Kinds' argument text uses this. A by-reference VARIANT also shows the type it points at, and a
// VT_ERROR also shows its code. For example, a variable holding VT_I4 that is passed alone gives
// "VT_BYREF|VT_VARIANT:VT_I4", and an omitted optional gives "VT_ERROR:0x80020004", as the tests
// expect.
std::string kind_of(const VARIANT& v) {
  std::string out = vt_name(v.vt);
  if (v.vt == (VT_BYREF | VT_VARIANT)) out += ":" + vt_name(v.pvarVal->vt);
  if (v.vt == VT_ERROR) out += ":" + hresult_text(v.scode);
  return out;
}

// The creator passes the ProgID it was asked for as the name, so Name tells which ProgID made the
// object. Errors reported through source() show "Test.Probe.1" in the tests' error lines.
class CProbe final : public kn::implements<CProbe, IProbe, ISupportErrorInfo> {
 public:
  static constexpr std::string_view progid = "Test.Probe.1";
  explicit CProbe(std::string name) : name_(std::move(name)) {}

  // Returns a copy, which the caller then owns and frees.
  HRESULT get_Name(BSTR* value) noexcept override {
    *value = name_.copy();
    return S_OK;
  }
  HRESULT put_Name(BSTR value) noexcept override {
    name_ = kn::bstr(value);
    return S_OK;
  }
  // When the index is unknown, the call succeeds and leaves *value as the caller gave it, so
  // "p.Item(4)" shows VT_EMPTY. VariantCopy's own result is passed back when it fails.
  HRESULT get_Item(LONG index, VARIANT* value) noexcept override {
    auto it = items_.find(index);
    return it == items_.end() ? S_OK : VariantCopy(value, &it->second);
  }
  // The store runs inside kn::guard with this object's source. Putting the same index twice
  // replaces the earlier value.
  HRESULT put_Item(LONG index, VARIANT value) noexcept override {
    return kn::guard(source(), [&] {
      items_[index] = kn::variant(value);
      return S_OK;
    });
  }
  // *lines is cleared first so the out parameter holds null on the failing path as well. A
  // negative count goes through report_error as E_INVALIDARG. Otherwise the vector is zero-based,
  // so a count of 2 gives ["line1", "line2"] with lbound 0, and a count of 0 gives an empty
  // vector. The safearray wrapper owns the array until detach hands it to the caller.
  HRESULT Lines(LONG count, SAFEARRAY** lines) noexcept override {
    *lines = nullptr;
    if (count < 0) return kn::report_error(source(), "count cannot be negative", E_INVALIDARG);
    kn::safearray a(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count)));
    for (LONG i = 0; i < count; ++i) {
      kn::bstr line("line" + std::to_string(i + 1));
      SafeArrayPutElement(a.get(), &i, line.get());
    }
    *lines = a.detach();
    return S_OK;
  }
  // This is an [in, out] value, so a variable holding 5 and passed twice ends at 20.
  HRESULT Twice(LONG* value) noexcept override {
    *value *= 2;
    return S_OK;
  }
  // Each argument is described as it arrived, by-reference wrapping included.
  HRESULT Kinds(VARIANT a, VARIANT b, BSTR* result) noexcept override {
    *result = kn::bstr(kind_of(a) + " " + kind_of(b)).detach();
    return S_OK;
  }
  // The description is reported as given, so "boom" comes back as "error 0x80070057
  // (Test.Probe.1): boom".
  HRESULT Fail(BSTR description) noexcept override {
    return kn::report_error(source(), kn::to_utf8(description), E_INVALIDARG);
  }
  // The child is made on the first call and kept. Every later call hands out a new reference to
  // the same object, so a value put through p.Child stays readable. The child's own Child is
  // another object, made lazily in the same way, and it is also named "child".
  HRESULT get_Child(IDispatch** child) noexcept override {
    if (!child_) child_ = kn::make<CProbe>("child");
    *child = com_ptr<IDispatch>(child_).detach();
    return S_OK;
  }
  // Unlike Child, this makes a new object on every call and keeps nothing.
  HRESULT NewChild(IDispatch** child) noexcept override {
    *child = kn::make<CProbe>("new").detach();
    return S_OK;
  }

 private:
  kn::bstr name_;
  std::map<LONG, kn::variant> items_;
  // Stays null until get_Child first runs.
  com_ptr<IProbe> child_;
};

// An IDispatch written by hand, to report errors in every way a server may: EXCEPINFO filled at
// once or later, the thread's error information, or nothing but the HRESULT.
class CRaw final : public kn::implements<CRaw, IDispatch> {
 public:
  // Only names[0] is looked at. A known name gets its 1-based position as its id, so "Excep" is 1
  // and "WCode" is 5. Any other name gets DISPID_UNKNOWN and DISP_E_UNKNOWNNAME. The bound 5
  // matches the size of known.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) noexcept override {
    static const char16_t* known[] = {u"Excep", u"Deferred", u"Thread", u"Bare", u"WCode"};
    for (DISPID i = 0; i < 5; ++i)
      if (std::u16string_view(names[0]) == known[i]) {
        ids[0] = i + 1;
        return S_OK;
      }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  // Flags and arguments are ignored, and each id takes a single error route. Id 1 sets stale error
  // information on the thread before it fills EXCEPINFO, so the evaluator must prefer EXCEPINFO.
  // Id 2 leaves only pfnDeferredFillIn, which the caller must call to get the text. Id 3 uses only
  // the thread's error information. Id 4 returns a bare HRESULT. Id 5 sets only wCode 1001, which
  // the test expects as 0x800A03E9, that is 0x800A0000 plus 0x3E9 (1001).
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO* ex,
                 UINT*) noexcept override {
    switch (id) {
      case 1:
        kn::report_error({"Stale.1", IDispatch::iid}, "stale", E_FAIL);
        ex->scode = E_ACCESSDENIED;
        ex->bstrSource = kn::bstr("Raw.Source").detach();
        ex->bstrDescription = kn::bstr("denied").detach();
        return DISP_E_EXCEPTION;
      case 2:
        ex->pfnDeferredFillIn = [](EXCEPINFO* e) -> HRESULT {
          e->scode = E_ABORT;
          e->bstrSource = kn::bstr("Deferred").detach();
          e->bstrDescription = kn::bstr("filled late").detach();
          return S_OK;
        };
        return DISP_E_EXCEPTION;
      case 3:
        return kn::report_error({"Raw.1", IDispatch::iid}, "from thread", E_FAIL);
      case 4:
        return E_NOTIMPL;
      case 5:
        ex->wCode = 1001;
        return DISP_E_EXCEPTION;
    }
    // Any id outside 1..5.
    return DISP_E_MEMBERNOTFOUND;
  }
};

class EvalRunner : public testing::Test {
 protected:
  // The evaluator gets "Test.Default" as its default ProgID. No object is made until a statement
  // uses a name that is not bound, as LiteralsAndTypedFormsNeedNoObject checks.
  EvalRunner() : eval_(std::make_unique<evaluator>(creator(), "Test.Default")) {}

  // The evaluator is released first so the objects it holds are gone. The thread's error
  // information, which failing statements leave set, is cleared next. Only then are the module's
  // live objects counted.
  ~EvalRunner() override {
    eval_.reset();
    kn::clear_error_info();
    EXPECT_EQ(kn::this_module.objects.load(), 0) << "an object was leaked";
  }

  // Every call counts as an attempt, failures included. fail_next_ fails exactly one call, with
  // error information whose source is Factory.1. "Test.Raw" objects are not counted in created_.
  // Any ProgID other than the three known ones gets CO_E_CLASSSTRING.
  object_creator creator() {
    return [this](std::string_view progid, IDispatch** out) -> HRESULT {
      ++attempts_;
      if (fail_next_) {
        fail_next_ = false;
        return kn::report_error({"Factory.1", IDispatch::iid}, "no instrument today", E_FAIL);
      }
      if (progid == "Test.Raw") {
        *out = kn::make<CRaw>().detach();
        return S_OK;
      }
      if (progid != "Test.Probe" && progid != "Test.Default") return CO_E_CLASSSTRING;
      ++created_;
      *out = kn::make<CProbe>(std::string(progid)).detach();
      return S_OK;
    };
  }

  // Runs one statement in the fixture's evaluator, so variables and the default object carry over
  // from earlier calls.
  std::string line(std::string_view statement, output_style style = output_style::plain) {
    outcome o = eval_->run(statement);
    return outcome_line(o, style);
  }

  // statement, expected line (a trailing '*' matches any rest)
  using steps = kn::test::table<const char*, std::string>;
  // An expected line that ends in '*' is compared only up to that star. For example, "error
  // 0x80020006*" accepts any line that starts with "error 0x80020006". An empty expected line is
  // compared exactly.
  void script(const steps& rows) {
    kn::test::for_each_row(rows, [&](const char* statement, const std::string& expected) {
      std::string got = line(statement);
      if (!expected.empty() && expected.back() == '*') {
        std::string prefix = expected.substr(0, expected.size() - 1);
        EXPECT_EQ(got.substr(0, prefix.size()), prefix) << got;
      } else {
        EXPECT_EQ(got, expected);
      }
    });
  }

  std::unique_ptr<evaluator> eval_;
  // Creation calls of every kind, failed ones included.
  int attempts_ = 0;
  // Only the probes made for "Test.Probe" or "Test.Default".
  int created_ = 0;
  // Read and cleared by the next creation call.
  bool fail_next_ = false;
};

// The '%' suffix makes &HFFFF a 16-bit value, which reads as -1, while the bare form is a VT_I4
// 65535. CInt(2.5) gives 2 and CLng(7.5) gives 8: halves round to the even neighbour.
TEST_F(EvalRunner, LiteralsAndTypedFormsNeedNoObject) {
  script({
      {__LINE__, "1", "VT_I4 1"},
      {__LINE__, "-2147483648", "VT_I4 -2147483648"},
      {__LINE__, "&HFFFF%", "VT_I2 -1"},
      {__LINE__, "&HFFFF", "VT_I4 65535"},
      {__LINE__, R"("a\"b")", R"(VT_BSTR "a\"b")"},
      {__LINE__, "1.5", "VT_R8 1.5"},
      {__LINE__, "1e2", "VT_R8 100"},
      {__LINE__, "True", "VT_BOOL True"},
      {__LINE__, "false", "VT_BOOL False"},
      {__LINE__, "Empty", "VT_EMPTY"},
      {__LINE__, "(5)", "VT_I4 5"},
      {__LINE__, "CInt(7)", "VT_I2 7"},
      {__LINE__, "CInt(2.5)", "VT_I2 2"},
      {__LINE__, "CLng(7.5)", "VT_I4 8"},
      {__LINE__, "CByte(255)", "VT_UI1 255"},
      {__LINE__, "CDbl(2)", "VT_R8 2"},
      {__LINE__, R"(CDbl("1.25"))", "VT_R8 1.25"},
      {__LINE__, "CByte(256)", "error 0x8002000A (knlumen): CByte of VT_I4: *"},
      {__LINE__, "CInt(40000)", "error 0x8002000A (knlumen): CInt of VT_I4: *"},
      {__LINE__, R"(CInt("x"))", "error 0x80020005 (knlumen): CInt of VT_BSTR: *"},
      {__LINE__, "5.Name",
       "error 0x80020005 (knlumen): .Name needs an object, but the value is VT_I4"},
  });
  // No statement here names a member, so the creator is never called.
  EXPECT_EQ(attempts_, 0) << "the default object is made only when needed";
}

// Names are matched without regard to case. Each unbound name is looked up on the one default
// object, which is made once.
TEST_F(EvalRunner, DefaultObjectIsCreatedOnFirstUseAndKept) {
  script({
      {__LINE__, "Name", R"(VT_BSTR "Test.Default")"},
      {__LINE__, R"(name = "renamed")", "VT_EMPTY"},
      {__LINE__, "NAME", R"(VT_BSTR "renamed")"},
      {__LINE__, "Child", "VT_DISPATCH"},
      {__LINE__, "Child.Name", R"(VT_BSTR "child")"},
      {__LINE__, "Child.Child.Name", R"(VT_BSTR "child")"},
      {__LINE__, R"(Item(1) = "one")", "VT_EMPTY"},
      {__LINE__, "Item(1)", R"(VT_BSTR "one")"},
  });
  EXPECT_EQ(created_, 1);
}

// A failed creation is not kept, so the next statement that needs the default object calls the
// creator again.
TEST_F(EvalRunner, FailedDefaultObjectIsTriedAgain) {
  fail_next_ = true;
  script({
      {__LINE__, "Name", "error 0x80004005 (Factory.1): no instrument today"},
      {__LINE__, "Name", R"(VT_BSTR "Test.Default")"},
  });
  EXPECT_EQ(attempts_, 2);
}

// ":=" binds a variable, and "q := p" shares the same object, so a rename through q shows through
// p. A plain "=" to a variable is refused.
TEST_F(EvalRunner, VariablesAndCreateObject) {
  script({
      {__LINE__, R"(p := CreateObject("Test.Probe"))", "VT_DISPATCH"},
      {__LINE__, "p.Name", R"(VT_BSTR "Test.Probe")"},
      {__LINE__, "P.NAME", R"(VT_BSTR "Test.Probe")"},
      {__LINE__, "q := p", "VT_DISPATCH"},
      {__LINE__, R"(q.Name = "shared")", "VT_EMPTY"},
      {__LINE__, "p.Name", R"(VT_BSTR "shared")"},
      {__LINE__, "c := p.Child", "VT_DISPATCH"},
      {__LINE__, "c.Name", R"(VT_BSTR "child")"},
      {__LINE__, "x := 5", "VT_I4 5"},
      {__LINE__, "x", "VT_I4 5"},
      {__LINE__, "x := CInt(x)", "VT_I2 5"},
      {__LINE__, "x", "VT_I2 5"},
      {__LINE__, "x.Name",
       "error 0x80020005 (knlumen): .Name needs an object, but the value is VT_I2"},
      {__LINE__, "x(1)",
       "error 0x80020005 (knlumen): 'x' holds VT_I2; only an object takes arguments (for its "
       "default member)"},
      {__LINE__, "x = 6", "error 0x80070057 (knlumen): 'x' is a variable; bind it with x := value"},
      {__LINE__, "e := Empty", "VT_EMPTY"},
      {__LINE__, "e.Name",
       "error 0x80020005 (knlumen): .Name needs an object, but the value is VT_EMPTY"},
      {__LINE__, R"(CreateObject("Test.Probe").Child.Name)", R"(VT_BSTR "child")"},
      {__LINE__, R"(CreateObject("No.Such"))", R"(error 0x800401F3: cannot create "No.Such": *)"},
      {__LINE__, "CreateObject(Empty)", R"(error 0x800401F3: cannot create "": *)"},
      {__LINE__, "CreateObject(p)",
       "error 0x80020005 (knlumen): CreateObject needs a ProgID text*"},
  });
  // A failed binding keeps the old value.
  script({{__LINE__, "x := p.Nope", "error 0x80020006*"}, {__LINE__, "x", "VT_I2 5"}});
  // Two probes come from the two CreateObject("Test.Probe") calls. "No.Such" fails before anything
  // is counted, and no statement uses an unbound name.
  EXPECT_EQ(created_, 2) << "no default object";
}

// A variable passed alone arrives as VT_BYREF|VT_VARIANT, so out and in-out parameters can write
// back into it. Wrapping it in parentheses passes a copy: Lines then refuses it with a type
// mismatch, and m keeps 7. An empty slot in an argument list counts as an omitted argument. The
// unbound name at the end makes the default probe, which has no such member.
TEST_F(EvalRunner, AVariableAloneIsPassedByReference) {
  script({
      {__LINE__, R"(p := CreateObject("Test.Probe"))", "VT_DISPATCH"},
      {__LINE__, "n := Empty", "VT_EMPTY"},
      {__LINE__, "p.Lines(2, n)", "VT_EMPTY"},
      {__LINE__, "n", R"(VT_ARRAY|VT_BSTR (0 to 1) ["line1", "line2"])"},
      {__LINE__, "p.Lines(1, N)", "VT_EMPTY"},
      {__LINE__, "n", R"(VT_ARRAY|VT_BSTR (0 to 0) ["line1"])"},
      {__LINE__, "m := 7", "VT_I4 7"},
      {__LINE__, "p.Lines(2, (m))", "error 0x80020005: Lines: argument 2: Type mismatch*"},
      {__LINE__, "m", "VT_I4 7"},
      {__LINE__, "v := 5", "VT_I4 5"},
      {__LINE__, "p.Twice(v)", "VT_EMPTY"},
      {__LINE__, "p.Twice(v)", "VT_EMPTY"},
      {__LINE__, "v", "VT_I4 20"},
      {__LINE__, "p.Kinds(v)", R"(VT_BSTR "VT_BYREF|VT_VARIANT:VT_I4 VT_ERROR:0x80020004")"},
      {__LINE__, "p.Kinds((v), )", R"(VT_BSTR "VT_I4 VT_ERROR:0x80020004")"},
      {__LINE__, "p.Kinds(, 1)", R"(VT_BSTR "VT_ERROR:0x80020004 VT_I4")"},
      {__LINE__, "p.Kinds(CInt(1), CByte(2))", R"(VT_BSTR "VT_I2 VT_UI1")"},
      {__LINE__, R"(p.Kinds(Empty, "s"))", R"(VT_BSTR "VT_EMPTY VT_BSTR")"},
      {__LINE__, "p.Kinds(p, 1.5)", R"(VT_BSTR "VT_BYREF|VT_VARIANT:VT_DISPATCH VT_R8")"},
      {__LINE__, "p.Kinds(True)", R"(VT_BSTR "VT_BOOL VT_ERROR:0x80020004")"},
      // A name not bound is a member of the default object, never a variable.
      {__LINE__, "p.Kinds(unbound)", "error 0x80020006: unbound: Unknown name*"},
  });
}

// As in Basic, arguments given to a property that takes none, or to an object in a variable, go
// to the value's default member.
TEST_F(EvalRunner, ArgumentsOfAPropertyWithoutParametersGoToItsDefaultMember) {
  script({
      {__LINE__, R"(p := CreateObject("Test.Probe"))", "VT_DISPATCH"},
      {__LINE__, R"(p.Child(3) = "three")", "VT_EMPTY"},
      {__LINE__, "p.Child(3)", R"(VT_BSTR "three")"},
      {__LINE__, "p.Child.Item(3)", R"(VT_BSTR "three")"},
      {__LINE__, "c := p.Child", "VT_DISPATCH"},
      {__LINE__, "c(3)", R"(VT_BSTR "three")"},
      {__LINE__, "c(4) = 4", "VT_EMPTY"},
      {__LINE__, "c.Item(4)", "VT_I4 4"},
      {__LINE__, "c(4, 5)", "error 0x8002000E: c's default member: *"},
      {__LINE__, R"(p.Child("x"))",
       "error 0x80020005: Child's default member: argument 1: Type mismatch*"},
      {__LINE__, "Child(1) = 9", "VT_EMPTY"},
      {__LINE__, "Child.Item(1)", "VT_I4 9"},
      // Not an object: the arguments' own error. A method is never run without its arguments.
      {__LINE__, "p.Name(1)", "error 0x8002000E: Name: *"},
      {__LINE__, "p.NewChild(1)", "error 0x8002000E: NewChild: *"},
  });
}

// Putting 5 into the BSTR property Name stores the text "5". Child has no put, so assigning to it
// gives member not found. "p.Name = p.Nope" fails while evaluating the right side, so Name keeps
// "5". The closing "1" shows that the evaluator still runs after syntax errors.
TEST_F(EvalRunner, PutsAndErrorsOfMembers) {
  script({
      {__LINE__, R"(p := CreateObject("Test.Probe"))", "VT_DISPATCH"},
      {__LINE__, R"(p.Item(3) = "three")", "VT_EMPTY"},
      {__LINE__, "p.Item(3)", R"(VT_BSTR "three")"},
      {__LINE__, "p.Item(4)", "VT_EMPTY"},
      {__LINE__, "p.Name = 5", "VT_EMPTY"},
      {__LINE__, "p.Name", R"(VT_BSTR "5")"},
      {__LINE__, R"(p.Fail("boom"))", "error 0x80070057 (Test.Probe.1): boom"},
      {__LINE__, "x := 0", "VT_I4 0"},
      {__LINE__, "p.Lines(-1, x)", "error 0x80070057 (Test.Probe.1): count cannot be negative"},
      {__LINE__, "p.Nope", "error 0x80020006: Nope: Unknown name*"},
      {__LINE__, R"(p.Lines("abc", x))", "error 0x80020005: Lines: argument 1: Type mismatch*"},
      {__LINE__, R"(p.Item("x") = 1)", "error 0x80020005: Item: argument 1: Type mismatch*"},
      {__LINE__, "p.Name(1, 2, 3)", "error 0x8002000E: Name: *"},
      {__LINE__, "p.Child = 1", "error 0x80020003: Child: Member not found*"},
      {__LINE__, "p.Name = p.Nope", "error 0x80020006: Nope: Unknown name*"},
      {__LINE__, "p.Name", R"(VT_BSTR "5")"},
      {__LINE__, "p.Name := 1",
       "error 0x80070057 (knlumen): syntax error at column 8: ':=' needs a variable name on its "
       "left"},
      {__LINE__, "", "error 0x80070057 (knlumen): syntax error at column 1: empty statement"},
      {__LINE__, "1", "VT_I4 1"},
  });
}

// Each row checks which route wins when several are possible: EXCEPINFO first, then the thread's
// error information, then the bare code with the evaluator's own text.
TEST_F(EvalRunner, ErrorsComeFromExcepinfoThenErrorInfoThenTheBareCode) {
  script({
      {__LINE__, R"(r := CreateObject("Test.Raw"))", "VT_DISPATCH"},
      {__LINE__, "r.Excep", "error 0x80070005 (Raw.Source): denied"},
      {__LINE__, "r.Deferred", "error 0x80004004 (Deferred): filled late"},
      {__LINE__, "r.Thread", "error 0x80004005 (Raw.1): from thread"},
      {__LINE__, "r.Bare", "error 0x80004001: Bare: *"},
      {__LINE__, "r.WCode", "error 0x800A03E9: WCode: *"},
  });
  // The stale error information set by r.Excep must not show up in a later, unrelated failure.
  EXPECT_EQ(line("r.Bare").find("Stale"), std::string::npos);
}

// In JSON a value keeps its type name and an array keeps its lbound. An error becomes an object
// with hresult, source and description, with the quote in the description escaped.
TEST_F(EvalRunner, JsonLines) {
  // statement, JSON line
  const kn::test::table<const char*, const char*> rows = {
      {__LINE__, R"(p := CreateObject("Test.Probe"))", R"({"vt":"VT_DISPATCH"})"},
      {__LINE__, "n := Empty", R"({"vt":"VT_EMPTY"})"},
      {__LINE__, "p.Lines(2, n)", R"({"vt":"VT_EMPTY"})"},
      {__LINE__, "n", R"({"vt":"VT_ARRAY|VT_BSTR","lbound":0,"value":["line1","line2"]})"},
      {__LINE__, "p.Name = True", R"({"vt":"VT_EMPTY"})"},
      {__LINE__, "p.Name", R"({"vt":"VT_BSTR","value":"True"})"},
      {__LINE__, "CInt(5)", R"({"vt":"VT_I2","value":5})"},
      {__LINE__, R"(p.Fail("q\"x"))",
       R"({"error":{"hresult":"0x80070057","source":"Test.Probe.1","description":"q\"x"}})"},
  };
  kn::test::for_each_row(rows, [&](const char* statement, const char* json) {
    EXPECT_EQ(line(statement, output_style::json), json);
  });
}

// run_statements returns the number of failed statements. Values go to out and failures go to err,
// prefixed with their 1-based statement number. The CR LF inside a string is printed escaped, so
// each value stays on one line.
TEST_F(EvalRunner, ValuesGoToOutAndFailuresToErrWithWhereTheyStood) {
  std::ostringstream out, err;
  statement_printer printer{output_style::plain, out, err};
  int failed = run_statements(*eval_, {"x := 1", "x.Foo", "\"multi\r\nline\"", "(1", "x"}, printer);
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(out.str(), "VT_I4 1\nVT_BSTR \"multi\\r\\nline\"\nVT_I4 1\n");
  EXPECT_EQ(err.str(),
            "knlumen eval: statement 2: error 0x80020005 (knlumen): .Foo needs an object, but the "
            "value is VT_I4\n"
            "knlumen eval: statement 4: error 0x80070057 (knlumen): syntax error at column 1: "
            "missing ')' for this '('\n");

  // With --json, out keeps one object per statement.
  std::ostringstream json_out, json_err;
  statement_printer json{output_style::json, json_out, json_err};
  // In JSON style a failure also goes to out, as an error object, so out keeps one line per
  // statement. err still gets the plain text.
  EXPECT_EQ(run_statements(*eval_, {"x", "x("}, json), 1);
  EXPECT_EQ(
      json_out.str(),
      "{\"vt\":\"VT_I4\",\"value\":1}\n{\"error\":{\"hresult\":\"0x80070057\",\"source\":"
      "\"knlumen\",\"description\":\"syntax error at column 2: missing ')' for this '('\"}}\n");
  EXPECT_EQ(json_err.str(),
            "knlumen eval: statement 2: error 0x80070057 (knlumen): syntax error at column 2: "
            "missing ')' for this '('\n");
}

TEST_F(EvalRunner, MacroRunsALineAStatementAndSkipsBlanksAndComments) {
  const std::string macro =
      "\xEF\xBB\xBFx := &H10 ' sixteen\r\n"
      "\n"
      "   ' a comment line\r\n"
      "\t\n"
      "s := \"it's\" ' the ' in the string stays\n"
      "x(\n"
      "s\n"
      "x";  // the last line without a line end
  std::istringstream in(macro);
  std::ostringstream out, err;
  statement_printer printer{output_style::plain, out, err};
  EXPECT_EQ(run_macro(*eval_, in, "m.txt", printer), 1);
  EXPECT_EQ(out.str(), "VT_I4 16\nVT_BSTR \"it's\"\nVT_BSTR \"it's\"\nVT_I4 16\n");
  EXPECT_EQ(err.str(),
            "knlumen eval: m.txt:6: error 0x80070057 (knlumen): syntax error at column 2: missing "
            "')' for this '('\n");
}

TEST_F(EvalRunner, MacroLineTooLongIsAFailedStatementAndTheNextLinesRun) {
  // The quotes make this line two bytes longer than max_macro_line.
  std::istringstream in("1\n\"" + std::string(max_macro_line, 'a') + "\"\n2\n");
  std::ostringstream out, err;
  statement_printer printer{output_style::plain, out, err};
  // Only the long line fails, and the lines after it still run.
  EXPECT_EQ(run_macro(*eval_, in, "big", printer), 1);
  EXPECT_EQ(out.str(), "VT_I4 1\nVT_I4 2\n");
  EXPECT_EQ(err.str(), "knlumen eval: big:2: error 0x80070057 (knlumen): line longer than " +
                           std::to_string(max_macro_line) + " bytes\n");
}

TEST_F(EvalRunner, EmptyMacroRunsNothing) {
  // Text that is empty, only line ends, or only a comment runs no statement, writes nothing and
  // reports no failures.
  for (const char* text : {"", "\n\n", "' only\n"}) {
    std::istringstream in(text);
    std::ostringstream out, err;
    statement_printer printer{output_style::plain, out, err};
    EXPECT_EQ(run_macro(*eval_, in, "m", printer), 0);
    EXPECT_EQ(out.str() + err.str(), "");
  }
  // With no statement run, no default object is made.
  EXPECT_EQ(attempts_, 0);
}

TEST_F(EvalRunner, AValueThatCannotBeShownIsAFailure) {
  outcome o;
  // A variant type that outcome_line cannot show.
  o.value.vt = 0x42;
  EXPECT_EQ(outcome_line(o, output_style::plain),
            "error 0x80020008 (knlumen): bad variant type VT_0x0042");
  // outcome_line marks the outcome as failed as well as printing the error.
  EXPECT_FALSE(o.ok);
  // Puts back a type with nothing to free before o is destroyed.
  o.value.vt = VT_EMPTY;
}

}  // namespace
}  // namespace kn::cli
