// The double quotes the instrument needs around names inside command arguments. Texts are
// otherwise passed as they are: no escaping, quotes already inside names are not special.
#pragma once

#include <string>
#include <string_view>

namespace kn::inst {

// A comma-separated list of label names, each name in double quotes: "A, B,C" becomes
// "\"A\", \"B\",\"C\"". Blanks before a name are skipped over (they stay outside the quotes),
// blanks after it stay inside; two commas in a row enclose an empty name. A list of blanks
// only (also an empty one) comes back unchanged.
std::string quote_label_list(std::string_view list);

// A trigger condition: one term, or two terms joined by the first "and" (else the first "or",
// both case-sensitive, also inside a word). Each term gets a double quote before its first
// non-blank character and one after the last non-blank character before each "=" or "!=":
// "ADDR=5 and DATA != 0" becomes "\"ADDR\"=5 and \"DATA\" != 0". A condition that contains
// "anystate" or "nostate" anywhere, or only blanks, comes back unchanged. Only the first
// separator splits: the rest is one term.
std::string quote_condition(std::string_view condition);

// A pattern-generator value list "ADDR=1F00, DATA=00": each comma-separated item is quoted as
// one term of a condition. A list that contains "anystate" or "nostate" comes back unchanged;
// an item of blanks only stays as it is.
std::string quote_vector_list(std::string_view list);

}  // namespace kn::inst
