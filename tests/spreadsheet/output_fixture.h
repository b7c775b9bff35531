// A scratch folder for the file output tests and helpers to look into it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scoped.h"

namespace kn::test {

// Each test gets its own temporary folder, made when the fixture is constructed, for files written
// during the test.
class OutputFolder : public testing::Test {
 protected:
  // Stops the test before any file is written when no folder path was obtained.
  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps CSV "\r\n" line ends as written. A file that cannot be opened reads as an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    // Sorted by name, so comparisons do not depend on the order of the directory listing.
    std::sort(names.begin(), names.end());
    return names;
  }

  // temp_ is declared before dir, so it is built first and dir can copy its path.
  const scoped_temp_dir temp_{false, "kn-sheet-"};
  const std::filesystem::path dir = temp_.path();
};

}  // namespace kn::test
