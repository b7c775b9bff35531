// A one-line progress bar on a terminal for transfers of the command line.
#pragma once

#include <cstdio>
#include <string>

#include "platform/data/transfer.h"

namespace kn::cli {

// A one-line progress bar. It draws only when told to (by default: when the stream
// is a terminal); notices are always written, each on a line of its own.
class terminal_progress : public transfer_progress {
 public:
  explicit terminal_progress(std::FILE* stream = stderr);
  terminal_progress(std::FILE* stream, bool draw);
  ~terminal_progress() override;
  terminal_progress(const terminal_progress&) = delete;
  terminal_progress& operator=(const terminal_progress&) = delete;

  void set_text(const std::string& text) override;
  void set_total(double samples) override { total_ = samples; }
  void set_position(double samples) override;
  bool cancel_requested() override { return false; }
  void notice(const std::string& text) override;
  // Removes the bar from the terminal.
  void clear();

 private:
  void draw();

  std::FILE* stream_;
  bool draw_;
  bool shown_ = false;
  double total_ = 0;
  int percent_ = -1;
  std::string text_;
};

}  // namespace kn::cli
