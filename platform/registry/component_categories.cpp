/*
 * Keeps component category registrations: category definitions below "Component Categories", each
 * holding one description value per locale named by the locale in hex, and each class's
 * "Implemented Categories" and "Required Categories" lists, whose entries are category-identifier
 * subkeys. Identifiers are canonicalised before use, and lists are read back sorted and
 * de-duplicated, so membership tests use binary search. A description is picked by exact locale,
 * then by same primary language, then the first usable value. classes_implementing filters the
 * CLSID keys by both lists.
 */
#include "platform/registry/component_categories.h"

#include <algorithm>
#include <cstdio>

#include "platform/registry/guid_text.h"
#include "platform/registry/reg_key.h"

namespace kn {

namespace {

constexpr std::string_view kCategoriesKey = "Component Categories";
constexpr std::string_view kImplemented = "Implemented Categories";
constexpr std::string_view kRequired = "Required Categories";

std::string guid_or_throw(std::string_view text, const char* what) {
  if (auto g = canonical_guid_text(text)) return *g;
  throw registry_error(ERROR_INVALID_PARAMETER, std::string("The ") + what + " '" +
                                                    std::string(text) +
                                                    "' is not an identifier in registry form.");
}

std::string locale_name(DWORD locale) {
  char text[16];
  // Lower-case hex without prefix or leading zeros: 0x0409 becomes "409", which locale_of reads
  // back.
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(locale));
  return text;
}

std::optional<DWORD> locale_of(std::string_view name) {
  // At most eight hex digits, so the value fits in 32 bits; "0409" gives 0x409, while "0x409" is
  // refused by its 'x'.
  if (name.empty() || name.size() > 8) return std::nullopt;
  DWORD v = 0;
  for (char c : name) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    v = (v << 4) | static_cast<DWORD>(digit);
  }
  return v;
}

// The locale's primary language is its low 10 bits.
constexpr DWORD primary_language(DWORD locale) {
  // 0x0809 and 0x0409 both give 0x009, so they share a primary language.
  return locale & 0x3FF;
}

std::string class_list_path(std::string_view clsid, std::string_view list) {
  return "CLSID\\" + guid_or_throw(clsid, "class identifier") + "\\" + std::string(list);
}

void add_to_class_list(std::string_view clsid, std::string_view catid, std::string_view list) {
  std::string path = class_list_path(clsid, list) + "\\" + guid_or_throw(catid, "category");
  // Membership is the existence of the category subkey; no value is written in it.
  reg_key::create(HKEY_CLASSES_ROOT, path);
}

void remove_from_class_list(std::string_view clsid, std::string_view catid, std::string_view list) {
  std::string path = class_list_path(clsid, list);
  std::string cat = guid_or_throw(catid, "category");
  registry_transaction t;
  // A list that does not exist leaves nothing to remove and is no error.
  if (auto key = reg_key::open(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS)) {
    key->delete_tree(cat);
    // Once its last entry is gone the list key itself is removed; its handle is closed before the
    // key is deleted by path from the root.
    if (key->subkey_names().empty() && key->value_names().empty()) {
      key->close();
      reg_key(HKEY_CLASSES_ROOT).delete_tree(path);
    }
  }
  t.commit();
}

// The identifier subkeys of a key, in registry form and in order.
std::vector<std::string> guid_subkeys(const reg_key& key) {
  std::vector<std::string> out;
  // Canonicalising can make two names equal, for example ones differing only in hex case, so the
  // sort and unique drop such duplicates.
  for (const auto& name : key.subkey_names())
    if (auto g = canonical_guid_text(name)) out.push_back(*g);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> class_list(std::string_view clsid, std::string_view list) {
  auto key = reg_key::open(HKEY_CLASSES_ROOT, class_list_path(clsid, list));
  return key ? guid_subkeys(*key) : std::vector<std::string>();
}

// The description as component_category_description() picks it.
std::optional<std::pair<DWORD, std::string>> pick_description(const reg_key& category,
                                                              DWORD locale) {
  std::optional<std::pair<DWORD, std::string>> same_language, first;
  for (const auto& name : category.value_names()) {
    auto l = locale_of(name);
    if (!l) continue;
    auto v = category.get_value(name);
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) continue;
    std::string text(v->data.begin(), v->data.end());
    if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    // An exact locale match ends the search at once.
    if (*l == locale) return std::pair{*l, text};
    // Only the first same-language value is kept: asking for 0x407 with values "409" and "807"
    // picks "807".
    if (!same_language && primary_language(*l) == primary_language(locale))
      same_language = std::pair{*l, text};
    if (!first) first = std::pair{*l, text};
  }
  return same_language ? same_language : first;
}

}  // namespace

void register_component_category(std::string_view catid, DWORD locale,
                                 std::string_view description) {
  std::string path = std::string(kCategoriesKey) + "\\" + guid_or_throw(catid, "category");
  // Each locale is its own value name, so descriptions in several locales live side by side in one
  // category key.
  reg_key::create(HKEY_CLASSES_ROOT, path).set_string(locale_name(locale), description);
}

bool unregister_component_category(std::string_view catid) {
  std::string path = std::string(kCategoriesKey) + "\\" + guid_or_throw(catid, "category");
  // Returns what delete_tree reports.
  return reg_key(HKEY_CLASSES_ROOT).delete_tree(path);
}

bool component_category_exists(std::string_view catid) {
  std::string path = std::string(kCategoriesKey) + "\\" + guid_or_throw(catid, "category");
  return reg_key::open(HKEY_CLASSES_ROOT, path).has_value();
}

std::optional<std::string> component_category_description(std::string_view catid, DWORD locale) {
  std::string path = std::string(kCategoriesKey) + "\\" + guid_or_throw(catid, "category");
  auto key = reg_key::open(HKEY_CLASSES_ROOT, path);
  if (!key) return std::nullopt;
  auto found = pick_description(*key, locale);
  if (!found) return std::nullopt;
  return found->second;
}

std::vector<component_category> component_categories(DWORD locale) {
  std::vector<component_category> out;
  auto root = reg_key::open(HKEY_CLASSES_ROOT, kCategoriesKey);
  if (!root) return out;
  for (const auto& catid : guid_subkeys(*root)) {
    // A category without a usable description is still listed, with locale 0 and an empty
    // description.
    component_category c{catid, 0, {}};
    if (auto key = root->open_subkey(catid)) {
      if (auto found = pick_description(*key, locale)) {
        c.locale = found->first;
        c.description = std::move(found->second);
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

void register_class_category(std::string_view clsid, std::string_view catid) {
  add_to_class_list(clsid, catid, kImplemented);
}

void unregister_class_category(std::string_view clsid, std::string_view catid) {
  remove_from_class_list(clsid, catid, kImplemented);
}

void register_class_required_category(std::string_view clsid, std::string_view catid) {
  add_to_class_list(clsid, catid, kRequired);
}

void unregister_class_required_category(std::string_view clsid, std::string_view catid) {
  remove_from_class_list(clsid, catid, kRequired);
}

std::vector<std::string> class_implemented_categories(std::string_view clsid) {
  return class_list(clsid, kImplemented);
}

std::vector<std::string> class_required_categories(std::string_view clsid) {
  return class_list(clsid, kRequired);
}

std::vector<std::string> classes_implementing(std::span<const std::string> implemented,
                                              std::span<const std::string> required) {
  std::vector<std::string> wanted, allowed;
  // Malformed identifiers throw here, before any class key is read.
  for (const auto& c : implemented) wanted.push_back(guid_or_throw(c, "category"));
  for (const auto& c : required) allowed.push_back(guid_or_throw(c, "category"));
  // Only `allowed` needs sorting here; the lists from class_list are already sorted by
  // guid_subkeys.
  std::sort(allowed.begin(), allowed.end());

  std::vector<std::string> out;
  auto classes = reg_key::open(HKEY_CLASSES_ROOT, "CLSID");
  if (!classes) return out;
  for (const auto& clsid : guid_subkeys(*classes)) {
    auto has = class_list(clsid, kImplemented);
    // An empty `implemented` lets every class through this test; an empty `required` keeps only
    // classes with no required categories.
    bool implements_all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& c) {
      return std::binary_search(has.begin(), has.end(), c);
    });
    if (!implements_all) continue;
    auto needs = class_list(clsid, kRequired);
    bool needs_only_allowed = std::all_of(needs.begin(), needs.end(), [&](const std::string& c) {
      return std::binary_search(allowed.begin(), allowed.end(), c);
    });
    // Results follow the sorted order of guid_subkeys.
    if (needs_only_allowed) out.push_back(clsid);
  }
  return out;
}

}  // namespace kn
