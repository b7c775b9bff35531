// Type information served from a dispatch table: what a caller that lists an object's members
// reads through IDispatch::GetTypeInfo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/text.h"
#include "platform/com/type_info.h"
#include "tests/support/case_table.h"
#include "tests/testlib/KNTestWidget.h"

namespace {

// The count starts at 9 so the check sees it set to 1; index 0 is the only type information
// offered.
kn::com_ptr<ITypeInfo> type_info_of(IDispatch* object) {
  kn::com_ptr<ITypeInfo> info;
  UINT count = 9;
  EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
  return info;
}

// Collects up to 8 names, converting each BSTR to UTF-8 and freeing it; count says how many slots
// were filled.
std::vector<std::string> names_of(ITypeInfo* info, MEMBERID id) {
  BSTR names[8] = {};
  UINT count = 0;
  EXPECT_EQ(info->GetNames(id, names, 8, &count), S_OK);
  std::vector<std::string> out;
  for (UINT i = 0; i < count; ++i) {
    out.push_back(kn::to_utf8(names[i]));
    SysFreeString(names[i]);
  }
  return out;
}

TEST(TypeInfo, DescribesTheInterfaceAndEveryDeclaredMember) {
  // The widget is made directly, not through the registry.
  kn::com_ptr<IDispatch> widget = kn::make<CKNTestWidget>().as<IDispatch>();
  kn::com_ptr<ITypeInfo> info = type_info_of(widget.get());
  ASSERT_TRUE(info);

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IKNTestWidget::iid);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  // Each member of the dispatch table becomes one function description, so cFuncs equals the
  // member count.
  EXPECT_EQ(attr->cFuncs, IKNTestWidget::dispatch().members().size());
  info->ReleaseTypeAttr(attr);

  BSTR name = nullptr, doc = nullptr;
  // MEMBERID_NIL asks for the interface's own name rather than a member's.
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(kn::to_utf8(name), "IKNTestWidget");
  SysFreeString(name);
  SysFreeString(doc);
  // Id 7 is Add, whose documentation string names its default.
  ASSERT_EQ(info->GetDocumentation(7, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(kn::to_utf8(name), "Add");
  EXPECT_EQ(kn::to_utf8(doc), "Adds b (default 1) to a");
  SysFreeString(name);
  SysFreeString(doc);

  // The property's names are those of its put, the value last; a [retval] is no parameter.
  EXPECT_EQ(names_of(info.get(), 4), (std::vector<std::string>{"Count", "value"}));
  EXPECT_EQ(names_of(info.get(), 7), (std::vector<std::string>{"Add", "a", "b"}));
}

TEST(TypeInfo, FunctionsCarryKindsTypesFlagsAndDefaults) {
  // In the rows, index and id differ: indexes 3 and 4 are the get and put of the same property,
  // both under id 4. Only the put takes a parameter, and only Greet and Add have optional ones,
  // each carrying a default.
  kn::com_ptr<ITypeInfo> info = type_info_of(kn::make<CKNTestWidget>().as<IDispatch>().get());
  ASSERT_TRUE(info);
  struct param {
    VARTYPE vt;
    USHORT flags;
    std::string default_value;  // as text, "" without one
  };
  // index, id, kind, result type, optional count, parameters
  const kn::test::table<UINT, MEMBERID, INVOKEKIND, VARTYPE, SHORT, std::vector<param>> rows = {
      {__LINE__,
       0,
       1,
       INVOKE_FUNC,
       VT_BSTR,
       1,
       {{VT_BSTR, PARAMFLAG_FIN, ""},
        {VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, "Hello"}}},
      {__LINE__,
       1,
       2,
       INVOKE_FUNC,
       VT_VOID,
       0,
       {{VT_BSTR, PARAMFLAG_FIN, ""}, {VT_BYREF | VT_ARRAY, PARAMFLAG_FOUT, ""}}},
      {__LINE__, 3, 4, INVOKE_PROPERTYGET, VT_I4, 0, {}},
      {__LINE__, 4, 4, INVOKE_PROPERTYPUT, VT_VOID, 0, {{VT_I4, PARAMFLAG_FIN, ""}}},
      {__LINE__,
       7,
       7,
       INVOKE_FUNC,
       VT_I4,
       1,
       {{VT_I4, PARAMFLAG_FIN, ""},
        {VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, "1"}}},
      {__LINE__,
       8,
       8,
       INVOKE_FUNC,
       VT_VOID,
       0,
       {{VT_BYREF | VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT, ""},
        {VT_BYREF | VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT, ""}}},
  };
  kn::test::for_each_row(rows, [&](UINT index, MEMBERID id, INVOKEKIND kind, VARTYPE result,
                                   SHORT optional, const std::vector<param>& params) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(index, &f), S_OK);
    EXPECT_EQ(f->memid, id);
    EXPECT_EQ(f->invkind, kind);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, result);
    EXPECT_EQ(f->cParamsOpt, optional);
    // Asserted so that the loop never reads past the described parameters.
    ASSERT_EQ(f->cParams, static_cast<SHORT>(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
      SCOPED_TRACE(i);
      const ELEMDESC& e = f->lprgelemdescParam[i];
      EXPECT_EQ(e.tdesc.vt, params[i].vt);
      EXPECT_EQ(e.paramdesc.wParamFlags, params[i].flags);
      // A default block exists exactly when the row gives a default, and an empty string in the
      // row means none.
      ASSERT_EQ(e.paramdesc.pparamdescex != nullptr, !params[i].default_value.empty());
      if (!e.paramdesc.pparamdescex) continue;
      const VARIANT& d = e.paramdesc.pparamdescex->varDefaultValue;
      EXPECT_EQ(d.vt, params[i].vt);  // the default has the parameter's own type
      kn::variant text;
      // The default is turned into text for comparison: "1" for the VT_I4 default and "Hello" for
      // the BSTR one.
      ASSERT_EQ(VariantChangeType(&text, &d, 0, VT_BSTR), S_OK);
      EXPECT_EQ(kn::to_utf8(text.bstrVal), params[i].default_value);
    }
    info->ReleaseFuncDesc(f);
  });
}

// The plain description keeps each default value of its own: it stays readable once the type
// information is gone.
TEST(TypeInfo, DescriptionCarriesTheDefaultValues) {
  kn::com_ptr<ITypeInfo> info = type_info_of(kn::make<CKNTestWidget>().as<IDispatch>().get());
  ASSERT_TRUE(info);
  const kn::described_type type = kn::describe_type(info.get());
  info = nullptr;
  // A name that is not found records a failure and returns an empty member, so the size assertion
  // that follows stops the test.
  auto member = [&](const std::string& name) {
    for (const kn::described_member& m : type.members)
      if (m.name == name) return m;
    ADD_FAILURE() << "no member " << name;
    return kn::described_member{};
  };
  const kn::described_member greet = member("Greet");
  ASSERT_EQ(greet.params.size(), 2u);
  // Only the second parameter of each function has a default, kept with its own type: VT_BSTR
  // "Hello" for Greet and VT_I4 1 for Add.
  EXPECT_FALSE(greet.params[0].default_value);
  ASSERT_TRUE(greet.params[1].default_value);
  ASSERT_EQ(greet.params[1].default_value->vt, VT_BSTR);
  EXPECT_EQ(kn::to_utf8(greet.params[1].default_value->bstrVal), "Hello");
  const kn::described_member add = member("Add");
  ASSERT_EQ(add.params.size(), 2u);
  EXPECT_FALSE(add.params[0].default_value);
  ASSERT_TRUE(add.params[1].default_value);
  ASSERT_EQ(add.params[1].default_value->vt, VT_I4);
  EXPECT_EQ(add.params[1].default_value->lVal, 1);
}

TEST(TypeInfo, UnknownMembersAndIndexesFailWithOutputsCleared) {
  kn::com_ptr<IDispatch> widget = kn::make<CKNTestWidget>().as<IDispatch>();
  kn::com_ptr<ITypeInfo> info = type_info_of(widget.get());
  ASSERT_TRUE(info);
  // Each output starts as a bogus non-null value, so every check shows that the failure cleared
  // it.
  ITypeInfo* other = reinterpret_cast<ITypeInfo*>(1);
  // Index 1 is past the single type information.
  EXPECT_EQ(widget->GetTypeInfo(1, 0, &other), DISP_E_BADINDEX);
  EXPECT_EQ(other, nullptr);

  FUNCDESC* f = reinterpret_cast<FUNCDESC*>(1);
  // An index equal to the member count is one past the last function.
  EXPECT_EQ(info->GetFuncDesc(IKNTestWidget::dispatch().members().size(), &f),
            TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(f, nullptr);
  BSTR name = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(info->GetDocumentation(99, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(name, nullptr);
  UINT count = 5;
  BSTR names[1];
  // An unknown id also resets the count to 0.
  EXPECT_EQ(info->GetNames(99, names, 1, &count), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(count, 0u);
  // Fewer slots than names: as many as fit.
  ASSERT_EQ(info->GetNames(7, names, 1, &count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(kn::to_utf8(names[0]), "Add");
  SysFreeString(names[0]);
}

// The type information keeps its object (and so the object's library) alive.
TEST(TypeInfo, OutlivesTheCallersReferenceToTheObject) {
  // The check compares against the count before, so objects alive from elsewhere do not matter.
  const long before = kn::this_module.objects.load();
  // The temporary widget reference is released at the end of this statement, so only the type
  // information can still be holding the widget.
  kn::com_ptr<ITypeInfo> info = type_info_of(kn::make<CKNTestWidget>().as<IDispatch>().get());
  ASSERT_TRUE(info);
  EXPECT_GT(kn::this_module.objects.load(), before) << "the widget lives on";
  BSTR name = nullptr;
  ASSERT_EQ(info->GetDocumentation(1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(kn::to_utf8(name), "Greet");
  SysFreeString(name);
  info = nullptr;
  // Releasing the type information releases the widget, and the count falls back.
  EXPECT_EQ(kn::this_module.objects.load(), before);
}

}  // namespace
