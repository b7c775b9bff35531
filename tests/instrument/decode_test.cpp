/*
 * Tests the decoding of label bytes sent by the instrument. big_endian_value folds bytes into an
 * unsigned integer, and extract_long, extract_time and extract_decimal each read one value at a
 * byte offset. typed_label_data turns a block of rows into one column whose element type follows
 * the label's value type and width. typed_label_shape checks the block and counts its rows once,
 * so decode_label_into can fill a caller's array and decode_label_in_place can overwrite the byte
 * buffer itself when elements are as wide as the label. Every failure comes back as an
 * invalid_argument result with a text that names the width, offset or label concerned.
 */
#include "instrument/core/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

using bytes = std::vector<std::uint8_t>;

// Bytes are read most significant first and only the last eight fit the 64-bit result, so the
// leading 0xAA of the nine-byte case drops out. No bytes give 0.
TEST(BigEndianValue, KeepsTheLastEightBytes) {
  EXPECT_EQ(big_endian_value(bytes{}), 0u);
  EXPECT_EQ(big_endian_value(bytes{0x12}), 0x12u);
  EXPECT_EQ(big_endian_value(bytes{0x12, 0x34, 0x56}), 0x123456u);
  EXPECT_EQ(big_endian_value(bytes{1, 2, 3, 4, 5, 6, 7, 8}), 0x0102030405060708u);
  EXPECT_EQ(big_endian_value(bytes{0xAA, 1, 2, 3, 4, 5, 6, 7, 8}), 0x0102030405060708u);
}

TEST(ExtractLong, DecodesByTypeAndWidth) {
  // Columns: data, value type, width in bytes, offset, expected 32-bit result. Signed types extend
  // the sign from the top bit of the width, so three 0xFF bytes give -1 signed but 16777215
  // unsigned. String labels read like unsigned ones. At width 4 both kinds give -2, because the
  // 32-bit result holds the same bits. Values wider than 4 bytes keep their low 32 bits:
  // 0x123456789ABC gives 0x56789ABC.
  const kn::test::table<bytes, KNValueType, std::int32_t, std::int32_t, std::int32_t> rows = {
      {__LINE__, {0xFF, 0xFF, 0xFF}, KNValueTypeSignedInteger, 3, 0, -1},
      {__LINE__, {0xFF, 0xFF, 0xFF}, KNValueTypeUnsignedInteger, 3, 0, 16777215},
      {__LINE__, {0x80}, KNValueTypeSignedInteger, 1, 0, -128},
      {__LINE__, {0x80}, KNValueTypeUnsignedInteger, 1, 0, 128},
      {__LINE__, {0x80, 0x00}, KNValueTypeSignedInteger, 2, 0, -32768},
      {__LINE__, {0x80, 0x00}, KNValueTypeString, 2, 0, 32768},
      {__LINE__, {0xFF, 0xFF, 0xFF, 0xFE}, KNValueTypeSignedInteger, 4, 0, -2},
      {__LINE__, {0xFF, 0xFF, 0xFF, 0xFE}, KNValueTypeUnsignedInteger, 4, 0, -2},
      // Wider values keep their low 32 bits.
      {__LINE__,
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
       KNValueTypeUnsignedInteger,
       6,
       0,
       0x56789ABC},
      {__LINE__, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x01}, KNValueTypeSignedInteger, 6, 0, 1},
      // Analog and time take any width, nothing for none.
      {__LINE__, {0x01, 0x02}, KNValueTypeAnalog, 0, 0, 0},
      {__LINE__, {0x01, 0x02}, KNValueTypeTime, -3, 99, 0},
      {__LINE__, {0x80}, KNValueTypeAnalog, 1, 0, 128},
      {__LINE__, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, KNValueTypeTime, 10, 0, 0x03020100},
      // The offset counts bytes from the start of the data.
      {__LINE__, {0x00, 0x00, 0x01, 0x02}, KNValueTypeUnsignedInteger, 2, 2, 0x0102},
  };
  // For analog and time the width limit is skipped. A width of 0 or below gives 0 even at offset
  // 99, one 0x80 byte is 128 with no sign, and ten bytes fold as in big_endian_value: {9..0} keeps
  // 7,6,5,4,3,2,1,0, and the low 32 bits are 0x03020100.
  kn::test::for_each_row(rows, [&](const bytes& data, const KNValueType& type, std::int32_t size,
                                   std::int32_t offset, std::int32_t expected_value) {
    auto value = extract_long(data, type, size, offset);
    ASSERT_TRUE(value.ok()) << value.error().text;
    EXPECT_EQ(*value, expected_value);
  });
}

// Integer and string labels accept widths 1 to 8 only, and the width is checked first, so width 10
// at offset 100 reports the width. The offset is then checked against the 12-byte buffer: 10 plus
// 4 ends at 14, and a negative start fails too. Analog has no width limit but is still bounded, so
// 13 bytes fail. The largest 32-bit offset plus 8 is still reported out of range.
TEST(ExtractLong, RefusesUnsupportedWidthsAndReadsOutsideTheArray) {
  const bytes data(12, 0x11);
  const kn::test::table<KNValueType, std::int32_t, std::int32_t, const char*> rows = {
      {__LINE__, KNValueTypeUnsignedInteger, 0, 0, "Unsupported label byte size"},
      {__LINE__, KNValueTypeSignedInteger, 9, 0, "Unsupported label byte size"},
      {__LINE__, KNValueTypeString, -1, 0, "Unsupported label byte size"},
      // The width is judged before the offset.
      {__LINE__, KNValueTypeString, 10, 100, "Unsupported label byte size"},
      {__LINE__, KNValueTypeUnsignedInteger, 4, 10,
       "Array offset 10 with 4 bytes lies outside the data array of 12 bytes"},
      {__LINE__, KNValueTypeUnsignedInteger, 1, -1,
       "Array offset -1 with 1 bytes lies outside the data array of 12 bytes"},
      {__LINE__, KNValueTypeAnalog, 13, 0,
       "Array offset 0 with 13 bytes lies outside the data array of 12 bytes"},
      {__LINE__, KNValueTypeTime, 8, 2147483647,
       "Array offset 2147483647 with 8 bytes lies outside the data array of 12 bytes"},
  };
  kn::test::for_each_row(
      rows, [&](const KNValueType& type, std::int32_t size, std::int32_t offset, const char* text) {
        auto value = extract_long(data, type, size, offset);
        ASSERT_FALSE(value.ok());
        EXPECT_EQ(value.error(), invalid_argument(text));
      });
}

// Eight bytes are read as a signed count of picoseconds and scaled to seconds. 0x0F4240 is
// 1,000,000 ps, or 1e-6 s. The second case starts at offset 1, past the 0xAA, and its
// two's-complement value is -1,000,000. Fewer than eight bytes from the offset fail.
TEST(ExtractTime, ReadsSignedPicoseconds) {
  EXPECT_DOUBLE_EQ(extract_time(bytes{0, 0, 0, 0, 0, 0x0F, 0x42, 0x40}, 0).value(), 1e-6);
  EXPECT_DOUBLE_EQ(
      extract_time(bytes{0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xBD, 0xC0}, 1).value(), -1e-6);
  EXPECT_EQ(extract_time(bytes(7, 0), 0).error(),
            invalid_argument("Array offset 0 with 8 bytes lies outside the data array of 7 bytes"));
  EXPECT_FALSE(extract_time(bytes(8, 0), 1).ok());
}

// The decimal form keeps the whole 64-bit value with its sign. Eight 0xFF bytes are -1 for signed
// and time labels and 18446744073709551615 for unsigned and string ones. Analog is unsigned, so 7
// bytes of 0xFF give 2^56-1. The most negative signed value, 0x80 followed by seven zeros, comes
// out exactly, and an empty analog field gives "0".
TEST(ExtractDecimal, HoldsTheWholeValueWithItsSign) {
  const bytes ones(8, 0xFF);
  const kn::test::table<bytes, KNValueType, std::int32_t, const char*> rows = {
      {__LINE__, ones, KNValueTypeSignedInteger, 8, "-1"},
      {__LINE__, ones, KNValueTypeUnsignedInteger, 8, "18446744073709551615"},
      {__LINE__, ones, KNValueTypeString, 8, "18446744073709551615"},
      {__LINE__, ones, KNValueTypeTime, 8, "-1"},
      {__LINE__, ones, KNValueTypeAnalog, 7, "72057594037927935"},
      {__LINE__,
       {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
       KNValueTypeUnsignedInteger,
       6,
       "20015998343868"},
      {__LINE__, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, KNValueTypeSignedInteger, 5, "-2"},
      {__LINE__, {0x80, 0, 0, 0, 0, 0, 0, 0}, KNValueTypeSignedInteger, 8, "-9223372036854775808"},
      {__LINE__, {0x80}, KNValueTypeSignedInteger, 1, "-128"},
      {__LINE__, {0x00}, KNValueTypeSignedInteger, 1, "0"},
      {__LINE__, {}, KNValueTypeAnalog, 0, "0"},
  };
  kn::test::for_each_row(
      rows, [&](const bytes& data, const KNValueType& type, std::int32_t size, const char* text) {
        auto value = extract_decimal(data, type, size, 0);
        ASSERT_TRUE(value.ok()) << value.error().text;
        EXPECT_EQ(value->text(), text);
      });
  EXPECT_EQ(extract_decimal(ones, KNValueTypeSignedInteger, 8, 0).value(),
            (decimal_value{true, 1}));
  // The same width limit as extract_long applies, and offset 5 with 4 bytes runs past the 8-byte
  // buffer.
  EXPECT_EQ(extract_decimal(ones, KNValueTypeSignedInteger, 9, 0).error(),
            invalid_argument("Unsupported label byte size"));
  EXPECT_FALSE(extract_decimal(ones, KNValueTypeUnsignedInteger, 4, 5).ok());
}

// Only bit_size is given for the width. The decoders round it up to whole bytes, so a 12-bit label
// reads 2 bytes and a 30-bit label 4. The name "L" is what the error texts below quote.
label_info make_label(KNValueType type, std::int32_t bits, double y_increment = 0,
                      double y_origin = 0) {
  label_info label;
  label.name = "L";
  label.value_type = type;
  label.bit_size = bits;
  label.y_increment = y_increment;
  label.y_origin = y_origin;
  return label;
}

TEST(TypedLabelData, GivesEachWidthItsElementType) {
  // label, data, bytes per row, element type, and the values as decimal or shortest-double text
  using table =
      kn::test::table<label_info, bytes, std::int32_t, element_type, std::vector<std::string>>;
  // Element types: widths 1, 2 and 4 give i1/ui1, i2/ui2 and i4/ui4, 3 bytes widen to 4, and 5 to
  // 8 bytes become decimal strings. Analog and time give doubles. Analog is raw times y_increment
  // plus y_origin: 0x04*0.5-1 = 1 and 0xFF*0.5-1 = 126.5. Rows number data size divided by bytes
  // per row, but elements are read label-width apart from the start. So {1,2,3,4,5} in 2-byte rows
  // gives 2 rows holding 1 and 2.
  const table rows = {
      {__LINE__,
       make_label(KNValueTypeSignedInteger, 24),
       {0x80, 0, 0, 0xFF, 0xFF, 0xFF},
       3,
       element_type::i4,
       {"-8388608", "-1"}},
      {__LINE__,
       make_label(KNValueTypeUnsignedInteger, 24),
       {0x80, 0, 0, 0xFF, 0xFF, 0xFF},
       3,
       element_type::ui4,
       {"8388608", "16777215"}},
      {__LINE__,
       make_label(KNValueTypeSignedInteger, 40),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
       5,
       element_type::bstr,
       {"-2"}},
      {__LINE__,
       make_label(KNValueTypeUnsignedInteger, 64),
       bytes(8, 0xFF),
       8,
       element_type::bstr,
       {"18446744073709551615"}},
      {__LINE__,
       make_label(KNValueTypeSignedInteger, 64),
       bytes(8, 0xFF),
       8,
       element_type::bstr,
       {"-1"}},
      {__LINE__,
       make_label(KNValueTypeSignedInteger, 8),
       {0x80, 0x7F},
       1,
       element_type::i1,
       {"-128", "127"}},
      {__LINE__,
       make_label(KNValueTypeUnsignedInteger, 8),
       {0x80, 0x7F},
       1,
       element_type::ui1,
       {"128", "127"}},
      {__LINE__,
       make_label(KNValueTypeSignedInteger, 16),
       {0x80, 0x00},
       2,
       element_type::i2,
       {"-32768"}},
      {__LINE__,
       make_label(KNValueTypeUnsignedInteger, 12),
       {0x0F, 0xFF},
       2,
       element_type::ui2,
       {"4095"}},
      {__LINE__,
       make_label(KNValueTypeSignedInteger, 32),
       {0xFF, 0xFF, 0xFF, 0xFE},
       4,
       element_type::i4,
       {"-2"}},
      {__LINE__,
       make_label(KNValueTypeUnsignedInteger, 32),
       {0xFF, 0xFF, 0xFF, 0xFE},
       4,
       element_type::ui4,
       {"4294967294"}},
      {__LINE__, make_label(KNValueTypeString, 16), {'h', 'i'}, 2, element_type::ui2, {"26729"}},
      {__LINE__,
       make_label(KNValueTypeAnalog, 8, 0.5, -1.0),
       {0x04, 0xFF},
       1,
       element_type::r8,
       {"1", "126.5"}},
      {__LINE__,
       make_label(KNValueTypeTime, 64),
       {0, 0, 0, 0, 0, 0x0F, 0x42, 0x40},
       8,
       element_type::r8,
       {"1e-06"}},
      // An analog label of no bytes reads every row as raw 0.
      {__LINE__,
       make_label(KNValueTypeAnalog, 0, 2.0, 0.25),
       {1, 2},
       1,
       element_type::r8,
       {"0.25", "0.25"}},
      // Rows are counted with the reported width; a partial last row is left out.
      {__LINE__,
       make_label(KNValueTypeUnsignedInteger, 8),
       {1, 2, 3, 4, 5},
       2,
       element_type::ui1,
       {"1", "2"}},
      {__LINE__, make_label(KNValueTypeUnsignedInteger, 8), {}, 1, element_type::ui1, {}},
  };
  // Each element is turned into text so every element type compares against one list of strings:
  // integers with to_string, and string elements as they are.
  auto check_row = [](const label_info& label, const bytes& data, std::int32_t bytes_per_row,
                      element_type type, const std::vector<std::string>& expected) {
    auto column = typed_label_data(data, bytes_per_row, label);
    ASSERT_TRUE(column.ok()) << column.error().text;
    EXPECT_EQ(column->type(), type);
    ASSERT_EQ(column->size(), expected.size());
    std::vector<std::string> texts;
    std::visit(
        [&](const auto& values) {
          for (const auto& v : values) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
              texts.push_back(v);
            } else if constexpr (std::is_same_v<T, double>) {
              // The shortest text that reads back to the same double.
              char buffer[32];
              // Tries 1 to 17 significant digits and keeps the first text that parses back to the
              // same double; 17 digits are always enough for a double, so buffer is always filled.
              for (int digits = 1; digits <= 17; ++digits) {
                std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
                if (std::strtod(buffer, nullptr) == v) break;
              }
              texts.push_back(buffer);
            } else {
              texts.push_back(std::to_string(v));
            }
          }
        },
        column->values());
    EXPECT_EQ(texts, expected);
  };
  kn::test::for_each_row(rows, check_row);
}

// The values sit in one vector of their own element type, reached with as<T>. The big-endian words
// 0x00000001 and 0x00000002 give 1 and 2.
TEST(TypedLabelData, KeepsTheElementsContiguousInTheirOwnType) {
  auto column =
      typed_label_data(bytes{0, 0, 0, 1, 0, 0, 0, 2}, 4, make_label(KNValueTypeSignedInteger, 32));
  ASSERT_TRUE(column.ok());
  const std::vector<std::int32_t>& values = column->as<std::int32_t>();
  EXPECT_EQ(values, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(static_cast<int>(column->type()), 3);  // VT_I4
}

// typed_label_shape checks the data and counts its rows once. decode_label_into then writes
// exactly shape->rows elements, so the third slot keeps its 99. 0xFFFE is -2 and 0x0007 is 7.
TEST(TypedLabelData, DecodesIntoTheCallersArray) {
  const bytes data{0xFF, 0xFE, 0x00, 0x07};
  auto label = make_label(KNValueTypeSignedInteger, 16);
  auto shape = typed_label_shape(data, 2, label);
  ASSERT_TRUE(shape.ok());
  EXPECT_EQ(shape->type, element_type::i2);
  ASSERT_EQ(shape->rows, 2u);
  std::int16_t values[3] = {0, 0, 99};
  decode_label_into(data, label, *shape, values);
  EXPECT_EQ(values[0], -2);
  EXPECT_EQ(values[1], 7);
  EXPECT_EQ(values[2], 99);

  // A 48-bit label decodes to decimal strings, so the caller's array must already hold shape->rows
  // strings. Each 6-byte row of 0x01 bytes is 0x010101010101 = 1103823438081.
  label = make_label(KNValueTypeUnsignedInteger, 48);
  shape = typed_label_shape(bytes(12, 0x01), 6, label);
  ASSERT_TRUE(shape.ok());
  EXPECT_EQ(shape->type, element_type::bstr);
  std::vector<std::string> texts(shape->rows);
  decode_label_into(bytes(12, 0x01), label, *shape, texts.data());
  EXPECT_EQ(texts, (std::vector<std::string>(2, "1103823438081")));
}

// In place, every shape that allows it gives exactly the elements a separate array would hold.
TEST(TypedLabelData, DecodesInPlaceWhereElementsAreAsWideAsTheLabel) {
  // In-place decoding works only when each element is exactly as wide as the label's bytes: 1, 2,
  // 4 or 8. It is refused when a 3-byte label widens to 4, when 48 bits become strings, and when
  // an 8-bit analog or a 32-bit time becomes an 8-byte double. A 16-bit label in 4-byte rows still
  // works, because elements are read label-width apart.
  const kn::test::table<label_info, std::int32_t, bool> rows = {
      {__LINE__, make_label(KNValueTypeSignedInteger, 8), 1, true},
      {__LINE__, make_label(KNValueTypeUnsignedInteger, 8), 1, true},
      {__LINE__, make_label(KNValueTypeSignedInteger, 16), 2, true},
      {__LINE__, make_label(KNValueTypeString, 16), 2, true},
      {__LINE__, make_label(KNValueTypeSignedInteger, 32), 4, true},
      {__LINE__, make_label(KNValueTypeUnsignedInteger, 30), 4, true},
      {__LINE__, make_label(KNValueTypeTime, 64), 8, true},
      {__LINE__, make_label(KNValueTypeAnalog, 64, 0.5, -1.0), 8, true},
      // Rows wider than the label: the elements still lie n bytes apart.
      {__LINE__, make_label(KNValueTypeUnsignedInteger, 16), 4, true},
      {__LINE__, make_label(KNValueTypeSignedInteger, 24), 3, false},
      {__LINE__, make_label(KNValueTypeUnsignedInteger, 48), 6, false},
      {__LINE__, make_label(KNValueTypeAnalog, 8, 0.5, -1.0), 1, false},
      {__LINE__, make_label(KNValueTypeTime, 32), 4, false},
  };
  // The buffer is filled with varied bytes so an element written to the wrong place shows up as a
  // difference.
  bytes data(40);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x93 * i + 7);
  kn::test::for_each_row(
      rows, [&](const label_info& label, std::int32_t bytes_per_row, bool in_place) {
        auto shape = typed_label_shape(data, bytes_per_row, label);
        ASSERT_TRUE(shape.ok());
        bytes copy = data;
        // A refusal must leave the buffer untouched. A success must match decode_label_into over
        // the first rows times label-bytes bytes, which is the part the elements fill.
        ASSERT_EQ(decode_label_in_place(copy, label, *shape), in_place);
        if (!in_place) {
          EXPECT_EQ(copy, data);
          return;
        }
        bytes expected(data.size());
        decode_label_into(data, label, *shape, expected.data());
        const std::size_t used = shape->rows * static_cast<std::size_t>(label.byte_size());
        EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + used, expected.begin()));
      });
}

// Integer and string labels of 0, 9 or 10 bytes are refused, and a row width of zero or below is
// reported with the label's name. The label must also fit its rows read label-width apart: 8 bytes
// in 2-byte rows make 4 rows, and 4 rows of a 4-byte label need 16 bytes. Likewise 12 bytes in
// 4-byte rows make 3 rows, and 3 rows of an 8-byte label need 24.
TEST(TypedLabelData, RefusesWhatCannotBeDecoded) {
  const kn::test::table<label_info, bytes, std::int32_t, const char*> rows = {
      {__LINE__, make_label(KNValueTypeString, 80), bytes(10, 'a'), 10,
       "Unsupported label byte size"},
      {__LINE__, make_label(KNValueTypeUnsignedInteger, 0), bytes(4, 0), 1,
       "Unsupported label byte size"},
      {__LINE__, make_label(KNValueTypeSignedInteger, 72), bytes(9, 0), 9,
       "Unsupported label byte size"},
      {__LINE__, make_label(KNValueTypeUnsignedInteger, 32), bytes(8, 0), 0,
       "The instrument reported 0 bytes per row for the label 'L'"},
      {__LINE__, make_label(KNValueTypeUnsignedInteger, 32), bytes(8, 0), -4,
       "The instrument reported -4 bytes per row for the label 'L'"},
      // Rows of 2 bytes read 4 bytes apart would run past the data.
      {__LINE__, make_label(KNValueTypeUnsignedInteger, 32), bytes(8, 0), 2,
       "The label 'L' of 4 bytes does not fit the 4 rows of 2 bytes the instrument sent"},
      {__LINE__, make_label(KNValueTypeTime, 64), bytes(12, 0), 4,
       "The label 'L' of 8 bytes does not fit the 3 rows of 4 bytes the instrument sent"},
  };
  kn::test::for_each_row(rows, [&](const label_info& label, const bytes& data,
                                   std::int32_t bytes_per_row, const char* text) {
    auto column = typed_label_data(data, bytes_per_row, label);
    ASSERT_FALSE(column.ok());
    EXPECT_EQ(column.error(), invalid_argument(text));
  });
}

// Listing lines are kept exactly as text, leading spaces included, in a string column.
TEST(TypedLabelData, ListingLinesStayText) {
  auto column = listing_label_data({"  0  1F00", "  1  1F01"});
  EXPECT_EQ(column.type(), element_type::bstr);
  EXPECT_EQ(column.as<std::string>(), (std::vector<std::string>{"  0  1F00", "  1  1F01"}));
}

}  // namespace
}  // namespace kn::inst
