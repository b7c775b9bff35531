// The item ids of the Get Data dialog's template.
#pragma once

// find_item looks items up by these numbers, so each id must be distinct and match its entry in
// the dialog's template.
inline constexpr int IDC_SOURCE = 219;
inline constexpr int IDC_WHERE = 259;
inline constexpr int IDC_BROKER = 251;
inline constexpr int IDC_RANGE = 237;
inline constexpr int IDC_LOWER = 242;
inline constexpr int IDC_UPPER = 243;
inline constexpr int IDC_TRIGGER_TEXT = 244;
inline constexpr int IDC_TRIGGER_ICON = 249;
inline constexpr int IDC_START = 238;
inline constexpr int IDC_COUNT = 240;
inline constexpr int IDC_WARNING = 262;
inline constexpr int IDC_HELP = 9;
inline constexpr int IDC_REFRESH = 261;
