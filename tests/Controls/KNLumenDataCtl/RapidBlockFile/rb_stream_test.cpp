/*
 * Tests rb_stream, a buffered reader over a file descriptor, and the single-line parser
 * rb_parse_line_int. A helper drives a stream through a string of read operations. It flattens the
 * items and any rapid_block_error message into one string. Table rows compare that string for
 * every buffer size from one byte to one past the input length. Other tests check offsets,
 * skipping, loading blocks by absolute offset, rewinding, and integer limits when parsing one
 * line.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/rb_stream.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/Controls/KNLumenDataCtl/RapidBlockFile/rb_test_support.h"
#include "tests/support/case_table.h"

namespace kn {
namespace {

// Runs ops over input and returns the items joined by '|', ending with the error
// text when an op fails.
// Ops: i int, I 64-bit int, w word, n name, l line, b one byte (hex).
std::string run_ops(int fd, std::size_t size, std::size_t buffer, const std::string& ops) {
  rb_stream s(fd, size, buffer);
  std::string out;
  try {
    for (std::size_t k = 0; k < ops.size(); ++k) {
      // A separator goes before every op after the first, so an error on the second op reads as
      // "1|Unexpected end of file at byte 2". An unrecognized op letter adds only the separator.
      if (k) out += '|';
      switch (ops[k]) {
        case 'i':
          out += std::to_string(s.read_int());
          break;
        case 'I':
          out += std::to_string(s.read_int64());
          break;
        case 'w':
          out += s.read_word();
          break;
        case 'n':
          out += s.read_name();
          break;
        case 'l':
          out += s.read_line();
          break;
        case 'b': {
          unsigned char c;
          s.read_bytes(&c, 1);
          char hex[3];
          // The three-byte buffer holds two hex digits and the terminator, so a zero byte appears
          // as "00".
          std::snprintf(hex, sizeof hex, "%02x", c);
          out += hex;
          break;
        }
      }
    }
  } catch (const rapid_block_error& e) {
    // The catch ends the loop, so ops after the failing one never run and the message is the last
    // item.
    out += e.what();
  }
  return out;
}

TEST(RbStreamTest, ItemsAtEveryBufferSize) {
  // 511 is the longest word, name or line piece accepted and 512 is one past it. The line row
  // expects a 512-character line to come back as 511 characters, then the remaining "w\n".
  const std::string w511(511, 'w'), w512(512, 'w');
  // input, ops, expected items
  const kn::test::table<std::string, std::string, std::string> rows = {
      {__LINE__, "  -12\n\t+7 x", "iiw", "-12|7|x"},
      {__LINE__, "2147483647 -2147483648", "ii", "2147483647|-2147483648"},
      {__LINE__, "  2147483648", "i", "Integer out of range at byte 2"},
      {__LINE__, "-2147483649", "i", "Integer out of range at byte 0"},
      {__LINE__, "9223372036854775807 -9223372036854775808", "II",
       "9223372036854775807|-9223372036854775808"},
      {__LINE__, "9223372036854775808", "I", "Integer out of range at byte 0"},
      {__LINE__, "abc", "i", "Expected an integer at byte 0"},
      {__LINE__, " -x", "i", "Expected an integer at byte 1"},
      {__LINE__, "  ", "i", "Unexpected end of file at byte 2"},
      {__LINE__, "1 -", "ii", "1|Unexpected end of file at byte 2"},
      {__LINE__, "12abc 3", "iwi", "12|abc|3"},
      {__LINE__, "", "w", "Unexpected end of file at byte 0"},
      {__LINE__, " " + w511 + " x", "ww", w511 + "|x"},
      {__LINE__, " " + w512, "w", "Word longer than 511 characters at byte 1"},
      {__LINE__, "`a b:c` next", "nw", "a b:c|next"},
      {__LINE__, "``x", "nw", "|x"},
      {__LINE__, " `x`", "n", "Expected a name in backquotes at byte 0"},
      {__LINE__, "`abc", "n", "Unexpected end of file in a name at byte 4"},
      {__LINE__, "`" + w511 + "`", "n", w511},
      {__LINE__, "`" + w512 + "`", "n", "Name longer than 511 characters at byte 0"},
      {__LINE__, "5 \r\n\v\f\t`n`", "in", "5|n"},
      {__LINE__, "ab\ncd", "ll", "ab\n|cd"},
      {__LINE__, "\n\nx", "ll", "\n|\n"},
      {__LINE__, w512 + "\n", "ll", w511 + "|w\n"},
      {__LINE__, "", "l", "Unexpected end of file at byte 0"},
      // A block after an integer starts at the first byte that is not white space.
      {__LINE__, std::string("1 \n\x00 ", 5), "ib", "1|00"},
      {__LINE__, "1\n\n\x41", "ib", "1|41"},
      {__LINE__, "1\n", "ib", "1|Unexpected end of file at byte 2"},
  };
  test::temp_dir dir;
  kn::test::for_each_row(
      rows, [&](const std::string& input, const std::string& ops, const std::string& expected) {
        const std::string path = dir.write("items", input);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // Buffer sizes run from 1 to input.size() + 1, so every way an item can straddle a refill
        // is tried, as well as a buffer larger than the whole input. The same descriptor serves
        // each size, and every size must give the same output.
        for (std::size_t buffer = 1; buffer <= input.size() + 1; ++buffer) {
          SCOPED_TRACE(buffer);
          EXPECT_EQ(run_ops(fd, input.size(), buffer, ops), expected);
        }
        ::close(fd);
      });
}

TEST(RbStreamTest, SkipsAndLoadsBlocksWithoutMovingItems) {
  test::temp_dir dir;
  const std::string bytes = std::string("7 ") + "ABCDEFGH" + " 9";
  const std::string path = dir.write("blocks", bytes);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  rb_stream s(fd, bytes.size(), 3);
  EXPECT_EQ(s.read_int(), 7);
  // With "7 ABCDEFGH 9", offset() after reading 7 must be byte 2, where the block starts, because
  // loading 8 bytes from it yields ABCDEFGH.
  const auto at = s.offset();
  s.skip_bytes(8);
  std::uint8_t block[8];
  s.load(at, 8, block);
  EXPECT_EQ(std::string(block, block + 8), "ABCDEFGH");
  // load reads by absolute offset without moving the item position, which skip_bytes left at byte
  // 10, so 9 is still the next item and nothing remains after it.
  EXPECT_EQ(s.read_int(), 9);
  EXPECT_EQ(s.remaining(), 0u);
  EXPECT_THROW(s.skip_bytes(1), rapid_block_error);
  // Bytes 10 through 13 run past the end of the 12-byte input, so load must throw.
  EXPECT_THROW(s.load(bytes.size() - 2, 4, block), rapid_block_error);
  s.rewind();
  EXPECT_EQ(s.read_int(), 7);
  ::close(fd);
}

// INT32_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
TEST(RbStreamTest, LineIntegers) {
  // text, read, value
  const kn::test::table<std::string, bool, std::int32_t> rows = {
      {__LINE__, " 12\r\n", true, 12},
      {__LINE__, "-5 x\n", true, -5},
      {__LINE__, "+3", true, 3},
      {__LINE__, "-2147483648\n", true, -2147483647 - 1},
      {__LINE__, "2147483648\n", false, 0},
      {__LINE__, "x1\n", false, 0},
      {__LINE__, "\n", false, 0},
      {__LINE__, "-\n", false, 0},
  };
  // value is compared only when parsing succeeds, so the 0 in failing rows is never checked.
  kn::test::for_each_row(rows, [](const std::string& text, bool ok, std::int32_t expected_value) {
    std::int32_t value = 0;
    EXPECT_EQ(rb_parse_line_int(text, value), ok);
    if (ok) {
      EXPECT_EQ(value, expected_value);
    }
  });
}

}  // namespace
}  // namespace kn
