/*
 * Draws a one-line progress bar by returning to the line start and erasing it before each draw, so
 * each draw replaces the last. set_position redraws only when the whole percent changes. notice
 * erases the bar, prints its own line, and redraws the bar only if it was up.
 */
#include "tools/knlumen/terminal_progress.h"

#include <algorithm>

#include <unistd.h>

namespace kn::cli {

terminal_progress::terminal_progress(std::FILE* stream)
    : terminal_progress(stream, ::isatty(::fileno(stream)) != 0) {}

terminal_progress::terminal_progress(std::FILE* stream, bool draw) : stream_(stream), draw_(draw) {}

terminal_progress::~terminal_progress() {
  clear();
}

void terminal_progress::set_text(const std::string& text) {
  text_ = text;
  draw();
}

void terminal_progress::set_position(double samples) {
  const int percent = progress_percent(samples, total_);
  if (percent == percent_) return;
  percent_ = percent;
  draw();
}

void terminal_progress::notice(const std::string& text) {
  const bool was_shown = shown_;
  clear();
  std::fprintf(stream_, "%s\n", text.c_str());
  if (was_shown) draw();
  std::fflush(stream_);
}

void terminal_progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  shown_ = false;
}

void terminal_progress::draw() {
  if (!draw_) return;
  constexpr int width = 30;
  const int percent = std::max(percent_, 0);
  // percent_ is -1 before any position is set, and that is drawn as 0; 45% fills 45*30/100 = 13 of
  // the 30 cells and leaves 17 dots.
  const int filled = percent * width / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '.');
  std::string text = text_.size() > 40 ? text_.substr(0, 37) + "..." : text_;
  std::fprintf(stream_, "\r\033[K[%s] %3d%% %s", bar.c_str(), percent, text.c_str());
  std::fflush(stream_);
  shown_ = true;
}

}  // namespace kn::cli
