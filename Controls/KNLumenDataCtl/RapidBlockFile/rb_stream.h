// Item reader for Rapid Block files: text items with the format's white-space
// rules, and raw byte runs, over an open file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kn {

// A file error. what() is the exact text the caller shows as the error description.
class rapid_block_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for the bytes the format treats as white space (0x09-0x0D and 0x20).
constexpr bool rb_is_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Reads items in sequence from a file of a fixed size. The stream does not own the
// descriptor and reads only through pread, so block loads never disturb the item
// position. Every failure (end of file, malformed item, short read) throws
// rapid_block_error naming the byte offset; the position is then unspecified.
class rb_stream {
 public:
  static constexpr std::size_t max_item_chars = 511;

  // size: the number of bytes the stream treats as the file; buffer_bytes >= 1.
  rb_stream(int fd, std::uint64_t size, std::size_t buffer_bytes);

  std::uint64_t offset() const { return window_start_ + pos_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t remaining() const { return size_ - offset(); }
  void rewind() { seek(0); }
  void seek(std::uint64_t offset);

  // An optionally signed decimal after optional white space; the white space that
  // follows is consumed. Values outside the type's range are refused.
  std::int32_t read_int();
  std::int64_t read_int64();
  // A run of at most 511 non-white-space bytes after optional white space, then
  // the following white space. The reference stays valid until the next read.
  const std::string& read_word();
  // A backquoted name starting exactly at the current byte (empty names are
  // allowed), then the following white space.
  const std::string& read_name();
  // From the current byte through the next line feed, at most 511 bytes (a longer
  // line is returned in pieces). Ends at the end of the file only if non-empty.
  const std::string& read_line();
  // Exactly n bytes.
  void read_bytes(void* dst, std::size_t n);
  void skip_bytes(std::uint64_t n);
  void skip_space();

  // Loads n bytes at a file offset without moving the item position.
  void load(std::uint64_t offset, std::size_t n, std::uint8_t* dst) const;

  // Throws rapid_block_error(text + " at byte " + offset()).
  [[noreturn]] void fail(const std::string& text) const;

 private:
  // Current byte, or -1 at the end of the file.
  int peek() {
    if (pos_ < len_) return buffer_[pos_];
    return refill() ? buffer_[pos_] : -1;
  }
  bool refill();
  std::int64_t read_integer(std::int64_t min, std::int64_t max);

  int fd_;
  std::uint64_t size_;
  std::vector<unsigned char> buffer_;
  std::uint64_t window_start_ = 0;  // file offset of buffer_[0]
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::string item_;
};

// Parses a whole line as "%d" would: optional blanks, optional sign, digits; the
// rest of the line is ignored. Returns false when no integer starts the line or it
// does not fit 32 bits.
bool rb_parse_line_int(const std::string& line, std::int32_t& value);

}  // namespace kn
