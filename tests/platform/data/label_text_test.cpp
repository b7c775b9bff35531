// A text label's values as their characters, from integers and from decimal text.
#include "platform/data/label_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/case_table.h"

namespace {

using kn::typed_column;
using strings = std::vector<std::string>;

strings texts_of(const typed_column& c) {
  return c.type() == kn::element_type::bstr ? c.as<std::string>() : strings{};
}

TEST(LabelText, BytesReadAsTheInstrumentsText) {
  // A byte past ASCII is the character a reply line gives for it: Windows-1252 unless the bytes
  // form UTF-8; control characters, C1 ones included, show as '?'.
  // 4-byte value, text
  const kn::test::table<std::uint32_t, std::string> cases = {
      {__LINE__, 0x436166E9, "Café"}, {__LINE__, 0xB5732020, "µs"},  // blanks at the end dropped
      {__LINE__, 0x80859920, "€…™"},                                 // Windows-1252 at 0x80..0x9F
      {__LINE__, 0x43C3A921, "Cé!"},   // a UTF-8 sequence is one character
      {__LINE__, 0xC3412020, "ÃA"},    // a lead byte without its continuation
      {__LINE__, 0x41A0A0A0, "A   "},  // no-break spaces are no blanks
      {__LINE__, 0x818D8F9D, "????"},  // undefined in 1252: C1 controls
      {__LINE__, 0x7F0A0941, "???A"},  // DEL, line feed, tab
      {__LINE__, 0xC2804100, "?A"},    // a C1 control in UTF-8
      {__LINE__, 0xE9000000, "é"},    {__LINE__, 0x00E90000, "?é"},  // a NUL inside the value
  };
  kn::test::for_each_row(cases, [](std::uint32_t value, const std::string& text) {
    EXPECT_EQ(texts_of(kn::label_text(typed_column(std::vector<std::uint32_t>{value}), 4)),
              strings{text});
  });
}

TEST(LabelText, TextLabelsShowTheirCharacters) {
  // column, byte size, text
  const kn::test::table<typed_column, int, strings> cases = {
      {__LINE__,
       typed_column(std::vector<std::uint32_t>{0x49444C45, 0x41434B20}),
       4,
       {"IDLE", "ACK"}},
      {__LINE__, typed_column(std::vector<std::uint8_t>{'A', 0, ' '}), 1, {"A", "", ""}},
      {__LINE__, typed_column(std::vector<std::uint16_t>{0x0041, 0x4100}), 2, {"?A", "A"}},
      {__LINE__, typed_column(std::vector<std::uint32_t>{0x41FF0142}), 4, {"Aÿ?B"}},
      // 3 bytes in a 32-bit element: the high byte is no part of the label.
      {__LINE__, typed_column(std::vector<std::uint32_t>{0x00414243}), 3, {"ABC"}},
      // 5 to 8 bytes come as decimal text.
      {__LINE__, typed_column(strings{"4702394921427289928"}), 8, {"ABCDEFGH"}},
      {__LINE__, typed_column(strings{"18446744073709551615"}), 8, {"ÿÿÿÿÿÿÿÿ"}},
  };
  kn::test::for_each_row(cases, [](const typed_column& column, int bytes, const strings& text) {
    EXPECT_EQ(texts_of(kn::label_text(column, bytes)), text);
  });
  // What cannot be text stays as it is.
  for (const typed_column& column :
       {typed_column(std::vector<double>{1.5}), typed_column(strings{"not a number"})}) {
    const typed_column same = kn::label_text(column, 4);
    EXPECT_EQ(same.type(), column.type());
    EXPECT_EQ(same.size(), column.size());
  }
  EXPECT_EQ(kn::label_text(typed_column(std::vector<std::uint32_t>{1}), 9).type(),
            kn::element_type::ui4);
}

}  // namespace
