// The item ids of the grid transfer view's template (106), as a resource header publishes them:
// the template places its items by these ids and everything that finds an item (the view's
// window, the dialogs that host it, tests, benchmarks) names them the same way. The values are
// fixed.
#pragma once

inline constexpr int IDC_CURRENT_SHEET = 201;
inline constexpr int IDC_NEW_SHEET = 202;
inline constexpr int IDC_AVAILABLE = 204;
inline constexpr int IDC_CHOOSE = 205;        // ">"
inline constexpr int IDC_CHOOSE_ALL = 206;    // ">>"
inline constexpr int IDC_UNCHOOSE = 207;      // "<"
inline constexpr int IDC_UNCHOOSE_ALL = 208;  // "<<"
inline constexpr int IDC_HANDLE_HEADER = 209;
inline constexpr int IDC_CHOSEN = 210;
inline constexpr int IDC_CELLS = 211;
inline constexpr int IDC_FROM = 212;
inline constexpr int IDC_TO_CELL = 213;
inline constexpr int IDC_CELL_EDITOR = 214;
