// Component categories, kept where the platform keeps them:
//   HKEY_CLASSES_ROOT\Component Categories\{catid}, one value per locale named
//     by the locale in hex ("409") holding the description;
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\Implemented Categories\{catid} and
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\Required Categories\{catid}, empty keys.
// Identifiers are registry-format text; either hex case is accepted and the
// registry form (upper case) is written and returned. A malformed identifier
// throws registry_error ERROR_INVALID_PARAMETER; a store failure throws
// registry_error with its reason.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kn {

// Creates the category if needed and sets its description for the locale
// (replacing an earlier one; other locales keep theirs). The description is
// stored as given: callers that promise a length limit cut it themselves.
void register_component_category(std::string_view catid, DWORD locale,
                                 std::string_view description);

// Removes the category key with all its descriptions; false when there was
// none. Classes keep listing it.
bool unregister_component_category(std::string_view catid);

bool component_category_exists(std::string_view catid);

// The description for the locale; failing that, one for a locale of the same
// primary language; failing that, the first one stored. Nothing when the
// category does not exist or has no description at all.
std::optional<std::string> component_category_description(std::string_view catid, DWORD locale);

struct component_category {
  std::string catid;
  DWORD locale = 0;  // of the description found (0 when there is none)
  std::string description;
};
// Every category in order of identifier, with its description chosen as in
// component_category_description().
std::vector<component_category> component_categories(DWORD locale);

// Marks the class as implementing (or requiring) the category; doing it
// again changes nothing. Removing what is not there is no error; an
// "Implemented Categories" / "Required Categories" key left empty goes too.
void register_class_category(std::string_view clsid, std::string_view catid);
void unregister_class_category(std::string_view clsid, std::string_view catid);
void register_class_required_category(std::string_view clsid, std::string_view catid);
void unregister_class_required_category(std::string_view clsid, std::string_view catid);

// The categories a class implements / requires, in order of identifier.
std::vector<std::string> class_implemented_categories(std::string_view clsid);
std::vector<std::string> class_required_categories(std::string_view clsid);

// The classes under HKEY_CLASSES_ROOT\CLSID that implement every category of
// `implemented` and require none outside `required` (the categories the
// caller can provide), in order of identifier. With both lists empty: every
// class that requires nothing. Keys under CLSID that are not identifiers are
// skipped.
std::vector<std::string> classes_implementing(std::span<const std::string> implemented,
                                              std::span<const std::string> required = {});

}  // namespace kn
