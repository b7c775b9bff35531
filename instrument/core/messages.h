// The object model's own fixed error texts, exactly as clients see them.
#pragma once

#include <string_view>

namespace kn::inst {

inline constexpr std::string_view kCommandOutputExpected = "Command output expected";
inline constexpr std::string_view kNotConnected =
    "Not connected to a Logic Analyzer, call the Connect method";
// lookup_item also returns this for a key that is neither an index nor a name.
inline constexpr std::string_view kInvalidArgumentType =
    "Invalid argument type, must be either an integer or string";
// These two texts are for range_part: one when a state start has a non-state end, the other when a
// time start has a non-time end.
inline constexpr std::string_view kRangeNotIntegers =
    "Invalid argument type, start and end must both be an integer";
inline constexpr std::string_view kRangeNotDoubles =
    "Invalid argument type, start and end must both be a double";
// unsupported_size in decode.cpp returns this for non-analog, non-time widths outside 1..8.
inline constexpr std::string_view kUnsupportedByteSize = "Unsupported label byte size";
// Analog and string label types each have their own restriction text.
inline constexpr std::string_view kOnlyForAnalog =
    "This property is only valid for labels of type 'KNValueTypeAnalog'";
inline constexpr std::string_view kOnlyForString =
    "This property is only valid for labels of type 'KNValueTypeString'";
inline constexpr std::string_view kVersionTooOld =
    "The KNLumen instrument version must be greater than A.01.21.00. Contact Korvane for an "
    "update";

// Our own texts for situations the instrument's protocol leaves open.
inline constexpr std::string_view kNoCollections =
    "The instrument's module and tool lists were never read; call the Connect method again";

}  // namespace kn::inst
