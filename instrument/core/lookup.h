// The index-or-name lookup that every collection's Item follows, with its exact texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "instrument/core/commands.h"
#include "instrument/core/result.h"

namespace kn::inst {

enum class collection_kind { modules, tools, labels, label_pairs };

// "Module index '", "Tool index '", "Label index '", "Label pair index '".
std::string_view index_prefix(collection_kind kind);
// "Module '", "Tool '", "Label '", "Label pair '".
std::string_view name_prefix(collection_kind kind);
// "' not found, argument must be a predefined name or slot." and the others.
std::string_view not_found_suffix(collection_kind kind);

// "Label index '5' not found;  Valid range is 0..2." (0..-1 for an empty collection).
std::string index_not_found_text(collection_kind kind, std::int64_t index, std::size_t count);
// "Label 'X' not found, argument must be a predefined name."
std::string name_not_found_text(collection_kind kind, std::string_view name);

// The key of Item as the caller passed it: an index (VT_I2 or VT_I4), a name (VT_BSTR), or any
// other type (by-reference forms included).
using item_key = std::variant<other_type, std::int32_t, std::string>;

// Reads the name or slot of item i; a failure ends the lookup with it.
using item_text = std::function<result<std::string>(std::size_t)>;

// The position of the item that `key` selects among `count` items. Names are compared exactly
// (case-sensitive, whole length), first match wins. `slot_of` (modules only, may be empty) is a
// second pass for a one-character text that named no item. Failures are E_INVALIDARG with the
// collection's texts, or the failure of `name_of`/`slot_of`.
result<std::size_t> lookup_item(collection_kind kind, const item_key& key, std::size_t count,
                                const item_text& name_of, const item_text& slot_of = {});

}  // namespace kn::inst
