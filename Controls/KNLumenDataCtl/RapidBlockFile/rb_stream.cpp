/*
 * Implements rb_stream as a sliding window over the file: buffer_ holds len_ bytes read by pread
 * from window_start_, and pos_ marks the current byte inside them. Item readers see bytes only
 * through peek, which calls refill to move the window past the consumed bytes. seek keeps the
 * buffer when the target lies inside the window and otherwise empties it so the next peek reads at
 * the new offset. load reads straight into the caller's memory and leaves the window alone.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/rb_stream.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace kn {

// A zero buffer size becomes one byte so refill can always make progress.
rb_stream::rb_stream(int fd, std::uint64_t size, std::size_t buffer_bytes)
    : fd_(fd), size_(size), buffer_(buffer_bytes == 0 ? 1 : buffer_bytes) {}

void rb_stream::fail(const std::string& text) const {
  throw rapid_block_error(text + " at byte " + std::to_string(offset()));
}

void rb_stream::seek(std::uint64_t offset) {
  if (offset > size_) offset = size_;
  // A target equal to the window's end keeps the window with pos_ == len_, so the next peek
  // refills from exactly there.
  if (offset >= window_start_ && offset <= window_start_ + len_) {
    pos_ = static_cast<std::size_t>(offset - window_start_);
  } else {
    window_start_ = offset;
    pos_ = len_ = 0;
  }
}

bool rb_stream::refill() {
  // Consumed bytes are dropped first, so the read starts at the current offset and offset() stays
  // unchanged.
  window_start_ += pos_;
  pos_ = len_ = 0;
  if (window_start_ >= size_) return false;
  std::uint64_t want = size_ - window_start_;
  if (want > buffer_.size()) want = buffer_.size();
  ssize_t got;
  do {
    got = ::pread(fd_, buffer_.data(), static_cast<std::size_t>(want),
                  static_cast<off_t>(window_start_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail(std::string("Read error (") + std::strerror(errno) + ")");
  // A file that shrank under the pass ends where the data ends.
  if (got == 0) size_ = window_start_;
  len_ = static_cast<std::size_t>(got);
  return len_ > 0;
}

void rb_stream::skip_space() {
  for (;;) {
    while (pos_ < len_ && rb_is_space(buffer_[pos_])) ++pos_;
    if (pos_ < len_ || !refill()) return;
  }
}

std::int64_t rb_stream::read_integer(std::int64_t min, std::int64_t max) {
  skip_space();
  const std::uint64_t start = offset();
  int c = peek();
  if (c < 0) fail("Unexpected end of file");
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    ++pos_;
    c = peek();
  }
  // Magnitude limit: |min| for negatives, max otherwise.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  std::uint64_t value = 0;
  bool any = false, overflow = false;
  while (c >= '0' && c <= '9') {
    const unsigned digit = static_cast<unsigned>(c - '0');
    // value * 10 + digit <= limit holds exactly when value <= (limit - digit) / 10. With limit
    // 2147483647, value 214748364 and digit 8, (2147483647 - 8) / 10 = 214748363, so overflow is
    // set. Digits are still consumed after that.
    if (value > (limit - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
    any = true;
    ++pos_;
    c = peek();
  }
  if (!any) {
    const char* text = c < 0 ? "Unexpected end of file" : "Expected an integer";
    // Both failures seek back to where the integer began, so the message names that byte rather
    // than the end of the digits.
    seek(start);
    fail(text);
  }
  if (overflow) {
    seek(start);
    fail("Integer out of range");
  }
  skip_space();
  if (!negative) return static_cast<std::int64_t>(value);
  // Subtracting one before negating keeps a magnitude of 2^63 in range, so the int64 minimum
  // converts without signed overflow.
  return value == 0 ? 0 : -static_cast<std::int64_t>(value - 1) - 1;
}

std::int32_t rb_stream::read_int() {
  // The range handed to read_integer makes this narrowing cast lossless.
  return static_cast<std::int32_t>(read_integer(std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max()));
}

std::int64_t rb_stream::read_int64() {
  return read_integer(std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max());
}

const std::string& rb_stream::read_word() {
  skip_space();
  item_.clear();
  int c = peek();
  if (c < 0) fail("Unexpected end of file");
  const std::uint64_t start = offset();
  while (c >= 0 && !rb_is_space(static_cast<unsigned char>(c))) {
    // The check comes before the push, so a 511-byte word is accepted and only a 512th byte fails.
    if (item_.size() == max_item_chars) {
      seek(start);
      fail("Word longer than 511 characters");
    }
    item_.push_back(static_cast<char>(c));
    ++pos_;
    c = peek();
  }
  skip_space();
  return item_;
}

// Unlike read_word, no white space is skipped first; the backquote must be the current byte.
const std::string& rb_stream::read_name() {
  item_.clear();
  int c = peek();
  if (c < 0) fail("Unexpected end of file");
  if (c != '`') fail("Expected a name in backquotes");
  const std::uint64_t start = offset();
  ++pos_;
  for (;;) {
    c = peek();
    if (c < 0) fail("Unexpected end of file in a name");
    ++pos_;
    if (c == '`') break;
    if (item_.size() == max_item_chars) {
      seek(start);
      fail("Name longer than 511 characters");
    }
    item_.push_back(static_cast<char>(c));
  }
  skip_space();
  return item_;
}

const std::string& rb_stream::read_line() {
  item_.clear();
  int c = peek();
  if (c < 0) fail("Unexpected end of file");
  // At 511 bytes without a line feed the piece is returned, and the next call continues from the
  // following byte.
  while (c >= 0 && item_.size() < max_item_chars) {
    item_.push_back(static_cast<char>(c));
    ++pos_;
    if (c == '\n') break;
    c = peek();
  }
  return item_;
}

void rb_stream::read_bytes(void* dst, std::size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  // Checking remaining first makes a request past the end fail before any byte is copied, with the
  // offset still at the request's start.
  if (n > remaining()) fail("Unexpected end of file");
  while (n > 0) {
    if (pos_ == len_ && !refill()) fail("Unexpected end of file");
    std::size_t take = len_ - pos_;
    if (take > n) take = n;
    std::memcpy(out, buffer_.data() + pos_, take);
    out += take;
    pos_ += take;
    n -= take;
  }
}

void rb_stream::skip_bytes(std::uint64_t n) {
  if (n > remaining()) fail("Unexpected end of file");
  seek(offset() + n);
}

// A zero-byte pread means the file ends before offset + n; the error names the requested offset,
// not the item position.
void rb_stream::load(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw rapid_block_error("Short read of " + std::to_string(n) + " bytes at byte " +
                              std::to_string(offset));
    }
    done += static_cast<std::size_t>(got);
  }
}

bool rb_parse_line_int(const std::string& line, std::int32_t& value) {
  std::size_t i = 0;
  while (i < line.size() && rb_is_space(static_cast<unsigned char>(line[i]))) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  std::int64_t v = 0;
  const std::size_t first = i;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    v = v * 10 + (line[i] - '0');
    // Allowing max + 1 lets "-2147483648" through, and stopping there keeps a long digit run from
    // overflowing v. The positive case is refused after the sign is applied.
    if (v > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
  }
  if (i == first) return false;
  v = negative ? -v : v;
  if (v > std::numeric_limits<std::int32_t>::max()) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace kn
