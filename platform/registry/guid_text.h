// Identifiers as the registry writes them: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kn {

// The registry form of an identifier text (braces, upper-case hex), or nothing
// when the text is not one (hex digits of either case are accepted).
std::optional<std::string> canonical_guid_text(std::string_view text);

}  // namespace kn
