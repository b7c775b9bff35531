// Label values as the listing shows them: unsigned integers in hexadecimal and binary, and
// label lists typed with blanks (text labels: tests/platform/data).
#include "client/label_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/case_table.h"

namespace {

using kn::typed_column;
using kn::client::integer_format;
using strings = std::vector<std::string>;

// Any column that is not text gives an empty list, so a row expecting digits fails when the column
// came back unchanged.
strings texts_of(const typed_column& c) {
  return c.type() == kn::element_type::bstr ? c.as<std::string>() : strings{};
}

// The digit count comes from bits, and hex rounds up to whole digits: 12 bits give 3 ("005") and
// 40 give 10. A value wider than bits keeps all its digits ("8001"). Bits 0 falls back to the
// element width, 8 binary digits for uint8. Text holding an unsigned decimal is converted too.
TEST(LabelValues, UnsignedIntegersInTheListingsDigits) {
  // column, bits, format, text (empty: unchanged)
  const kn::test::table<typed_column, int, integer_format, strings> cases = {
      {__LINE__,
       typed_column(std::vector<std::uint32_t>{0x1F00, 0xFFFFFFFF}),
       32,
       integer_format::hex,
       {"00001F00", "FFFFFFFF"}},
      {__LINE__,
       typed_column(std::vector<std::uint16_t>{0x8001}),
       12,
       integer_format::hex,
       {"8001"}},
      {__LINE__, typed_column(std::vector<std::uint16_t>{5}), 12, integer_format::hex, {"005"}},
      {__LINE__,
       typed_column(std::vector<std::uint8_t>{5, 0}),
       0,
       integer_format::bin,
       {"00000101", "00000000"}},
      {__LINE__, typed_column(std::vector<std::uint8_t>{1}), 3, integer_format::bin, {"001"}},
      {__LINE__,
       typed_column(strings{"18446744073709551615"}),
       64,
       integer_format::hex,
       {"FFFFFFFFFFFFFFFF"}},
      {__LINE__, typed_column(strings{"255"}), 40, integer_format::hex, {"00000000FF"}},
      // Signed, analog and time values and decimal output are left as they are.
      {__LINE__, typed_column(std::vector<std::int8_t>{-3}), 8, integer_format::hex, {}},
      {__LINE__, typed_column(strings{"-3"}), 40, integer_format::hex, {}},
      {__LINE__, typed_column(std::vector<double>{2e-9}), 64, integer_format::bin, {}},
      {__LINE__, typed_column(std::vector<std::uint32_t>{7}), 32, integer_format::dec, {}},
  };
  // When a row gives no text, only the type is checked, so such a row passes whenever the column
  // keeps its type.
  kn::test::for_each_row(
      cases, [](const typed_column& column, int bits, integer_format format, const strings& text) {
        const typed_column out = kn::client::formatted_integers(column, bits, format);
        if (text.empty()) {
          EXPECT_EQ(out.type(), column.type());
        } else {
          EXPECT_EQ(texts_of(out), text);
        }
      });
  // Formats are parsed by name, and an unknown one such as "oct" throws.
  EXPECT_THROW(kn::client::parse_integer_format("oct"), std::runtime_error);
}

// Entries are trimmed, blank ones are dropped and inner blanks are kept. Inside quotes a name
// stays exactly as written, commas and blanks included, and a doubled quote stands for one. An
// empty quoted name is dropped, so four entries give three names.
TEST(LabelValues, LabelListsTolerateBlanks) {
  EXPECT_EQ(kn::client::label_list({" ADDR ", "\tDATA", "", "  ", "Sym"}),
            (strings{"ADDR", "DATA", "Sym"}));
  EXPECT_EQ(kn::client::label_list({"A B"}), strings{"A B"});
  // A quoted name as it stands inside the quotes.
  EXPECT_EQ(kn::client::label_list({" \"A,B\" ", "\" E \"", "\"q\"\"x\"", "\"\""}),
            (strings{"A,B", " E ", "q\"x"}));
  // split_label_text cuts only at commas outside quotes. Quotes, blanks and empty pieces stay, so
  // the two trailing commas give four pieces.
  EXPECT_EQ(kn::client::split_label_text("\"A,B\", C,,"), (strings{"\"A,B\"", " C", "", ""}));
}

}  // namespace
