/*
 * Turns labelled typed columns into a Value Change Dump, streamed as text blocks to a callback
 * that writes to a stream or to a file committed only once complete. dump_writer::run does the
 * work in a fixed order: plan builds one state per wire and checks the time axis and picks the
 * timescale, write_header declares each wire, and write_changes walks the rows and appends only
 * values that differ from each wire's last. Buffered text goes out whenever it reaches flush_at
 * bytes, and once more at the end.
 */
#include "tools/vcd/vcd_output.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "platform/sys/pending_file.h"

namespace kn::vcd {
namespace {

// 65536 bytes: the buffered text is handed to the callback once it grows past this, so memory
// stays bounded however many rows there are.
constexpr std::size_t flush_at = 1 << 16;

int element_width(element_type type) {
  const int bits = integer_bits(type);
  // A type for which integer_bits gives 0, such as text, becomes a 64-bit wire.
  return bits ? bits : 64;
}

// A value as the bits a wire carries; false for text that is no 64-bit number.
bool bits_of(std::string_view text, std::uint64_t& bits) {
  const char* end = text.data() + text.size();
  // Negative text is parsed as int64 and kept as its two's complement, so "-1" gives all 64 bits
  // set. Other text is parsed as uint64, up to 2^64-1.
  if (!text.empty() && text.front() == '-') {
    std::int64_t value = 0;
    auto [p, ec] = std::from_chars(text.data(), end, value);
    bits = static_cast<std::uint64_t>(value);
    return ec == std::errc() && p == end;
  }
  auto [p, ec] = std::from_chars(text.data(), end, bits);
  // The whole text must be consumed and non-empty, so "12a" and "" are rejected.
  return ec == std::errc() && p == end && !text.empty();
}

struct unit {
  double seconds;
  const char* text;
};
// Ordered coarsest to finest. fitting_unit depends on this order: it scans forward to find the
// coarsest unit that fits, and backward to find the finest.
constexpr std::array<unit, 16> units = {{{1, "1 s"},
                                         {1e-1, "100 ms"},
                                         {1e-2, "10 ms"},
                                         {1e-3, "1 ms"},
                                         {1e-4, "100 us"},
                                         {1e-5, "10 us"},
                                         {1e-6, "1 us"},
                                         {1e-7, "100 ns"},
                                         {1e-8, "10 ns"},
                                         {1e-9, "1 ns"},
                                         {1e-10, "100 ps"},
                                         {1e-11, "10 ps"},
                                         {1e-12, "1 ps"},
                                         {1e-13, "100 fs"},
                                         {1e-14, "10 fs"},
                                         {1e-15, "1 fs"}}};

// The coarsest unit that holds every time (relative to the first) as a whole number of units,
// to a part in 10^9 of the time: enough for times summed from a period over millions of rows,
// and never merging times that differ by more than that.
const unit& fitting_unit(const std::vector<double>& times, std::size_t rows) {
  for (const unit& u : units) {
    bool whole = true;
    for (std::size_t r = 1; r < rows && whole; ++r) {
      const double d = times[r] - times[0];
      // Example: times 0 and 2.5e-6 s. With 1 us, 2.5 rounds to 2 and leaves 0.5 us, which is not
      // whole. With 100 ns the count is 25 exactly, so "100 ns" is chosen.
      whole = std::abs(d - std::nearbyint(d / u.seconds) * u.seconds) <= std::abs(d) * 1e-9;
    }
    if (whole) return u;
  }
  // No unit holds them exactly: the finest whose count of the last time fits in a time stamp.
  const double span = times[rows - 1] - times[0];
  // 9e18 stays below the int64 maximum (about 9.22e18), so every time stamp cast in time_of fits.
  for (auto u = units.rbegin(); u != units.rend(); ++u)
    if (span / u->seconds < 9e18) return *u;
  return units.front();
}

// A name in a comment: quoted, with '$' (which could end the comment), quotes, backslashes and
// control characters escaped.
std::string quoted(const std::string& name) {
  // Example: a$b"c becomes "a\$b\"c", and a tab becomes \x09.
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c == '"' || c == '\\' || c == '$') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Plan must run before write_header, which needs the states and the chosen unit. The vectors and
// header are held by reference and must outlive run.
class dump_writer {
 public:
  dump_writer(const std::vector<variable>& variables, const time_axis& time, const header& info,
              std::function<void(std::string_view)> emit)
      : variables_(variables), time_(time), info_(info), emit_(std::move(emit)) {}

  void run() {
    plan();
    write_header();
    write_changes();
    flush();
  }

 private:
  // One per emitted wire. A multi-bit label split by wire_bits gets one state per bit, all with
  // the same variable.
  struct state {
    int width = 0;
    bool real = false;
    std::uint64_t mask = 0;
    std::uint64_t last_bits = 0;
    double last_real = 0;
    bool ended = false;
    std::string code;
    std::size_t variable = 0;  // the variable whose value this is
    int bit = -1;              // >= 0: the one bit of it that this wire carries
  };

  void plan() {
    for (const variable& v : variables_) {
      if (!v.values) throw vcd_error("The label '" + v.name + "' has no values");
      rows_ = std::max(rows_, v.values->size());
      state s;
      s.real = v.values->type() == element_type::r8;
      s.width = s.real ? 64 : wire_width(v);
      s.variable = static_cast<std::size_t>(&v - variables_.data());
      // Example: an 8-bit label with wire_bits set gives 8 one-bit states, with b from 0 to 7.
      // Otherwise bits is 0 and the loop runs once with b = -1, giving one state for the whole
      // value.
      const int bits = info_.wire_bits && !s.real && s.width > 1 ? s.width : 0;
      for (int b = bits ? 0 : -1; b < bits; ++b) {
        state one = s;
        one.bit = b;
        if (b >= 0) one.width = 1;
        // A 64-bit shift would be undefined behaviour, so full width takes the all-ones mask
        // directly.
        one.mask = one.width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << one.width) - 1;
        one.code = identifier_code(states_.size());
        states_.push_back(std::move(one));
      }
    }
    // With a time axis, every row of the longest label needs a finite time that is not decreasing.
    if (time_.seconds) {
      if (time_.seconds->type() != element_type::r8)
        throw vcd_error("The time axis is not in seconds (VT_R8)");
      if (time_.seconds->size() < rows_)
        throw vcd_error("The time axis has fewer rows than the labels");
      const auto& t = time_.seconds->as<double>();
      for (std::size_t r = 0; r < rows_; ++r)
        if (!std::isfinite(t[r]) || (r > 0 && t[r] < t[r - 1]))
          throw vcd_error("The time axis goes backwards or is not a number at row " +
                          std::to_string(r));
      if (rows_ && !(t[rows_ - 1] - t[0] < 9e18))
        throw vcd_error("The time axis spans more than a time stamp can count");
      // With no rows there are no times to fit, so the coarsest unit is used.
      unit_ = rows_ ? &fitting_unit(t, rows_) : &units.front();
    }
  }

  void write_header() {
    char date[64] = "";
    std::tm tm{};
    gmtime_r(&info_.date, &tm);
    std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y UTC", &tm);
    out_ += "$date\n\t";
    out_ += date;
    out_ += "\n$end\n$version\n\t";
    out_ += info_.version.empty() ? "knlumen " KN_VCD_RELEASE : info_.version;
    out_ += "\n$end\n";
    if (time_.seconds) {
      char first[40];
      auto r =
          std::to_chars(first, first + sizeof first, rows_ ? time_.seconds->as<double>()[0] : 0.0);
      out_ += "$comment time 0 is ";
      out_.append(first, r.ptr);
      out_ += " s $end\n$timescale " + std::string(unit_->text) + " $end\n";
    } else {
      out_ += "$comment time 0 is state " + std::to_string(time_.first_state) +
              ", one time unit per state $end\n$timescale 1 s $end\n";
    }
    std::vector<std::string> names;
    for (const variable& v : variables_) names.push_back(safe_name(v.name));
    // Names are deduplicated after safe_name, since different labels can sanitise to the same
    // name: "a-b" and "a_b" both become "a_b", and the second becomes "a_b_2".
    names = distinct_names(names);
    out_ += "$scope module " + safe_name(info_.scope) + " $end\n";
    for (std::size_t k = 0; k < variables_.size(); ++k) {
      const std::string& name = names[k];
      if (name != variables_[k].name)
        out_ += "$comment " + name + " is the label " + quoted(variables_[k].name) + " $end\n";
      for (const state& s : states_) {
        if (s.variable != k) continue;
        out_ += s.real ? "$var real 64 " : "$var wire " + std::to_string(s.width) + " ";
        out_ += s.code + " " + name;
        if (s.bit >= 0) out_ += "[" + std::to_string(s.bit) + "]";
        out_ += " $end\n";
      }
    }
    out_ += "$upscope $end\n$enddefinitions $end\n";
  }

  // Appends the change of variable k at row r, if its value changed (every value at row 0).
  void change(std::size_t k, std::size_t r) {
    state& s = states_[k];
    const typed_column& column = *variables_[s.variable].values;
    if (r >= column.size()) {
      // A column that has run out writes x once and stays silent afterwards. A real keeps its last
      // value.
      if (s.ended || s.real) return;
      s.ended = true;
      out_ += s.width == 1 ? "x" : "bx ";
      out_ += s.code;
      out_ += '\n';
      return;
    }
    if (s.real) {
      const double v = column.as<double>()[r];
      // Comparing bytes makes a repeated NaN count as unchanged, while 0.0 and -0.0 count as a
      // change.
      if (r > 0 && std::memcmp(&v, &s.last_real, sizeof v) == 0) return;
      s.last_real = v;
      char text[32];
      auto res = std::to_chars(text, text + sizeof text, v);
      out_ += 'r';
      out_.append(text, res.ptr);
      out_ += ' ';
      out_ += s.code;
      out_ += '\n';
      return;
    }
    std::uint64_t bits = 0;
    if (!value_bits(column, r, bits))
      throw vcd_error("The value '" + column.as<std::string>()[r] + "' of the label '" +
                      variables_[s.variable].name + "' at row " + std::to_string(r) +
                      " is not a number");
    if (s.bit >= 0) bits >>= s.bit;
    bits &= s.mask;
    // At row 0 every wire is written, which forms the $dumpvars block.
    if (r > 0 && bits == s.last_bits) return;
    s.last_bits = bits;
    if (s.width == 1) {
      out_ += bits ? '1' : '0';
    } else {
      out_ += 'b';
      // Leading zeros are dropped: 5 becomes "b101 " and 0 becomes "b0 ".
      int top = 63;
      while (top > 0 && !(bits >> top & 1)) --top;
      for (int b = top; b >= 0; --b) out_ += (bits >> b & 1) ? '1' : '0';
      out_ += ' ';
    }
    out_ += s.code;
    out_ += '\n';
  }

  std::int64_t time_of(std::size_t r) const {
    if (!time_.seconds) return static_cast<std::int64_t>(r);
    const auto& t = time_.seconds->as<double>();
    // The time of row r relative to row 0, rounded to the nearest whole unit.
    return static_cast<std::int64_t>(std::nearbyint((t[r] - t[0]) / unit_->seconds));
  }

  void write_changes() {
    if (rows_ == 0) return;
    out_ += "#0\n$dumpvars\n";
    for (std::size_t k = 0; k < states_.size(); ++k) change(k, 0);
    out_ += "$end\n";
    std::int64_t last_time = 0;
    char stamp[24];
    for (std::size_t r = 1; r < rows_; ++r) {
      const std::size_t mark = out_.size();
      const std::int64_t t = time_of(r);
      // Room for the time stamp, filled in only when a value changes at this row.
      std::size_t stamp_at = out_.size();
      for (std::size_t k = 0; k < states_.size(); ++k) change(k, r);
      // A stamp is written only when some wire changed and the time differs from the last stamp.
      // Changes at a row that rounds to the same time are appended under the previous stamp.
      if (out_.size() != mark && t != last_time) {
        stamp[0] = '#';
        // 24 bytes hold '#', up to 20 digits of an int64 and the newline.
        auto res = std::to_chars(stamp + 1, stamp + sizeof stamp - 1, t);
        *res.ptr++ = '\n';
        // The stamp goes in front of this row's changes, at the offset where they began.
        out_.insert(stamp_at, stamp, static_cast<std::size_t>(res.ptr - stamp));
        last_time = t;
      }
      if (out_.size() >= flush_at) flush();
    }
  }

  void flush() {
    if (!out_.empty()) emit_(out_);
    out_.clear();
  }

  const std::vector<variable>& variables_;
  const time_axis& time_;
  const header& info_;
  std::function<void(std::string_view)> emit_;
  std::vector<state> states_;
  std::size_t rows_ = 0;
  const unit* unit_ = nullptr;
  std::string out_;
};

struct file_closer {
  // Closes the file if an exception leaves write_vcd before the explicit fclose.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int wire_width(const variable& v) {
  // Widths above 64 are capped at 64. A width of 0 or less falls back to the element type's width.
  return v.width > 0 ? std::min(v.width, 64) : element_width(v.values->type());
}

bool value_bits(const typed_column& column, std::size_t row, std::uint64_t& bits) {
  return std::visit(
      [&](const auto& values) {
        using T = typename std::decay_t<decltype(values)>::value_type;
        if constexpr (std::is_same_v<T, std::string>) {
          return bits_of(values[row], bits);
        } else if constexpr (std::is_integral_v<T>) {
          // Going through int64 sign-extends signed types: an int8 of -1 gives all ones, and the
          // wire mask later cuts that to 0xFF for 8 bits.
          bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(values[row]));
          return true;
        } else {
          // Types that are neither integer nor text yield 0 bits.
          bits = 0;
          return true;
        }
      },
      column.values());
}

std::string identifier_code(std::size_t index) {
  std::string code;
  do {
    // Digits are written least significant first, with the loop's decrement making the encoding
    // bijective: index 93 gives "~", 94 gives "!!" and 95 gives "\"!".
    code += static_cast<char>('!' + index % 94);
    index /= 94;
  } while (index-- > 0);
  return code;
}

std::string safe_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) out += std::isalnum(c) || c == '_' ? static_cast<char>(c) : '_';
  // An underscore is prefixed when the name is empty or starts with a digit, so "" becomes "_" and
  // "1a" becomes "_1a".
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out.front()))) out.insert(0, "_");
  return out;
}

std::vector<std::string> distinct_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    std::string chosen = name;
    // The suffix is checked against the names already chosen: DATA, DATA, DATA_2 becomes DATA,
    // DATA_2, DATA_2_2.
    for (int n = 2; std::find(out.begin(), out.end(), chosen) != out.end(); ++n)
      chosen = name + "_" + std::to_string(n);
    out.push_back(std::move(chosen));
  }
  return out;
}

void write_vcd(std::ostream& out, const std::vector<variable>& variables, const time_axis& time,
               const header& info) {
  dump_writer(variables, time, info, [&](std::string_view block) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }).run();
}

void write_vcd(const std::filesystem::path& path, const std::vector<variable>& variables,
               const time_axis& time, const header& info) {
  sys::pending_file pending(path);
  // The dump is written to the pending file's temporary path, and only commit puts it at path.
  std::unique_ptr<std::FILE, file_closer> file(std::fopen(pending.temp_path().c_str(), "wb"));
  if (!file) pending.fail(std::strerror(errno));
  dump_writer(variables, time, info, [&](std::string_view block) {
    if (std::fwrite(block.data(), 1, block.size(), file.get()) != block.size())
      pending.fail(std::strerror(errno));
  }).run();
  // The pointer is released before fclose, so the closer does not close the file a second time.
  // Commit runs only after the close has succeeded.
  if (std::fclose(file.release()) != 0) pending.fail(std::strerror(errno));
  pending.commit();
}

}  // namespace kn::vcd
