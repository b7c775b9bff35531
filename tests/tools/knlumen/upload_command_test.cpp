// Which command lines are answered with binary data, and how such data is shown.
#include "tools/knlumen/upload_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/case_table.h"

namespace {

using kind = kn::cli::upload_request::kind;

// The cases show that a quoted "-d" label or an unterminated quote never makes a command's answer
// binary.
TEST(UploadCommand, BinaryAnswersAreRecognised) {
  // command, kind, first, last
  const kn::test::table<std::string, kind, int, int> cases = {
      {__LINE__, R"(analyzer -slot "A" -d -l "ADDR" -r 0..3)", kind::module_block, 0, 0},
      {__LINE__, R"(  Scope   -slot "B"  -D -l all -t 0..1e-9)", kind::module_block, 0, 0},
      {__LINE__, "sim block 2 3", kind::module_block, 0, 0},
      {__LINE__, "tlist -b -5..7", kind::lister, -5, 7},
      {__LINE__, "sim records 3 4", kind::refused, 0, 0},
      {__LINE__, "tlist -b", kind::refused, 0, 0},
      {__LINE__, "tlist -b 1..x", kind::refused, 0, 0},
      // Text answers: information, listings (text transport), a label named -d.
      {__LINE__, R"(analyzer -slot "A" -i)", kind::text, 0, 0},
      {__LINE__, R"(analyzer -slot "-d" -i)", kind::text, 0, 0},
      {__LINE__, R"(listing -n "Listing<1>" -d -l all -r 0..1)", kind::text, 0, 0},
      {__LINE__, "sim lines 3 -d", kind::text, 0, 0},
      {__LINE__, "", kind::text, 0, 0},
      {__LINE__, R"(analyzer "unterminated -d)", kind::text, 0, 0},
  };
  kn::test::for_each_row(cases, [](const std::string& command, kind type, int first, int last) {
    const kn::cli::upload_request r = kn::cli::classify_upload(command);
    EXPECT_EQ(r.type, type);
    // Only lister requests carry a range, parsed from the -b argument: "tlist -b -5..7" gives
    // first -5 and last 7.
    if (type == kind::lister) {
      EXPECT_EQ(r.first, first);
      EXPECT_EQ(r.last, last);
    }
    // A reason is present exactly for refused commands, such as tlist -b with no range or with a
    // non-numeric end.
    EXPECT_EQ(r.reason.empty(), type != kind::refused);
  });
}

TEST(UploadCommand, RecordsThatRunPastTheEndShowWhatIsThere) {
  // Each record is a two-byte big-endian length followed by its bytes: the first claims 2 and
  // holds AB CD, the second claims 5 but only 01 remains.
  const unsigned char data[] = {0, 2, 0xAB, 0xCD, 0, 5, 0x01};
  std::ostringstream out;
  // Three records are asked for but only two exist. The header still reports the count asked for,
  // and the short record prints just the bytes present.
  kn::cli::write_records(out, data, sizeof data, 3);
  EXPECT_EQ(out.str(), "3 records\n0 (2 bytes): AB CD\n1 (5 bytes): 01\n");
}

}  // namespace
