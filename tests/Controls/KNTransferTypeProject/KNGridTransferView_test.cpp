// The grid view as a source and a broker drive it through its interfaces: stored choices applied
// when their handles come, the selected count relayed, the transfer, and the stored state.
#include "Controls/KNTransferTypeProject/KNGridTransferView.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "platform/automation/text.h"
#include "platform/com/stream.h"
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"
#include "tests/Controls/KNTransferTypeProject/grid_view_bytes.h"
#include "tests/Controls/KNTransferTypeProject/recording_sink.h"
#include "tests/Controls/KNTransferTypeProject/transfer_test_util.h"

namespace {
using kn::test::bytes;
using kn::test::lend;
using kn::test::lit;
using kn::transfer::CKNExcelDataTransferType;
using kn::transfer::CKNGridTransferView;
using ::testing::ElementsAre;

// Fixture with a concrete view, so that state() is reachable, and an adapter bound to a fake
// workbook. The view's event relay is connected to a sink that records each count as "n:<count>".
class GridView : public ::testing::Test {
 protected:
  void SetUp() override {
    view = kn::make_self<CKNGridTransferView>();
    adapter = kn::make<CKNExcelDataTransferType>();
    ASSERT_EQ(adapter->put_ApplicationAPIModel(book.object().get()), S_OK);
    kn::com_ptr<IKNRawDataEventSink> relay;
    ASSERT_EQ(view->get_KNRawDataEventSink(relay.put()), S_OK);
    kn::test::connect_sink(relay.get(), &events, "n");
  }
  // AvailableDataHandles takes the array's address, so a local pointer to the held list is passed.
  HRESULT offer(std::initializer_list<const char16_t*> names) {
    auto list = kn::test::strings_of(names, 3);
    SAFEARRAY* p = list.get();
    return view->AvailableDataHandles(&p);
  }
  // Feeds stored bytes to Load through a memory stream.
  HRESULT load(const std::string& stored) {
    auto stream = kn::make_memory_stream(bytes(stored));
    return view->Load(stream.get());
  }
  std::vector<std::string> selected() { return kn::test::selected_of(view.get()); }

  kn::test::fake_workbook book;
  kn::com_ptr<IKNGridApplicationDataTransferType> adapter;
  kn::com_ptr<CKNGridTransferView> view;
  std::vector<std::string> events;
};

// Loading alone neither dirties the view nor fires an event, and nothing counts as selected until
// matching handles are offered.
TEST_F(GridView, StoredChoicesWaitForTheirHandlesThenTheTransferRuns) {
  ASSERT_EQ(load(kn::test::grid_two_handles), S_OK);
  EXPECT_EQ(view->IsDirty(), S_FALSE);
  EXPECT_TRUE(events.empty());
  kn::safearray none;
  EXPECT_EQ(view->get_SelectedDataHandles(none.put()), E_FAIL);
  EXPECT_EQ(kn::test::error_of(E_FAIL).description, kn::transfer::nothing_selected_text);

  ASSERT_EQ(view->put_KNApplicationDataTransferType(adapter.get()), S_OK);
  // B and A match stored choices, so both are chosen in one step. That step fires a single n:2,
  // and <Data Info> is left first in the available list.
  ASSERT_EQ(offer({u"B", nullptr, u"A", u"<Data Info>"}), S_OK);
  EXPECT_THAT(events, ElementsAre("n:2"));
  EXPECT_THAT(selected(), ElementsAre("A", "B"));
  EXPECT_THAT(kn::to_utf8(view->state().available().at(0)), "<Data Info>");

  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(view->Validate(2, kn::test::omitted(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  auto values = kn::test::vector_of<double>(VT_R8, {1.5, 2.5});
  kn::bstr a(u"A"), b(u"B");
  VARIANT v = lend(values);
  // Each put_Data writes the label in its start cell and the values in the rows below. A at A1
  // puts 1.5 and 2.5 at A2 and A3, and B at B1 puts 1.5 at B2.
  EXPECT_EQ(view->put_Data(a.get(), kn::test::omitted(), &v), S_OK);
  EXPECT_EQ(view->put_Data(b.get(), kn::test::flag(true), &v), S_OK);
  EXPECT_EQ(book.show("Sheet1", "A1"), "BSTR A");
  EXPECT_EQ(book.show("Sheet1", "A3"), "R8 2.5");
  EXPECT_EQ(book.show("Sheet1", "B2"), "R8 1.5");
  LONG max = 0;
  // The adapter's 65536 rows, as reported by get_MaxRows in the adapter tests.
  EXPECT_EQ(view->get_MaxDataPoints(&max), S_OK);
  EXPECT_EQ(max, 65536);

  // Saved again, the state is the one loaded.
  auto out = kn::make_memory_stream();
  ASSERT_EQ(view->Save(out.get(), TRUE), S_OK);
  // Byte-for-byte equal to what was loaded, and GetSizeMax reports exactly that length.
  EXPECT_EQ(kn::stream_bytes(out.get()), bytes(kn::test::grid_two_handles));
  ULARGE_INTEGER size{};
  ASSERT_EQ(view->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, kn::test::grid_two_handles.size());

  // ResetContent empties the lists, forgets the choices and fires 0.
  events.clear();
  ASSERT_EQ(view->ResetContent(), S_OK);
  EXPECT_THAT(events, ElementsAre("n:0"));
  EXPECT_TRUE(view->state().available().empty());
  // ResetContent counts as a change, so the view becomes dirty.
  EXPECT_EQ(view->IsDirty(), S_OK);
}

// The stored choices are A and B, but only B and C are offered.
TEST_F(GridView, TheCountFiredIsTheNumberOfHandlesChosen) {
  // Two stored choices, of which only B is offered: one handle is chosen, and 1 is fired.
  ASSERT_EQ(load(kn::test::grid_two_handles), S_OK);
  ASSERT_EQ(offer({u"B", u"C"}), S_OK);
  EXPECT_THAT(events, ElementsAre("n:1"));
  EXPECT_THAT(selected(), ElementsAre("B"));
  // Applied once: a later offer of A does not choose it.
  ASSERT_EQ(offer({u"A"}), S_OK);
  EXPECT_THAT(events, ElementsAre("n:1"));
}

TEST_F(GridView, AHandleWithoutACellStopsValidate) {
  ASSERT_EQ(load(kn::test::grid_one_handle_without_cell), S_OK);
  // The stored state holds a handle with no cell and asks for a new sheet.
  EXPECT_TRUE(view->state().new_sheet_mode());
  ASSERT_EQ(view->put_KNApplicationDataTransferType(adapter.get()), S_OK);
  ASSERT_EQ(offer({u"x"}), S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Validate fails with E_FAIL, naming the label, the view as source and the raw-data interface
  // id.
  EXPECT_EQ(view->Validate(1, kn::test::omitted(), &ok), E_FAIL);
  auto e = kn::test::error_of(E_FAIL);
  EXPECT_EQ(e.description, "Label: x has no starting cell");
  EXPECT_EQ(e.source, "KNTransferTypeProject.KNGridTransferView.1");
  EXPECT_EQ(e.iid, IKNTransferRawDataType::iid);
}

TEST_F(GridView, MembersRefuseMissingPointersAndAdapters) {
  // A null pointer, and a pointer to a null array, are both refused.
  EXPECT_EQ(view->AvailableDataHandles(nullptr), E_POINTER);
  SAFEARRAY* null_list = nullptr;
  EXPECT_EQ(view->AvailableDataHandles(&null_list), E_POINTER);
  kn::bstr header;
  ASSERT_EQ(view->get_DataHandleHeader(header.put()), S_OK);
  // The header has a default text before one is set.
  EXPECT_EQ(header.utf8(), "Handle Header");
  LONG max = 0;
  // Without an adapter, MaxDataPoints, reading the adapter and Validate all give E_POINTER.
  // Validate does so even when its output pointer is valid.
  EXPECT_EQ(view->get_MaxDataPoints(&max), E_POINTER);
  kn::com_ptr<IKNApplicationDataTransferType> got;
  EXPECT_EQ(view->get_KNApplicationDataTransferType(got.put()), E_POINTER);
  VARIANT_BOOL ok;
  EXPECT_EQ(view->Validate(1, kn::test::omitted(), &ok), E_POINTER);
  EXPECT_EQ(view->Validate(1, kn::test::omitted(), nullptr), E_POINTER);
  CLSID clsid{};
  ASSERT_EQ(view->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_KNGridTransferView);

  // A load that fails names the view and its persistence interface.
  EXPECT_EQ(load(lit("\x03\x00\x01\x00\x00\x00\x03\x00\x05\x00\x00\x00")), E_FAIL);
  auto e = kn::test::error_of(E_FAIL);
  EXPECT_EQ(e.source, "KNTransferTypeProject.KNGridTransferView.1");
  EXPECT_EQ(e.iid, IPersistStreamInit::iid);
  EXPECT_THAT(e.description, ::testing::StartsWith("CKNGridTransferView::Load failed in "
                                                   "CComBSTR::ReadFromStreamin File: "));
}
}  // namespace
