#pragma once

// The instrument's text and ours. The instrument speaks single-byte text: UTF-8 from a current
// system, Windows-1252 from an older one (a 0xB5 for "µ", 0xB0 for a degree sign). Everything
// behind the gateway is UTF-8.

#include <string>
#include <string_view>

namespace kn::gateway {

// Text as the instrument sent it, as UTF-8: valid UTF-8 stays as it is, and every byte that is
// not part of a valid UTF-8 sequence is read as one Windows-1252 character.
std::string text_from_instrument(std::string_view bytes);

// UTF-8 text for the instrument: as it is, or with `single_byte` as Windows-1252, one byte a
// character ('?' for a character that code page lacks).
std::string text_for_instrument(std::string_view utf8, bool single_byte);

// Whether $KN_CODEPAGE asks for single-byte text to the instrument ("1252").
bool single_byte_from_environment();

}  // namespace kn::gateway
