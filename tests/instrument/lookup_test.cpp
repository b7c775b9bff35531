/*
 * Tests the shared item lookup and the error texts it reports. index_not_found_text and
 * name_not_found_text build the message for each collection kind. lookup_item resolves a key (an
 * index, a string or another type) against a count, a reader for each position's name and an
 * optional reader for its slot. An index is checked against the range without reading any name. A
 * string is matched against the names in order, stopping at the first match or the first failing
 * read, and only after that against the slots; ModuleFrame supplies three modules and counts its
 * name reads.
 */
#include "instrument/core/lookup.h"

#include <gtest/gtest.h>

#include <vector>

#include "instrument/core/messages.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

TEST(LookupTexts, NameTheCollectionAndTheValidRange) {
  // The valid range runs from 0 to count minus one, so an empty collection prints 0..-1. The index
  // is printed as given, negative values included, and the two spaces after the semicolon belong
  // to the text.
  const kn::test::table<collection_kind, std::int64_t, std::size_t, const char*> rows = {
      {__LINE__, collection_kind::modules, 5, 3,
       "Module index '5' not found;  Valid range is 0..2."},
      {__LINE__, collection_kind::modules, -1, 3,
       "Module index '-1' not found;  Valid range is 0..2."},
      {__LINE__, collection_kind::tools, 0, 0, "Tool index '0' not found;  Valid range is 0..-1."},
      {__LINE__, collection_kind::labels, 0, 0,
       "Label index '0' not found;  Valid range is 0..-1."},
      {__LINE__, collection_kind::label_pairs, 1, 1,
       "Label pair index '1' not found;  Valid range is 0..0."},
  };
  kn::test::for_each_row(
      rows, [&](const collection_kind& kind, std::int64_t index, std::size_t count,
                const char* text) { EXPECT_EQ(index_not_found_text(kind, index, count), text); });
  // Only the modules text mentions a slot and only tools ask for an active tool name; the name is
  // printed verbatim, trailing space or empty.
  EXPECT_EQ(name_not_found_text(collection_kind::modules, "X"),
            "Module 'X' not found, argument must be a predefined name or slot.");
  EXPECT_EQ(name_not_found_text(collection_kind::tools, "T "),
            "Tool 'T ' not found, argument must be an active tool name.");
  EXPECT_EQ(name_not_found_text(collection_kind::labels, "ADDR"),
            "Label 'ADDR' not found, argument must be a predefined name.");
  EXPECT_EQ(name_not_found_text(collection_kind::label_pairs, ""),
            "Label pair '' not found, argument must be a predefined name.");
}

// Three modules: "B" in slot A, "Main" in slot B, "main" in slot C; counts the name reads.
struct ModuleFrame {
  // Names and slots are parallel: position i has names[i] and slots[i].
  std::vector<std::string> names{"B", "Main", "main"};
  std::vector<std::string> slots{"A", "B", "C"};
  // Counts calls to the name reader so tests can see where the name pass stopped.
  int name_reads = 0;

  result<std::size_t> find(const item_key& key) {
    return lookup_item(
        collection_kind::modules, key, names.size(),
        [this](std::size_t i) -> result<std::string> {
          ++name_reads;
          return names[i];
        },
        [this](std::size_t i) -> result<std::string> { return slots[i]; });
  }
};

TEST(LookupItem, FindsByIndexNameOrSlot) {
  // "Main" and "main" resolve to different positions, and "C", which names no module, falls
  // through to the slot pass and finds position 2.
  const kn::test::table<item_key, std::size_t> rows = {
      {__LINE__, 0, 0},
      {__LINE__, 2, 2},
      {__LINE__, std::string("Main"), 1},
      {__LINE__, std::string("main"), 2},
      // A name wins over a slot of the same text.
      {__LINE__, std::string("B"), 0},
      {__LINE__, std::string("C"), 2},
  };
  kn::test::for_each_row(rows, [&](const item_key& key, std::size_t position) {
    ModuleFrame frame;
    auto found = frame.find(key);
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(*found, position);
  });
}

TEST(LookupItem, RefusesWhatSelectsNothing) {
  // Every refusal comes back as invalid_argument with the kind's text; a key that is neither an
  // integer nor a string gets the type message instead.
  const kn::test::table<item_key, const char*> rows = {
      {__LINE__, 3, "Module index '3' not found;  Valid range is 0..2."},
      {__LINE__, -1, "Module index '-1' not found;  Valid range is 0..2."},
      {__LINE__, std::string("MAIN"),
       "Module 'MAIN' not found, argument must be a predefined name or slot."},
      {__LINE__, std::string("Mai"),
       "Module 'Mai' not found, argument must be a predefined name or slot."},
      // Two characters never match a slot.
      {__LINE__, std::string("A "),
       "Module 'A ' not found, argument must be a predefined name or slot."},
      {__LINE__, std::string(""),
       "Module '' not found, argument must be a predefined name or slot."},
      {__LINE__, other_type{}, "Invalid argument type, must be either an integer or string"},
  };
  kn::test::for_each_row(rows, [&](const item_key& key, const char* text) {
    ModuleFrame frame;
    auto found = frame.find(key);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), invalid_argument(text));
  });
}

TEST(LookupItem, ReadsNamesOnlyUntilTheFirstMatch) {
  ModuleFrame frame;
  ASSERT_TRUE(frame.find(std::string("Main")).ok());
  // "Main" is the second name, so the first two names are read and the third never is; an index
  // lookup reads none.
  EXPECT_EQ(frame.name_reads, 2);
  frame.name_reads = 0;
  ASSERT_TRUE(frame.find(1).ok());
  EXPECT_EQ(frame.name_reads, 0);
}

TEST(LookupItem, StopsAtAFailingNameRead) {
  int reads = 0;
  auto found = lookup_item(collection_kind::modules, std::string("X"), 3,
                           [&](std::size_t) -> result<std::string> {
                             ++reads;
                             return failure(std::string(kCommandOutputExpected));
                           });
  ASSERT_FALSE(found.ok());
  // The reader's failure is returned unchanged rather than turned into a not-found error, after
  // one read out of three.
  EXPECT_EQ(found.error(), failure(std::string(kCommandOutputExpected)));
  EXPECT_EQ(reads, 1);
}

TEST(LookupItem, HasNoSlotPassWithoutSlots) {
  // Only a name reader is passed, so "A" cannot match any slot and the tools text is reported.
  auto found = lookup_item(collection_kind::tools, std::string("A"), 1,
                           [](std::size_t) -> result<std::string> { return std::string("B"); });
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().text, "Tool 'A' not found, argument must be an active tool name.");
}

TEST(LookupItem, EmptyCollectionReportsTheEmptyRange) {
  // Index 0 misses because the count is zero, so the range printed is the empty 0..-1.
  auto found = lookup_item(collection_kind::labels, 0, 0,
                           [](std::size_t) -> result<std::string> { return std::string(); });
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), invalid_argument("Label index '0' not found;  Valid range is 0..-1."));
}

}  // namespace
}  // namespace kn::inst
