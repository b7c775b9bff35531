// What openpyxl, a reader nobody here wrote, finds in a saved .xlsx file (through read_xlsx.py
// and the system's /usr/bin/python3).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kn::test {

inline std::string hex(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// What openpyxl, a reader nobody here wrote, finds in a saved file.
struct read_back {
  std::vector<std::string> sheets;  // hex names, tab order
  std::string active;               // hex name
  // "<hex sheet>!<coordinate>" -> "<type> <value>"
  std::map<std::string, std::string> cells;
  // hex sheet -> "<max row> <max column>" from the file's dimension record
  std::map<std::string, std::string> dimensions;
};

inline read_back read_with_openpyxl(const std::filesystem::path& file) {
  std::string command =
      "/usr/bin/python3 " KN_SPREADSHEET_TEST_DIR "/read_xlsx.py '" + file.string() + "' 2>&1";
  read_back result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return result;
  }
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "sheets") {
      for (std::string name; words >> name;) result.sheets.push_back(name);
    } else if (kind == "active") {
      words >> result.active;
    } else if (kind == "cell") {
      std::string sheet, coordinate, type, value;
      words >> sheet >> coordinate >> type >> value;
      result.cells[sheet + "!" + coordinate] = type + " " + value;
    } else if (kind == "dimension") {
      std::string sheet, rows, columns;
      words >> sheet >> rows >> columns;
      result.dimensions[sheet] = rows + " " + columns;
    } else {
      ADD_FAILURE() << "reader said: " << line;
    }
  }
  return result;
}

}  // namespace kn::test
