// Acquisitions of the object model's vocabulary: the information reply, module data blocks and
// listing text, all computed from the frame's generators.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/kninstsim/instrument_sim.h"
#include "tools/kninstsim/model.h"

namespace kn::sim {
namespace {

// Replies are built in memory: these bounds keep one to about a gigabyte.
constexpr std::uint64_t kMaxBlockBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxListingStates = 2'000'000;

struct column {
  const frame_label* label;
  std::size_t bytes;
};

// Packs v into four bytes, most significant first, as the block header needs; for example 258
// gives the bytes 00 00 01 02.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Succeeds only when the whole text is one integer: "12x" fails because parsing stops before the
// end, and an out-of-range value fails on the error code.
bool integer(std::string_view text, std::int64_t* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end && !text.empty();
}

// Like integer, but also rejects the "inf" and "nan" spellings that from_chars accepts, so later
// division by the period sees finite times only.
bool real(std::string_view text, double* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end && !text.empty() && std::isfinite(*value);
}

bool sign_extends(const frame_label& label) {
  return label.type == frame_label::signed_ || label.type == frame_label::timescale;
}

// The value as the row holds it: sign-extended to 64 bits for signed and time labels.
std::uint64_t row_value(const frame_module& m, const frame_label& label, std::int64_t state) {
  std::uint64_t v = label_value(m, label, state);
  if (sign_extends(label) && label.bits < 64 && (v >> (label.bits - 1) & 1))
    v |= ~std::uint64_t{0} << label.bits;
  return v;
}

// Writes one column of a data row at p, filling exactly c.bytes bytes; ASCII text is padded with
// spaces and assumed to fit, while numbers are stored big-endian and right-aligned.
void put(char* p, const frame_module& m, const column& c, std::int64_t state) {
  const frame_label& label = *c.label;
  if (label.type == frame_label::ascii) {
    const std::string text = label_text(label, state);
    std::memcpy(p, text.data(), text.size());
    std::memset(p + text.size(), ' ', c.bytes - text.size());  // the spacing
    return;
  }
  const std::uint64_t v = row_value(m, label, state);
  const char fill = static_cast<std::int64_t>(v) < 0 && sign_extends(label) ? '\xFF' : '\0';
  for (std::size_t k = 0; k < c.bytes; ++k) {
    // Walks from the last byte backwards; for example, two bytes of 0x1234 give p[1]=0x34 and
    // p[0]=0x12, and bytes beyond the eighth take the fill, so negative signed values stay
    // negative.
    p[c.bytes - 1 - k] = k < 8 ? static_cast<char>(v >> (8 * k)) : fill;
  }
}

// Text for one listing cell: ASCII as is, signed values in decimal, time values sign-extended and
// scaled by 1e-12, and unsigned and analog values in hex.
std::string listing_value(const frame_module& m, const frame_label& label, std::int64_t state) {
  switch (label.type) {
    case frame_label::ascii:
      return label_text(label, state);
    case frame_label::signed_:
      return std::to_string(static_cast<std::int64_t>(row_value(m, label, state)));
    case frame_label::timescale:
      return format_double(
          static_cast<double>(static_cast<std::int64_t>(row_value(m, label, state))) * 1e-12);
    case frame_label::unsigned_:
    case frame_label::analog:
      break;
  }
  char digits[17];
  // One hex digit per four bits, rounded up; for example, 10 bits gives "%03llX". The 17-byte
  // buffer holds 16 digits and the terminator, and the raw label_value is used, so no sign
  // extension shows.
  const int width = (label.bits + 3) / 4;
  std::snprintf(digits, sizeof digits, "%0*llX", width,
                static_cast<unsigned long long>(label_value(m, label, state)));
  return digits;
}

// Reads the run id under the instrument mutex; everything else comes from the module. The
// malformed setting can stop after the time line, reword the count line, or strip quotes from
// label lines.
void info(client_session& s, line_reply& r, const frame_module& m) {
  std::uint32_t run_id = 0;
  {
    std::lock_guard lock(s.instrument().mutex);
    run_id = model_state(s).run_id;
  }
  const std::string& bad = malformed(s);
  r.line("Run ID: " + std::to_string(run_id));
  r.line("States: " + std::to_string(m.first_state) + ".." + std::to_string(m.last_state));
  r.line("Times: " + format_double(static_cast<double>(m.first_state) * m.period) + ".." +
         format_double(static_cast<double>(m.last_state) * m.period));
  if (bad == "info") return;
  const std::string count = std::to_string(m.labels.size());
  r.line(bad == "count" ? "labels: " + count : count + " labels");
  for (const frame_label& label : m.labels) {
    std::string line = label.info_line();
    if (bad == "label") line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    r.line(line);
  }
  r.line(std::to_string(m.spacing) + " characters between columns");
}

// The states a time range selects: those whose time lies in it, allowing for the rounding of
// times written with seven digits.
bool states_for_times(const frame_module& m, double t0, double t1, std::int64_t* first,
                      std::int64_t* last, std::string* why) {
  // Converts times to fractional state numbers; the state bounds are then compared with a relative
  // 1e-6 plus an absolute 1e-9 tolerance.
  const double a = t0 / m.period, b = t1 / m.period;
  auto slack = [](double x) { return 1e-6 * std::fabs(x) + 1e-9; };
  const std::string range = format_double(t0) + ".." + format_double(t1);
  // The negated form also rejects NaN, for example from a zero period.
  if (!(a <= b)) {
    *why = "the time range " + range + " is empty";
    return false;
  }
  if (a < static_cast<double>(m.first_state) - slack(a) ||
      b > static_cast<double>(m.last_state) + slack(b)) {
    *why = "the time range " + range + " lies outside the acquisition's times " +
           format_double(static_cast<double>(m.first_state) * m.period) + ".." +
           format_double(static_cast<double>(m.last_state) * m.period);
    return false;
  }
  *first = std::max(m.first_state, static_cast<std::int64_t>(std::ceil(a - slack(a))));
  *last = std::min(m.last_state, static_cast<std::int64_t>(std::floor(b + slack(b))));
  // A range between two samples, such as a 3.4 and b 3.6, gives first 4 and last 3; forcing last
  // to first-1 makes the row count zero.
  if (*last < *first) *last = *first - 1;  // no state between two samples
  return true;
}

// Expects w[0] to be "-d" and w[1] "-l", then label names, with the last two words as the range
// kind and the range; listing chooses text lines over a binary block.
void data(client_session& s, line_reply& r, const frame_module& m, const std::vector<raw_word>& w,
          bool listing, const std::string& source) {
  const std::string usage =
      "usage: " + source + " -d -l all|\"LABEL\", ... -r FIRST..LAST|-t T0..T1";
  if (w.size() < 4 || w[1].quoted || w[1].text != "-l") return r.error(usage);
  const raw_word& range = w.back();
  const raw_word& kind = w[w.size() - 2];
  if (kind.quoted || (kind.text != "-r" && kind.text != "-t") || range.quoted)
    return r.error(usage);

  std::vector<column> columns;
  bool all = false;
  // Scans only the words between "-l" and the range kind; unquoted commas are separators, and
  // "all" may not be combined with named labels.
  for (std::size_t i = 2; i + 2 < w.size(); ++i) {
    if (!w[i].quoted && w[i].text == ",") continue;
    if (!w[i].quoted && w[i].text == "all") {
      all = true;
      continue;
    }
    std::string_view name = w[i].text;
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    const frame_label* label = m.label(name);
    if (!label) {
      return r.error((listing ? source : "module " + m.slot) + " has no label \"" +
                     std::string(name) + "\"");
    }
    columns.push_back({label, m.byte_size(*label)});
  }
  if (all && !columns.empty()) return r.error(usage);
  if (all) {
    for (const frame_label& label : m.labels) columns.push_back({&label, m.byte_size(label)});
  }
  if (columns.empty()) return r.error("no labels requested; " + usage);

  std::int64_t first = 0, last = 0;
  const std::size_t dots = range.text.find("..");
  if (dots == std::string::npos) return r.error(usage);
  const std::string a = range.text.substr(0, dots), b = range.text.substr(dots + 2);
  if (kind.text == "-r") {
    if (!integer(a, &first) || !integer(b, &last)) return r.error(usage);
    if (last < first) return r.error("the state range " + range.text + " is empty");
    if (first < m.first_state || last > m.last_state) {
      return r.error("the state range " + range.text + " lies outside the acquisition's states " +
                     std::to_string(m.first_state) + ".." + std::to_string(m.last_state));
    }
  } else {
    double t0 = 0, t1 = 0;
    std::string why;
    if (!real(a, &t0) || !real(b, &t1)) return r.error(usage);
    if (!states_for_times(m, t0, t1, &first, &last, &why)) return r.error(why);
  }
  // Zero rows is possible on the time path, giving an empty listing or a block header with no
  // rows.
  const auto rows = static_cast<std::uint64_t>(last - first + 1);

  if (listing) {
    if (rows > kMaxListingStates) {
      return r.error("at most " + std::to_string(kMaxListingStates) +
                     " states of a listing at a time");
    }
    for (std::int64_t state = first; state <= last; ++state) {
      std::string line = std::to_string(state);
      for (const column& c : columns) line += "  " + listing_value(m, *c.label, state);
      r.line(line);
    }
    return;
  }

  std::uint64_t width = 0;
  for (const column& c : columns) width += c.bytes;
  // The width must fit the 32-bit header field, and the whole body must stay within
  // kMaxBlockBytes.
  if (width > 0xFFFFFFFFu || rows * width > kMaxBlockBytes) {
    return r.error("the request of " + std::to_string(rows) + " rows of " + std::to_string(width) +
                   " bytes exceeds 1 GiB");
  }
  const std::string& bad = malformed(s);
  if (bad == "block") {
    // Sends only a header giving the row count and a width of zero, with no row bytes.
    r.data(be32(static_cast<std::uint32_t>(rows)) + be32(0));
    return;
  }
  // Built in one piece, row by row; a narrowed row loses its last byte.
  const std::size_t cut = bad == "narrow" && width > 0 ? 1 : 0;
  const std::size_t stride = static_cast<std::size_t>(width) - cut;
  // Reserves cut extra bytes because put still writes the full width at each row; with a narrowed
  // stride, each row overwrites the last byte of the row before, and the final row would otherwise
  // run past the end.
  std::string block(8 + rows * stride + cut, '\0');
  const std::string head =
      be32(static_cast<std::uint32_t>(rows)) + be32(static_cast<std::uint32_t>(stride));
  std::memcpy(block.data(), head.data(), 8);
  char* p = block.data() + 8;
  for (std::int64_t state = first; state <= last; ++state, p += stride) {
    char* q = p;
    for (const column& c : columns) {
      put(q, m, c, state);
      q += c.bytes;
    }
  }
  // Drops the trailing spare byte so the body is exactly rows times stride.
  block.resize(8 + rows * stride);
  r.data(std::move(block));
}

}  // namespace

// "-i" alone answers with the module information, any word list that starts with "-d" goes to
// data, and anything else gets the combined usage text.
void answer_acquisition(client_session& session, line_reply& reply, const frame_module& module,
                        const std::vector<raw_word>& words, bool listing,
                        const std::string& source) {
  if (words.size() == 1 && !words[0].quoted && words[0].text == "-i")
    return info(session, reply, module);
  if (!words.empty() && !words[0].quoted && words[0].text == "-d")
    return data(session, reply, module, words, listing, source);
  reply.error("usage: " + source + " -i | " + source +
              " -d -l all|\"LABEL\", ... -r FIRST..LAST|-t T0..T1");
}

}  // namespace kn::sim
