#include "instrument/core/quoting.h"

#include "instrument/core/number_text.h"

namespace kn::inst {

std::string quote_label_list(std::string_view list) {
  if (skip_blanks(list).empty()) return std::string(list);
  std::string out;
  out.reserve(list.size() + 8);
  out += '"';
  std::size_t i = 0;
  while (i < list.size()) {
    char c = list[i++];
    if (c != ',') {
      out += c;
      continue;
    }
    out += "\",";
    while (i < list.size() && is_blank(list[i])) out += list[i++];
    out += '"';
  }
  out += '"';
  return out;
}

namespace {

bool has_state_keyword(std::string_view text) {
  return text.find("anystate") != std::string_view::npos ||
         text.find("nostate") != std::string_view::npos;
}

// Quotes the term that runs from `s` to `e` inclusive inside `text` (the end of `text` bounds
// the blank test, as the term may be followed by the rest of a condition). Returns how many
// characters were inserted.
std::size_t quote_term(std::string& text, std::size_t s, std::size_t e) {
  std::size_t first = s;
  while (first < text.size() && is_blank(text[first])) ++first;
  if (first >= text.size()) return 0;
  text.insert(first, 1, '"');
  std::size_t inserted = 1;
  ++e;
  for (std::size_t i = first + 1; i <= e && i < text.size(); ++i) {
    bool equals = text[i] == '=';
    bool not_equals = text[i] == '!' && i + 1 < text.size() && text[i + 1] == '=';
    if (!equals && !not_equals) continue;
    // The opening quote stops the step back: a term that starts with "=" gets "\"\"".
    std::size_t after_name = i;
    while (is_blank(text[after_name - 1])) --after_name;
    text.insert(after_name, 1, '"');
    ++inserted;
    ++e;
    i += 1 + (not_equals ? 1 : 0);
  }
  return inserted;
}

}  // namespace

std::string quote_condition(std::string_view condition) {
  std::string text(condition);
  if (has_state_keyword(text) || text.empty()) return text;
  std::size_t p = text.find("and");
  std::size_t word = 3;
  if (p == std::string::npos) {
    p = text.find("or");
    word = 2;
  }
  if (p == std::string::npos) {
    quote_term(text, 0, text.size() - 1);
    return text;
  }
  p += quote_term(text, 0, p);
  if (p + word < text.size()) quote_term(text, p + word, text.size() - 1);
  return text;
}

std::string quote_vector_list(std::string_view list) {
  if (has_state_keyword(list)) return std::string(list);
  std::string out;
  out.reserve(list.size() + 8);
  std::size_t start = 0;
  while (true) {
    std::size_t comma = list.find(',', start);
    std::string item(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!item.empty()) quote_term(item, 0, item.size() - 1);
    out += item;
    if (comma == std::string_view::npos) break;
    out += ',';
    start = comma + 1;
  }
  return out;
}

}  // namespace kn::inst
