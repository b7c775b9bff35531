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

TEST(LabelText, TextLabelsShowTheirCharacters) {
  // column, byte size, text
  const kn::test::table<typed_column, int, strings> cases = {
      {__LINE__,
       typed_column(std::vector<std::uint32_t>{0x49444C45, 0x41434B20}),
       4,
       {"IDLE", "ACK"}},
      {__LINE__, typed_column(std::vector<std::uint8_t>{'A', 0, ' '}), 1, {"A", "", ""}},
      {__LINE__, typed_column(std::vector<std::uint16_t>{0x0041, 0x4100}), 2, {"?A", "A"}},
      {__LINE__, typed_column(std::vector<std::uint32_t>{0x41FF0142}), 4, {"A??B"}},
      // 3 bytes in a 32-bit element: the high byte is no part of the label.
      {__LINE__, typed_column(std::vector<std::uint32_t>{0x00414243}), 3, {"ABC"}},
      // 5 to 8 bytes come as decimal text.
      {__LINE__, typed_column(strings{"4702394921427289928"}), 8, {"ABCDEFGH"}},
      {__LINE__, typed_column(strings{"18446744073709551615"}), 8, {"????????"}},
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
