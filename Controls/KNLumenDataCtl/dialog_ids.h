// The item ids of the toolbar control's dialog templates, as a resource header publishes them:
// the templates place their items by these ids and everything that finds an item (the dialogs'
// handlers, tests, benchmarks) names them the same way. The values are fixed.
#pragma once

// The Help button of the Connect and Get Data dialogs: the platform's standard help id.
inline constexpr int IDHELP = 9;

// The toolbar's face (template 103).
inline constexpr int IDC_MARK = 208;
inline constexpr int IDC_CONNECT = 256;
inline constexpr int IDC_GET_DATA = 257;
inline constexpr int IDC_HOME_PAGE = 258;
inline constexpr int IDC_HELP = 259;

// The About box (template 100).
inline constexpr int IDC_LOGO = 218;

// The Connect dialog (template 114).
inline constexpr int IDC_INSTRUMENT = 213;
inline constexpr int IDC_FILE = 214;
inline constexpr int IDC_HOST_LABEL = 218;
inline constexpr int IDC_HOSTS = 226;
inline constexpr int IDC_BROWSE = 227;
inline constexpr int IDC_FILES = 228;

// The Get Data dialog (template 115).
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
inline constexpr int IDC_REFRESH = 261;
