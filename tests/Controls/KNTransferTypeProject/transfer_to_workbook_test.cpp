// The whole data path: a source drives the plain view, which writes through the registered
// spreadsheet adapter into the spreadsheet stand-in's workbook; the saved .xlsx is read back by
// openpyxl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNTransferTypeProject/plain_transfer_view.h"
#include "platform/com/server.h"
#include "spreadsheet/knspreadsheet.h"
#include "tests/Controls/KNTransferTypeProject/transfer_test_util.h"
#include "tests/spreadsheet/openpyxl_reader.h"
#include "tests/support/scoped.h"

namespace {
using kn::test::hex;
using kn::test::lend;
using ::testing::ElementsAre;

TEST(TransferToWorkbook, LabelsFromASourceLandInTheSavedFile) {
  auto adapter = kn::create_instance<IKNGridApplicationDataTransferType>(
      kn::clsid_from_progid("KNTransferTypeProject.KNExcelDataTransferType"));
  kn::com_ptr<IDispatch> book;
  ASSERT_EQ(kn::spreadsheet::create_workbook(2, book.put()), S_OK);

  // The cells are named by the workbook, so the adapter holds it before they are placed.
  ASSERT_EQ(adapter->put_ApplicationAPIModel(book.get()), S_OK);
  const std::vector<std::string> labels{"ADDR", "DATA", "<Data Info>"};
  auto cells = kn::transfer::side_by_side(adapter.get(), labels, "b2");
  auto view = kn::transfer::make_plain_transfer_view(adapter.get(), nullptr, cells, true);

  // As the toolbar control drives a view: reset, offer, validate, then push per handle.
  ASSERT_EQ(view->ResetContent(), S_OK);
  auto offered = kn::test::strings_of({u"DATA", u"ADDR", u"<Data Info>"});
  SAFEARRAY* list = offered.get();
  ASSERT_EQ(view->AvailableDataHandles(&list), S_OK);
  ASSERT_TRUE(view->validate(5));

  auto first = kn::test::vector_of<std::uint32_t>(VT_UI4, {4294967295u, 1, 2});
  auto rest = kn::test::vector_of<std::uint32_t>(VT_UI4, {3, 4});
  view->data("ADDR", lend(first), true);
  view->data("ADDR", lend(rest));
  auto data = kn::test::vector_of<double>(VT_R8, {1.5, -2, 0.1, 1e300, 5});
  view->data("DATA", lend(data));
  auto info = kn::test::strings_of({u"start", u"", u"\u00e9t\u00e9", u"x", u"end"});
  view->data("<Data Info>", lend(info));

  const kn::test::scoped_temp_dir dir(false, "kn_transfer_xlsx");
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.path() + "/out.xlsx";
  ASSERT_EQ(kn::spreadsheet::save_workbook(book.get(), file.c_str()), S_OK);
  auto read = kn::test::read_with_openpyxl(file);

  // The new sheet went before the active one and became active.
  EXPECT_THAT(read.sheets, ElementsAre(hex("Sheet3"), hex("Sheet1"), hex("Sheet2")));
  EXPECT_EQ(read.active, hex("Sheet3"));
  const std::string s = hex("Sheet3") + "!";
  auto at = [&](const std::string& cell) {
    auto it = read.cells.find(s + cell);
    return it == read.cells.end() ? std::string("none") : it->second;
  };
  EXPECT_EQ(at("B2"), "s " + hex("ADDR"));
  // The adapter passes 32-bit unsigned values as decimal text; the workbook keeps them as numbers.
  EXPECT_EQ(at("B3"), "n 4294967295.0");
  EXPECT_EQ(at("B7"), "n 4.0");
  EXPECT_EQ(at("C2"), "s " + hex("DATA"));
  EXPECT_EQ(at("C3"), "n 1.5");
  EXPECT_EQ(at("C5"), "n 0.1");
  EXPECT_EQ(at("C6"), "n 1e+300");
  EXPECT_EQ(at("D2"), "s " + hex("<Data Info>"));
  EXPECT_EQ(at("D5"), "s " + hex("\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(at("D7"), "s " + hex("end"));
  EXPECT_EQ(at("B8"), "none");
  std::size_t on_sheet = 0;
  for (const auto& [key, value] : read.cells) on_sheet += key.rfind(s, 0) == 0;
  EXPECT_EQ(on_sheet, 17u);  // three headers and fifteen values; the empty text reads as no value
}
}  // namespace
