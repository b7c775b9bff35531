// Late-bound calls through the dispatch metadata: argument counting and coercion, optional and
// [out] parameters, properties, and how member failures reach the caller.
#include <gtest/gtest.h>

#include <vector>

#include "platform/automation/text.h"
#include "tests/support/case_table.h"
#include "tests/testlib/KNTestWidget.h"

namespace {
// Outcome of one Invoke. arg_err starts at 0xFFFF so a check can tell whether the object wrote an
// index, and excep starts zeroed so any field left unfilled stays null.
struct call {
  HRESULT hr;
  kn::variant result;
  EXCEPINFO excep{};
  UINT arg_err = 0xFFFF;
  // Frees what the object put in EXCEPINFO; SysFreeString ignores the null fields.
  ~call() {
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
};

// Invokes with arguments given in natural order (reversed into DISPPARAMS here).
void invoke(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, call& c,
            bool with_excep = true) {
  // DISPPARAMS lists arguments last first, so {bob, hi} goes in as rgvarg[0] = hi, rgvarg[1] =
  // bob, and arg_err indices count in that order. These are plain struct copies, so the callers
  // keep ownership of what they point to.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  // A property put names its value DISPID_PROPERTYPUT; that is rgvarg[0], the last argument in
  // natural order.
  DISPPARAMS p{reversed.data(), (flags & DISPATCH_PROPERTYPUT) ? &put : nullptr,
               static_cast<UINT>(reversed.size()), (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
  // With with_excep false no EXCEPINFO is passed, so the member's own HRESULT comes back instead
  // of DISP_E_EXCEPTION.
  c.hr = d->Invoke(id, GUID_NULL, 0, flags, &p, &c.result, with_excep ? &c.excep : nullptr,
                   &c.arg_err);
}

// An omitted optional argument: given it, Greet answers "Hello Bob", the same as when the argument
// is left off.
VARIANT missing() {
  return kn::variant::missing();
}  // VT_ERROR holds no resource

class DispatchTest : public ::testing::Test {
 protected:
  kn::com_ptr<IDispatch> widget = kn::make<CKNTestWidget>().as<IDispatch>();
  DISPID id(const char16_t* name) {
    DISPID d = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    EXPECT_EQ(widget->GetIDsOfNames(GUID_NULL, &n, 1, 0, &d), S_OK);
    return d;
  }
};

TEST_F(DispatchTest, NamesResolveCaseInsensitivelyAndUnknownNamesFail) {
  EXPECT_EQ(id(u"greet"), 1);
  EXPECT_EQ(id(u"GREET"), 1);
  EXPECT_EQ(id(u"Count"), 4);
  // After the first name, the others are that member's parameter names, so ids[1] is the position
  // of Add's parameter B. One unknown name fails the whole call, yet the known ids are still
  // filled.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"B"),
                      const_cast<LPOLESTR>(u"nope")};
  DISPID ids[3];
  EXPECT_EQ(widget->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);
  LPOLESTR bad = const_cast<LPOLESTR>(u"Greetings");
  EXPECT_EQ(widget->GetIDsOfNames(GUID_NULL, &bad, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(IKNTestWidget::dispatch().help(2), "Splits text at commas; no array for an empty text");
}

// Greet (1) takes a name and an optional greeting that defaults to Hello. Add (7) coerces its
// arguments to numbers and defaults its second to 1, so "5" gives 6. A text that cannot be coerced
// fails with its index in reversed order: in {two, junk}, junk is rgvarg[0].
TEST_F(DispatchTest, ArgumentCountsDefaultsAndCoercion) {
  // These own their strings; the rows hold plain copies, so these must outlive the rows.
  kn::variant bob("Bob"), hi("Hi"), five("5"), junk("x"), two(LONG{2});
  // member, arguments, result, expected result as text (or null), argument in error
  const kn::test::table<DISPID, std::vector<VARIANT>, HRESULT, const char*, UINT> rows = {
      {__LINE__, 1, {bob}, S_OK, "Hello Bob", 0xFFFF},
      {__LINE__, 1, {bob, hi}, S_OK, "Hi Bob", 0xFFFF},
      {__LINE__, 1, {bob, missing()}, S_OK, "Hello Bob", 0xFFFF},
      {__LINE__, 1, {}, DISP_E_BADPARAMCOUNT, nullptr, 0xFFFF},
      {__LINE__, 1, {bob, hi, hi}, DISP_E_BADPARAMCOUNT, nullptr, 0xFFFF},
      {__LINE__, 7, {five}, S_OK, "6", 0xFFFF},
      {__LINE__, 7, {five, two}, S_OK, "7", 0xFFFF},
      {__LINE__, 7, {junk}, DISP_E_TYPEMISMATCH, nullptr, 0},
      {__LINE__, 7, {two, junk}, DISP_E_TYPEMISMATCH, nullptr, 0},
      {__LINE__, 99, {}, DISP_E_MEMBERNOTFOUND, nullptr, 0xFFFF},
  };
  kn::test::for_each_row(rows, [&](DISPID member, const std::vector<VARIANT>& args, HRESULT hr,
                                   const char* expected_text, UINT arg_err) {
    call c;
    // Both flags are set, as a caller that cannot tell a method from a property get would set
    // them.
    invoke(widget.get(), member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, c);
    EXPECT_EQ(c.hr, hr);
    if (expected_text) {
      kn::variant text;
      ASSERT_EQ(VariantChangeType(&text, &c.result, 0, VT_BSTR), S_OK);
      EXPECT_EQ(kn::to_utf8(text.bstrVal), expected_text);
    }
    if (arg_err != 0xFFFF) {
      EXPECT_EQ(c.arg_err, arg_err);
    }
  });
}

// Member 6 answers with the variant type it was given: VT_I2 stays VT_I2, and a VT_BYREF | VT_I4
// comes back by reference, not dereferenced.
TEST_F(DispatchTest, VariantParametersArriveExactlyAsPassed) {
  LONG target = 42;
  VARIANT byref;
  VariantInit(&byref);
  byref.vt = VT_BYREF | VT_I4;
  byref.plVal = &target;
  kn::variant i2(SHORT{7});
  for (VARIANT v : {static_cast<VARIANT>(i2), byref}) {
    call c;
    invoke(widget.get(), 6, DISPATCH_METHOD, {v}, c);
    ASSERT_EQ(c.hr, S_OK);
    EXPECT_EQ(c.result.vt, v.vt);
  }
}

// Split (2) returns its parts through an [out] argument. In a by-reference VARIANT it is a
// zero-based BSTR array ("a,b,c" gives bounds 0 to 2); through a SAFEARRAY pointer it is the array
// itself. An empty text leaves VT_EMPTY, and a by-value VT_I4 there is a type mismatch.
TEST_F(DispatchTest, OutArraysLandInByRefVariantsOrArrays) {
  kn::variant text("a,b,c"), empty("");
  {
    kn::variant out;
    VARIANT ref;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &out;
    call c;
    invoke(widget.get(), 2, DISPATCH_METHOD, {text, ref}, c);
    ASSERT_EQ(c.hr, S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
    LONG lb = -1, ub = -1;
    SafeArrayGetLBound(out.parray, 1, &lb);
    SafeArrayGetUBound(out.parray, 1, &ub);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, 2);
  }
  {
    kn::safearray direct;
    VARIANT ref;
    ref.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
    ref.pparray = direct.put();
    call c;
    invoke(widget.get(), 2, DISPATCH_METHOD, {text, ref}, c);
    ASSERT_EQ(c.hr, S_OK);
    EXPECT_TRUE(direct);
  }
  {
    kn::variant out(LONG{3});
    VARIANT ref;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &out;
    call c;
    invoke(widget.get(), 2, DISPATCH_METHOD, {empty, ref}, c);
    ASSERT_EQ(c.hr, S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);  // no array for an empty text
  }
  {
    kn::variant wrong(LONG{1});
    call c;
    invoke(widget.get(), 2, DISPATCH_METHOD, {text, wrong}, c);
    EXPECT_EQ(c.hr, DISP_E_TYPEMISMATCH);
  }
}

// Join (9) takes the array by value, inside a by-reference VARIANT, or as a pointer to the
// SAFEARRAY pointer; a plain number is a type mismatch.
TEST_F(DispatchTest, InArrayPointersReadTheCallersArrayInEveryForm) {
  kn::variant parts;
  {
    // Split("x,y") makes the array the three forms below hand back to Join.
    VARIANT ref;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &parts;
    call c;
    invoke(widget.get(), 2, DISPATCH_METHOD, {kn::variant("x,y"), ref}, c);
    ASSERT_EQ(c.hr, S_OK);
    ASSERT_EQ(parts.vt, VT_ARRAY | VT_BSTR);
  }
  // Never cleared, so only parts frees the array.
  VARIANT by_value = parts;  // shallow: parts keeps ownership
  VARIANT in_variant;
  in_variant.vt = VT_BYREF | VT_VARIANT;
  in_variant.pvarVal = &parts;
  VARIANT by_ref;
  by_ref.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
  by_ref.pparray = &parts.parray;
  for (VARIANT v : {by_value, in_variant, by_ref}) {
    SCOPED_TRACE(v.vt);
    call c;
    invoke(widget.get(), 9, DISPATCH_METHOD, {v}, c);
    ASSERT_EQ(c.hr, S_OK);
    ASSERT_EQ(c.result.vt, VT_BSTR);
    EXPECT_EQ(kn::to_utf8(c.result.bstrVal), "x,y");
  }
  call not_an_array;
  invoke(widget.get(), 9, DISPATCH_METHOD, {kn::variant(LONG{1})}, not_an_array);
  EXPECT_EQ(not_an_array.hr, DISP_E_TYPEMISMATCH);
}

// Member 8 writes into each by-reference VARIANT the other's value as text: "L" and 9 come back as
// "9" and "L".
TEST_F(DispatchTest, InOutParametersReadAndWriteTheCallersVariables) {
  kn::variant left("L"), right(LONG{9});
  VARIANT a, b;
  a.vt = b.vt = VT_BYREF | VT_VARIANT;
  a.pvarVal = &left;
  b.pvarVal = &right;
  call c;
  invoke(widget.get(), 8, DISPATCH_METHOD, {a, b}, c);
  ASSERT_EQ(c.hr, S_OK);
  ASSERT_EQ(left.vt, VT_BSTR);
  ASSERT_EQ(right.vt, VT_BSTR);
  EXPECT_EQ(kn::to_utf8(left.bstrVal), "9");
  EXPECT_EQ(kn::to_utf8(right.bstrVal), "L");
}

// Count (4): a put stores the value and a get returns it as VT_I4. A negative put fails; with
// EXCEPINFO, the code, the ProgID and the message travel in it under DISP_E_EXCEPTION.
TEST_F(DispatchTest, PropertiesAndMemberErrors) {
  kn::variant five(LONG{5}), negative(LONG{-1});
  call put;
  invoke(widget.get(), 4, DISPATCH_PROPERTYPUT, {five}, put);
  ASSERT_EQ(put.hr, S_OK);
  call get;
  invoke(widget.get(), 4, DISPATCH_PROPERTYGET, {}, get);
  ASSERT_EQ(get.hr, S_OK);
  EXPECT_EQ(get.result.vt, VT_I4);
  EXPECT_EQ(get.result.lVal, 5);

  call bad;
  invoke(widget.get(), 4, DISPATCH_PROPERTYPUT, {negative}, bad);
  EXPECT_EQ(bad.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(bad.excep.scode, E_INVALIDARG);
  EXPECT_EQ(kn::to_utf8(bad.excep.bstrSource), "KNTest.Widget.1");
  EXPECT_EQ(kn::to_utf8(bad.excep.bstrDescription), "Count cannot be negative");

  // Without EXCEPINFO the member's HRESULT comes back and the error information stays set.
  kn::variant why("broken");
  call fail;
  invoke(widget.get(), 3, DISPATCH_METHOD, {why}, fail, false);
  EXPECT_EQ(fail.hr, E_INVALIDARG);
  // take_error_info reads the thread's error information for this HRESULT, including the interface
  // it names.
  kn::error_details d = kn::take_error_info(fail.hr);
  EXPECT_EQ(d.description, "broken");
  EXPECT_EQ(d.source, "KNTest.Widget.1");
  EXPECT_EQ(d.iid, IKNTestWidget::iid);

  call method_as_put;
  // Member 5 is a method, so a property put finds no member.
  invoke(widget.get(), 5, DISPATCH_PROPERTYPUT, {five}, method_as_put);
  EXPECT_EQ(method_as_put.hr, DISP_E_MEMBERNOTFOUND);
}

// The module's object count rises while an object lives and falls back after release. Every
// interface yields one IUnknown, and ISupportErrorInfo says S_OK only for IKNTestWidget. An
// unimplemented interface gives an empty pointer from try_as and a throw from as.
TEST(ImplementsTest, QueryInterfaceIdentityAndModuleCount) {
  long before = kn::this_module.objects.load();
  {
    auto w = kn::make<CKNTestWidget>();
    EXPECT_GT(kn::this_module.objects.load(), before);
    auto unk1 = w.as<IUnknown>();
    auto unk2 = w.as<IDispatch>().as<IUnknown>();
    EXPECT_EQ(unk1.get(), unk2.get());
    auto sei = w.as<ISupportErrorInfo>();
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IKNTestWidget::iid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IDispatch::iid), S_FALSE);
    EXPECT_FALSE(w.try_as<IErrorInfo>());
    EXPECT_THROW(w.as<IErrorInfo>(), kn::hresult_error);
  }
  EXPECT_EQ(kn::this_module.objects.load(), before);
}

// guard turns what a body throws into an HRESULT plus error information from src. An hresult_error
// keeps its code and text; a std::runtime_error becomes DISP_E_EXCEPTION with "Unknown Error!";
// bad_alloc becomes E_OUTOFMEMORY; a normal return passes through.
TEST(GuardTest, ExceptionsBecomeHresultsWithErrorInformation) {
  kn::error_source src{"Some.Class.1", IKNTestWidget::iid};
  // body, result, description
  const kn::test::table<HRESULT (*)(), HRESULT, const char*> rows = {
      {__LINE__, []() -> HRESULT { throw kn::hresult_error(E_FAIL, "described"); }, E_FAIL,
       "described"},
      {__LINE__, []() -> HRESULT { throw std::runtime_error("x"); }, DISP_E_EXCEPTION,
       "Unknown Error!"},
      {__LINE__, []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY, ""},
      {__LINE__, []() -> HRESULT { throw kn::hresult_error(E_ABORT); }, E_ABORT, ""},
      {__LINE__, []() -> HRESULT { return S_FALSE; }, S_FALSE, ""},
  };
  kn::test::for_each_row(rows,
                         [&](HRESULT (*body)(), HRESULT expected_hr, const char* description) {
                           // Cleared first so a row without a description cannot read what the
                           // previous row left.
                           kn::clear_error_info();
                           HRESULT hr = kn::guard(src, body);
                           EXPECT_EQ(hr, expected_hr);
                           kn::error_details d = kn::take_error_info(hr);
                           EXPECT_EQ(d.description, description);
                           if (*description) {
                             EXPECT_EQ(d.source, "Some.Class.1");
                           }
                         });
}
}  // namespace
