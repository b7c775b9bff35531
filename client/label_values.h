// Label values as the instrument's listing shows them: text labels as their characters, integer
// labels in decimal, hexadecimal or binary. Typed columns in, typed columns out.
#pragma once

#include <string>
#include <vector>

#include "platform/data/label_text.h"
#include "platform/data/typed_column.h"

namespace kn::client {

enum class integer_format { dec, hex, bin };

// "dec", "hex" or "bin" in any letter case; throws std::runtime_error for another word.
integer_format parse_integer_format(const std::string& word);

// Text labels as their characters: the rule the instrument source's transfer uses too.
using kn::label_text;

// An unsigned integer label's values in hexadecimal (upper case) or binary, zero-padded to the
// digits `bits` needs, as the listing shows them; `bits` <= 0 takes the element's size. Columns
// of unsigned integers (VT_UI1/2/4) and of unsigned decimal text are converted; others (signed,
// analog, time) are returned as they are. dec returns the column as it is.
typed_column formatted_integers(const typed_column& values, int bits, integer_format format);

// Doubles to at most `digits` significant digits, as people read them (-0.2, 0.16, 2.75e-08 for
// -0.19999999552965164, 0.16000000000000014, 2.7499999999999998e-08): a column of doubles
// becomes their texts; any other column is returned as it is.
typed_column rounded_doubles(const typed_column& values, int digits);

// Label names as the user listed them: blanks around each name dropped, empty names left out
// ("A, B", "A," "B"); a name in double quotes is taken as it stands inside them, blanks at its
// edges included ("\" A\"" is " A"; "" inside is one quote mark).
std::vector<std::string> label_list(const std::vector<std::string>& names);

// The names of one --labels text, split at the commas outside double quotes, quotes kept for
// label_list ("\"A,B\", C" gives "\"A,B\"" and " C"). Throws std::runtime_error for a quote
// that is not closed.
std::vector<std::string> split_label_text(const std::string& text);

}  // namespace kn::client
