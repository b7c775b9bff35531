// The part of an .xlsx package that carries a host program's own bytes (the toolbar's persisted
// stream): a custom XML part, which spreadsheet programs keep and ignore, holding the bytes as
// base64 in one element of our namespace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kn::spreadsheet {

inline constexpr std::string_view host_data_namespace = "urn:knlumen:host-data";
inline constexpr std::string_view host_data_element = "knlumenHostData";
// The format this build writes; a part of a higher version is refused as newer.
inline constexpr int host_data_version = 1;

std::string base64_encode(std::string_view bytes);
// Standard base64 with padding; whitespace between characters is skipped. nullopt for any other
// character, a wrong length or misplaced padding.
std::optional<std::string> base64_decode(std::string_view text);

// The part's XML for bytes.
std::string host_data_xml(std::string_view bytes);

// Adds xml as the custom XML part customXml/itemN.xml (N the first number free) to the finished
// package at zip_path, with its relationship from the workbook part and its content type. Throws
// std::runtime_error with the reason when the package cannot be read or rewritten; the file may
// be damaged then, so callers write to a file that replaces the target only on success.
void add_custom_xml_part(const std::string& zip_path, const std::string& xml);

}  // namespace kn::spreadsheet
