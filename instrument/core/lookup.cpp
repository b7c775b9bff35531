/*
 * Builds the error texts and the index-or-name lookup shared by the module, tool, label and
 * label-pair collections. A table indexed by collection_kind supplies each kind's prefix and
 * suffix, and the two text builders join them around the rejected key. lookup_item first checks an
 * integer index against the count, then looks for an exact name match, then, when slot_of is
 * given, a slot match. Any other outcome is E_INVALIDARG.
 */
#include "instrument/core/lookup.h"

#include "instrument/core/messages.h"

namespace kn::inst {

namespace {

struct collection_texts {
  std::string_view index_prefix;
  std::string_view name_prefix;
  std::string_view not_found_suffix;
};

const collection_texts& texts(collection_kind kind) {
  // The rows follow the enumerator order: modules, tools, labels, label_pairs. A new enumerator
  // needs a row at the same position.
  static const collection_texts table[] = {
      {"Module index '", "Module '", "' not found, argument must be a predefined name or slot."},
      {"Tool index '", "Tool '", "' not found, argument must be an active tool name."},
      {"Label index '", "Label '", "' not found, argument must be a predefined name."},
      {"Label pair index '", "Label pair '", "' not found, argument must be a predefined name."},
  };
  return table[static_cast<int>(kind)];
}

}  // namespace

std::string_view index_prefix(collection_kind kind) {
  return texts(kind).index_prefix;
}
std::string_view name_prefix(collection_kind kind) {
  return texts(kind).name_prefix;
}
std::string_view not_found_suffix(collection_kind kind) {
  return texts(kind).not_found_suffix;
}

std::string index_not_found_text(collection_kind kind, std::int64_t index, std::size_t count) {
  std::string text(index_prefix(kind));
  text += std::to_string(index);
  text += "' not found;  Valid range is 0..";
  // The count is cast to signed first, so an empty collection shows 0..-1 instead of a wrapped
  // size_t.
  text += std::to_string(static_cast<std::int64_t>(count) - 1);
  text += '.';
  return text;
}

std::string name_not_found_text(collection_kind kind, std::string_view name) {
  std::string text(name_prefix(kind));
  text += name;
  text += not_found_suffix(kind);
  return text;
}

result<std::size_t> lookup_item(collection_kind kind, const item_key& key, std::size_t count,
                                const item_text& name_of, const item_text& slot_of) {
  if (auto* index = std::get_if<std::int32_t>(&key)) {
    if (*index < 0 || static_cast<std::size_t>(*index) >= count) {
      return invalid_argument(index_not_found_text(kind, *index, count));
    }
    return static_cast<std::size_t>(*index);
  }
  auto* name = std::get_if<std::string>(&key);
  // A key of other_type gets the generic type error, not a not-found text.
  if (!name) return invalid_argument(std::string(kInvalidArgumentType));
  for (std::size_t i = 0; i < count; ++i) {
    auto item_name = name_of(i);
    if (!item_name) return item_name.error();
    if (*item_name == *name) return i;
  }
  // The slot pass runs only after every name failed and only for one-character keys, so a module
  // named "A" wins over another module in slot "A".
  if (slot_of && name->size() == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      auto slot = slot_of(i);
      if (!slot) return slot.error();
      if (*slot == *name) return i;
    }
  }
  return invalid_argument(name_not_found_text(kind, *name));
}

}  // namespace kn::inst
