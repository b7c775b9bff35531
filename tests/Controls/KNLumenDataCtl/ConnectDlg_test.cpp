// The Connect dialog's rules without its window: the order of the remembered lists, the question
// before a connection replaces another, and the folder Browse starts in.
#include "Controls/KNLumenDataCtl/ConnectDlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/case_table.h"

namespace {
using kn::lumen::CConnectDlg;
using kn::test::for_each_row;
using testing::ElementsAreArray;
using list = std::vector<std::string>;

// The rows expect the name at the front and any earlier copies of it dropped, so {"a", "b", "a"}
// with "a" gives {"a", "b"}; names are compared exactly, so "Host" and "host" both stay.
TEST(ConnectRules, ANameGoesToTheTopOfItsListOnce) {
  const kn::test::table<list, std::string, list> rows = {
      {__LINE__, {}, "a", {"a"}},
      {__LINE__, {"a", "b"}, "a", {"a", "b"}},
      {__LINE__, {"a", "b", "c"}, "c", {"c", "a", "b"}},
      {__LINE__, {"a", "b"}, "x", {"x", "a", "b"}},
      {__LINE__, {"a", "b", "a"}, "a", {"a", "b"}},
      {__LINE__, {"host", "b"}, "Host", {"Host", "host", "b"}},  // exact comparison
  };
  // entries is taken by value, so each row moves the name within its own copy of the list.
  for_each_row(rows, [](list entries, const std::string& name, const list& expected) {
    CConnectDlg::move_to_top(entries, name);
    EXPECT_THAT(entries, ElementsAreArray(expected));
  });
}

// The rows expect a question only when a connection exists and the new name differs from the one
// remembered for that side; the question then names the remembered host or file.
TEST(ConnectRules, OnlyAConnectionToAnotherNameIsQuestioned) {
  const std::string host_question =
      "New connection will clear the previous dialog settings for 'alpha' , continue?";
  const std::string file_question =
      "New file will clear the previous dialog settings for '/d/a.rbk' , continue?";
  // to file, name, connected to instrument, connected to file, expected question ("" for none)
  const kn::test::table<bool, std::string, bool, bool, std::string> rows = {
      {__LINE__, false, "beta", true, false, host_question},
      {__LINE__, false, "beta", false, true, host_question},
      {__LINE__, false, "alpha", true, false, ""},
      {__LINE__, false, "beta", false, false, ""},
      {__LINE__, true, "/d/b.rbk", false, true, file_question},
      {__LINE__, true, "/d/b.rbk", true, false, file_question},
      {__LINE__, true, "/d/a.rbk", false, true, ""},
  };
  for_each_row(rows, [](bool to_file, const std::string& name, bool toInstrument,
                        bool connectedFile, const std::string& expected) {
    // Each row gets a fresh dialog remembering host "alpha" and file "/d/a.rbk", so the flags of
    // one row cannot leak into the next.
    CConnectDlg dlg;
    dlg.last_host = kn::bstr("alpha");
    dlg.last_file = kn::bstr("/d/a.rbk");
    dlg.connected_to_instrument = toInstrument;
    dlg.connected_to_file = connectedFile;
    // value_or("") turns "no question" into the empty string the rows use for it.
    EXPECT_EQ(dlg.replace_question(to_file, name).value_or(""), expected);
  });
  // A dialog that remembers no host or file asks nothing, even while connected.
  CConnectDlg first_use;
  first_use.connected_to_instrument = true;
  EXPECT_FALSE(first_use.replace_question(false, "beta"));
  EXPECT_FALSE(first_use.replace_question(true, "/d/b.rbk"));
}

TEST(ConnectRules, AConnectionToOneSideEndsTheOther) {
  CConnectDlg dlg;
  // true stands for the file side, false for the instrument.
  dlg.connected_to(true);
  EXPECT_TRUE(dlg.connected_to_file);
  EXPECT_FALSE(dlg.connected_to_instrument);
  dlg.connected_to(false);
  EXPECT_FALSE(dlg.connected_to_file);
  EXPECT_TRUE(dlg.connected_to_instrument);
}

TEST(ConnectRules, BrowseStartsInTheFolderOfTheFileChosen) {
  // The rows expect everything up to and including the last '/', and nullopt for a name holding no
  // '/' at all.
  const kn::test::table<std::string, std::optional<std::string>> rows = {
      {__LINE__, "/data/rapidblk/a.rbk", "/data/rapidblk/"},
      {__LINE__, "/data/rapidblk/", "/data/rapidblk/"},
      {__LINE__, "/a.rbk", "/"},
      {__LINE__, "a.rbk", std::nullopt},
      {__LINE__, "", std::nullopt},
  };
  for_each_row(rows, [](const std::string& name, const std::optional<std::string>& folder) {
    EXPECT_EQ(CConnectDlg::browse_directory(name), folder);
  });
}
}  // namespace
