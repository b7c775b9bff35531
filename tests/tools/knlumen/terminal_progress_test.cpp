/*
 * Feeds one fixed run of progress calls into a temporary file and compares the bytes written with
 * drawing on and with drawing off. With drawing on, each redraw returns to the line start and
 * clears it before writing the bar, percentage and text.
 */
#include "tools/knlumen/terminal_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kn::cli {
namespace {

std::string progress_output(bool draw) {
  std::FILE* f = std::tmpfile();
  {
    // The inner block destroys progress before the file is rewound, so the final line clear is
    // part of what is read back.
    terminal_progress progress(f, draw);
    progress.set_total(200);
    progress.set_text("Transferring label 'A'");
    progress.set_position(100);
    progress.set_position(101);  // same percentage: nothing drawn
    progress.notice("hello");
  }
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(f);
  return out;
}

TEST(TerminalProgress, DrawsOnlyWhenToldAndKeepsNoticesOnLinesOfTheirOwn) {
  const std::string at0 = "\r\033[K[..............................]   0% Transferring label 'A'";
  // 100 of 200 is 50%, which fills 15 of the 30 bar cells.
  const std::string at50 = "\r\033[K[###############...............]  50% Transferring label 'A'";
  EXPECT_EQ(progress_output(true), at0 + at50 + "\r\033[Khello\n" + at50 + "\r\033[K");
  // With drawing off, only the notice reaches the file, still ended by a newline.
  EXPECT_EQ(progress_output(false), "hello\n");
}

}  // namespace
}  // namespace kn::cli
