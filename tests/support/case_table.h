// Case tables: a row per case, each starting with the __LINE__ it is written on, run one by one
// under a trace that points at that line, so a failure names the row and not the loop.
//
//   const kn::test::table<std::string, int> rows = {
//       {__LINE__, "A1", 1},
//       {__LINE__, "B2", 2},
//   };
//   kn::test::for_each_row(rows, [](const std::string& text, int expected) { ... });
//
// A table whose rows need names of their own (many fields, defaults) may keep a struct whose
// first member is `int line`; for_each_row hands such a row over whole.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kn::test {

template <class... Values>
struct row {
  row(int line, Values... values) : line(line), values(std::move(values)...) {}

  int line;
  std::tuple<Values...> values;
};

template <class... Values>
using table = std::vector<row<Values...>>;

namespace detail {

template <class T>
struct is_row : std::false_type {};
template <class... Values>
struct is_row<row<Values...>> : std::true_type {};

// Only values that read well in a failure message are shown; the line points at the rest.
template <class T>
concept shown =
    std::is_arithmetic_v<T> || std::is_enum_v<T> || std::convertible_to<const T&, std::string_view>;

template <class Row>
std::string describe(const Row& r) {
  std::string text = "row";
  if constexpr (is_row<Row>::value) {
    std::apply(
        [&](const auto&... value) {
          auto add = [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_enum_v<V>) {
              text += " " + ::testing::PrintToString(static_cast<std::underlying_type_t<V>>(v));
            } else if constexpr (shown<V>) {
              text += " " + ::testing::PrintToString(v);
            }
          };
          (add(value), ...);
        },
        r.values);
  }
  return text;
}

}  // namespace detail

// Calls check once per row under a trace naming the calling file and the row's line: with the
// row's values for a table, with the row itself for any other range of rows carrying `line`.
template <class Rows, class Check>
void for_each_row(const Rows& rows, Check&& check,
                  std::source_location where = std::source_location::current()) {
  for (const auto& r : rows) {
    ::testing::ScopedTrace trace(where.file_name(), r.line, detail::describe(r));
    if constexpr (detail::is_row<std::decay_t<decltype(r)>>::value) {
      std::apply(check, r.values);
    } else {
      check(r);
    }
  }
}

}  // namespace kn::test
