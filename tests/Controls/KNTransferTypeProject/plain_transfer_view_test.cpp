// The plain transfer view as a source drives it: handles offered and chosen, the selected count
// relayed, Validate and Data late-bound, and the C++ form the command line uses.
#include "Controls/KNTransferTypeProject/plain_transfer_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "platform/com/invoke.h"
#include "platform/automation/text.h"
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"
#include "tests/Controls/KNTransferTypeProject/recording_sink.h"
#include "tests/Controls/KNTransferTypeProject/transfer_test_util.h"

namespace {
using kn::test::lend;
using kn::test::strings_of;
using kn::test::texts_of;
using kn::transfer::CKNExcelDataTransferType;
using kn::transfer::CKNPlainTransferView;
using ::testing::ElementsAre;

// Late-bound calls as a script source makes them.
kn::variant invoke(IDispatch* d, const char16_t* member, WORD flags, std::vector<VARIANT> args) {
  // Converts the member name to UTF-8 and passes the flags through, so each call picks property
  // get, property put or method call the way a script would.
  return kn::invoke(d, kn::to_utf8(member), flags, args);
}

// The view is made with stored pairs that map handle A to A1, B to C3 and Z to Z1. The relay sink
// records each reported selected count as "n:<count>".
class PlainView : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter = kn::make<CKNExcelDataTransferType>();
    view = kn::transfer::make_plain_transfer_view(adapter.get(), book.object().get(),
                                                  {{"A", "A1"}, {"B", "C3"}, {"Z", "Z1"}});
    kn::com_ptr<IKNRawDataEventSink> relay;
    ASSERT_EQ(view->get_KNRawDataEventSink(relay.put()), S_OK);
    kn::test::connect_sink(relay.get(), &events, "n");
  }
  std::vector<std::string> selected() { return kn::test::selected_of(view.get()); }

  kn::test::fake_workbook book;
  kn::com_ptr<IKNGridApplicationDataTransferType> adapter;
  kn::com_ptr<CKNPlainTransferView> view;
  std::vector<std::string> events;
};

TEST_F(PlainView, ASourceDrivesAWholeTransferLateBound) {
  auto d = view.as<IDispatch>();
  // Protocol steps 4 to 7.
  invoke(d.get(), u"DataHandleHeader", DISPATCH_PROPERTYPUT, {kn::variant(u"Labels")});
  invoke(d.get(), u"ResetContent", DISPATCH_METHOD, {});
  // ResetContent reports a selected count of zero.
  EXPECT_THAT(events, ElementsAre("n:0"));
  try {
    invoke(d.get(), u"SelectedDataHandles", DISPATCH_PROPERTYGET, {});
    ADD_FAILURE() << "nothing is chosen";
  } catch (const kn::hresult_error& e) {
    EXPECT_EQ(e.code(), E_FAIL);
    EXPECT_EQ(e.description(), kn::transfer::nothing_selected_text);
  }

  // The null element reads back as an empty string. "<Data Info>" has no stored cell, and Z is not
  // offered, so only A and B get chosen: hence "n:2".
  auto offered = strings_of({u"B", nullptr, u"A", u"<Data Info>"}, 1);
  SAFEARRAY* list = offered.get();
  VARIANT byref;
  VariantInit(&byref);
  // The list is passed by reference, as a script would pass it, and the test checks the callee
  // neither replaced nor edited it.
  byref.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
  byref.pparray = &list;
  invoke(d.get(), u"AvailableDataHandles", DISPATCH_METHOD, {byref});
  EXPECT_THAT(events, ElementsAre("n:0", "n:2"));
  EXPECT_EQ(list, offered.get());
  EXPECT_THAT(texts_of(list), ElementsAre("B", "", "A", "<Data Info>"));  // unchanged

  kn::variant chosen = invoke(d.get(), u"SelectedDataHandles", DISPATCH_PROPERTYGET, {});
  ASSERT_EQ(chosen.vt, VT_ARRAY | VT_BSTR);
  // The selected handles come back as A, B, not in the offered order B, A.
  EXPECT_THAT(texts_of(chosen.parray), ElementsAre("A", "B"));

  kn::variant ok = invoke(d.get(), u"Validate", DISPATCH_METHOD, {kn::test::i4(3)});
  ASSERT_EQ(ok.vt, VT_BOOL);
  EXPECT_EQ(ok.boolVal, VARIANT_TRUE);
  kn::variant max = invoke(d.get(), u"MaxDataPoints", DISPATCH_PROPERTYGET, {});
  EXPECT_EQ(max.lVal, 65536);

  // A writes its header at A1 and values at A2..A4. B is sent in two chunks, one value with the
  // more-flag set and then two more, giving C4..C6.
  auto a = kn::test::vector_of<LONG>(VT_I4, {1, 2, 3});
  invoke(d.get(), u"Data", DISPATCH_PROPERTYPUT, {kn::variant(u"A"), lend(a)});
  auto b = kn::test::vector_of<double>(VT_R8, {0.5});
  invoke(d.get(), u"Data", DISPATCH_PROPERTYPUT,
         {kn::variant(u"B"), kn::variant(VARIANT_TRUE), lend(b)});
  auto rest = kn::test::vector_of<double>(VT_R8, {1.5, 2.5});
  invoke(d.get(), u"Data", DISPATCH_PROPERTYPUT, {kn::variant(u"B"), lend(rest)});
  // Z was stored but never offered, so Data for it fails and writes nothing.
  try {
    invoke(d.get(), u"Data", DISPATCH_PROPERTYPUT, {kn::variant(u"Z"), lend(rest)});
    ADD_FAILURE() << "Z was not offered";
  } catch (const kn::hresult_error& e) {
    EXPECT_EQ(e.code(), E_FAIL);
  }

  EXPECT_EQ(book.show("Sheet1", "A1"), "BSTR A");
  EXPECT_EQ(book.show("Sheet1", "A4"), "I4 3");
  EXPECT_EQ(book.show("Sheet1", "C3"), "BSTR B");
  EXPECT_EQ(book.show("Sheet1", "C4"), "R8 0.5");
  EXPECT_EQ(book.show("Sheet1", "C6"), "R8 2.5");
  // Eight cells: two headers plus three values each for A and B.
  EXPECT_EQ(book.cells_written("Sheet1"), 8u);
  kn::variant header = invoke(d.get(), u"DataHandleHeader", DISPATCH_PROPERTYGET, {});
  EXPECT_EQ(kn::to_utf8(header.bstrVal), "Labels");
}

TEST_F(PlainView, OfferedHandlesAreAppendedAndChoicesApplyOnlyToOfferedOnes) {
  ASSERT_EQ(view->ResetContent(), S_OK);
  auto first = strings_of({u"A"});
  SAFEARRAY* p = first.get();
  // After ResetContent, offering A chooses it from the stored pairs before Validate opens a
  // transfer for one value.
  ASSERT_EQ(view->AvailableDataHandles(&p), S_OK);
  EXPECT_THAT(selected(), ElementsAre("A"));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(view->Validate(1, kn::test::omitted(), &ok), S_OK);

  // B is chosen once offered, but the open transfer did not place it.
  auto second = strings_of({u"Q", u"B"});
  p = second.get();
  ASSERT_EQ(view->AvailableDataHandles(&p), S_OK);
  EXPECT_THAT(selected(), ElementsAre("A", "B"));
  EXPECT_THAT(events, ElementsAre("n:0", "n:1", "n:2"));
  kn::variant v(1.0);
  // The open transfer was set up before B was offered, so Data for B fails and nothing reaches the
  // sheet.
  EXPECT_EQ(view->put_Data(kn::bstr(u"B").get(), kn::test::omitted(), &v), E_FAIL);
  EXPECT_EQ(book.cells_written("Sheet1"), 0u);
  // Offering the same handle again chooses nothing new.
  p = second.get();
  ASSERT_EQ(view->AvailableDataHandles(&p), S_OK);
  // No new count event is sent when the selection does not change.
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(PlainView, HandleListsItCannotReadAreRefused) {
  // A null argument and a null array are both refused as pointers, while an array of numbers is
  // refused as an invalid argument.
  EXPECT_EQ(view->AvailableDataHandles(nullptr), E_POINTER);
  SAFEARRAY* none = nullptr;
  EXPECT_EQ(view->AvailableDataHandles(&none), E_POINTER);
  auto numbers = kn::test::vector_of<LONG>(VT_I4, {1, 2});
  SAFEARRAY* p = numbers.get();
  EXPECT_EQ(view->AvailableDataHandles(&p), E_INVALIDARG);
  EXPECT_EQ(view->get_SelectedDataHandles(nullptr), E_POINTER);
  EXPECT_EQ(view->get_DataHandleHeader(nullptr), E_POINTER);
  kn::bstr header;
  ASSERT_EQ(view->get_DataHandleHeader(header.put()), S_OK);
  // With no header put, the default text comes back.
  EXPECT_EQ(header.utf8(), "Handle Header");
}

TEST_F(PlainView, TheAdapterMustBeAGridAdapter) {
  kn::com_ptr<IKNApplicationDataTransferType> got;
  ASSERT_EQ(view->get_KNApplicationDataTransferType(got.put()), S_OK);
  // The getter hands back the same adapter object given at construction.
  EXPECT_EQ(got.get(), static_cast<IKNApplicationDataTransferType*>(adapter.get()));

  // An adapter of the base interface only.
  struct base_only final : kn::implements<base_only, IKNApplicationDataTransferType> {
    // Every member fails. The object only needs to lack the grid interface for the view to refuse
    // it.
    HRESULT get_ApplicationAPIModel(IDispatch**) noexcept override { return E_NOTIMPL; }
    HRESULT put_ApplicationAPIModel(IDispatch*) noexcept override { return E_NOTIMPL; }
    HRESULT get_ApplicationAPIModelInterface(BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT get_ApplicationViewerCtrlName(BSTR, BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT get_ApplicationViewerTypes(SAFEARRAY**) noexcept override { return E_NOTIMPL; }
  };
  auto other = kn::make<base_only>();
  // The refused adapter also drops the previous one: afterwards the getter, MaxDataPoints and
  // Validate all report E_POINTER.
  EXPECT_EQ(view->put_KNApplicationDataTransferType(other.get()), E_NOINTERFACE);
  got.reset();
  EXPECT_EQ(view->get_KNApplicationDataTransferType(got.put()), E_POINTER);
  LONG max = 0;
  EXPECT_EQ(view->get_MaxDataPoints(&max), E_POINTER);
  VARIANT_BOOL ok;
  EXPECT_EQ(view->Validate(1, kn::test::omitted(), &ok), E_POINTER);
}

TEST_F(PlainView, CppCallersGetExceptionsAndMessages) {
  // The C++ form returns a bool and keeps the messages for the caller instead of asking through a
  // callback.
  EXPECT_TRUE(view->validate(3, false));
  EXPECT_TRUE(view->messages().empty());
  auto values = kn::test::vector_of<double>(VT_R8, {1});
  // Validate announced 3 values. One value plus one value closes A with a total of 2, so the
  // second call throws the count-mismatch text.
  view->data("A", lend(values), true);
  try {
    view->data("A", lend(values));
    ADD_FAILURE() << "one value short";
  } catch (const kn::hresult_error& e) {
    EXPECT_EQ(e.description(), kn::transfer::count_mismatch_text);
  }
  // 65535 values under a header at A1 end on the last row; C3 and Z1 go past it. The soft check
  // goes on past each message.
  EXPECT_TRUE(view->validate(65535, false));
  EXPECT_THAT(view->messages(),
              ElementsAre("Label: B starting at cell C3 will exceed the maximum allowable rows: "
                          "65536"));
  // With 65536 values even A1 runs one row past the end. The list holds only this call's messages;
  // the earlier one is not kept.
  EXPECT_TRUE(view->validate(65536, false));
  EXPECT_THAT(view->messages(),
              ElementsAre("Label: A starting at cell A1 will exceed the maximum allowable rows: "
                          "65536",
                          "Label: B starting at cell C3 will exceed the maximum allowable rows: "
                          "65536",
                          "Label: Z starting at cell Z1 will exceed the maximum allowable rows: "
                          "65536"));
  // With the hard flag the same layout is refused.
  EXPECT_FALSE(view->validate(65536, true));
}

TEST_F(PlainView, SideBySidePlacesHandlesOnOneRow) {
  // The start cell is upper-cased, and each further handle takes the next column on the same row.
  auto cells = kn::transfer::side_by_side(adapter.get(), {"x", "y", "z"}, "b2");
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].cell, "B2");
  EXPECT_EQ(cells[1].cell, "C2");
  EXPECT_EQ(cells[2].handle, "z");
  EXPECT_EQ(cells[2].cell, "D2");
  // Starting at IV1, the second handle would need a column past IV, so the call throws.
  EXPECT_THROW(kn::transfer::side_by_side(adapter.get(), {"x", "y"}, "IV1"), kn::hresult_error);
  try {
    kn::transfer::side_by_side(adapter.get(), {"x"}, "B2:C3");
    ADD_FAILURE();
  } catch (const kn::hresult_error& e) {
    EXPECT_EQ(e.description(), "\"B2:C3\" is not a valid cell specification");
  }
}
}  // namespace
