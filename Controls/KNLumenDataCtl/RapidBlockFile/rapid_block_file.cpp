/*
 * Reads Rapid Block data files with a plain file descriptor. Each walk builds a pass that streams
 * through the file once, in order. scan uses a pass to build the catalogue (data set names, sample
 * counts, trigger rows, label names, bit-field widths, closing values). transfer first checks the
 * request against that catalogue, then starts a fresh pass that decodes only the target data set's
 * selected labels into typed columns for the destination. Objects the file refers to by shared id
 * are resolved through a table kept per pass. catalogue() caches its result behind a change_stamp
 * taken by refresh, and open resets the stamp when the path changes.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kn {
namespace {

constexpr std::string_view magic_text = "KNLogic_Rapid_Block_Format_Data_File";
// meet throws once the id table holds this many entries and an id it has not seen arrives.
constexpr std::size_t max_ids = 501;
constexpr std::string_view time_label = "Time";
constexpr std::string_view state_number_label = "State Number";

// Owns a descriptor and closes it when destroyed, so check's probe descriptor is closed even when
// check_magic throws.
class file_handle {
 public:
  explicit file_handle(int fd = -1) : fd_(fd) {}
  ~file_handle() {
    if (fd_ >= 0) ::close(fd_);
  }
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Only regular files: a directory or a pipe cannot be walked twice. Opening does not
// block (a FIFO would wait for a writer); reads of a regular file ignore the flag.
int open_regular(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint64_t file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw rapid_block_error("Unable to read the file status");
  return static_cast<std::uint64_t>(st.st_size);
}

// Only a prefix of the first line is compared, so text after the magic on that line is accepted.
// An empty file fails before any read.
void check_magic(rb_stream& stream) {
  if (stream.remaining() == 0)
    throw rapid_block_error("Not a Logic Analyzer Rapid Block data file");
  const std::string& line = stream.read_line();
  if (line.compare(0, magic_text.size(), magic_text) != 0) {
    throw rapid_block_error("Not a Logic Analyzer Rapid Block data file");
  }
}

// Keeps the text after the last colon, so "A:B:C" becomes "C". A name with no colon comes back
// unchanged.
std::string label_name_of(const std::string& full_name) {
  const auto colon = full_name.rfind(':');
  return colon == std::string::npos ? full_name : full_name.substr(colon + 1);
}

// Reads through the unsigned type of the same size and swaps bytes only on little-endian hosts. A
// signed Raw gets its sign back from the final cast; the bytes 01 02 give 0x0102.
template <class Raw>
Raw load_be(const std::uint8_t* p) {
  using U = std::make_unsigned_t<Raw>;
  U v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof v == 2) v = __builtin_bswap16(v);
    if constexpr (sizeof v == 4) v = __builtin_bswap32(v);
    if constexpr (sizeof v == 8) v = __builtin_bswap64(v);
  }
  return static_cast<Raw>(v);
}

std::uint32_t load_be32(const std::uint8_t* p) {
  return load_be<std::uint32_t>(p);
}

// 24 characters hold any 64-bit integer (at most 20 digits plus a sign), so the result of to_chars
// needs no error check.
template <class T>
std::string decimal(T v) {
  char text[24];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// The defaults apply until bit_packed_data fills the field in and checks that it fits inside a
// row.
struct bit_field {
  std::int32_t offset = 0;
  std::int32_t width = 1;
  bool invert = false;
  std::int32_t row_size = 1;
};

// One entry of the shared-id table.
struct id_entry {
  enum class kind { label, array, bit_packed, strings } what = kind::label;
  // An IntegralArray: where its element block lies. Blocks are read when a label
  // needs them, straight into its values, so a pass holds no block in memory; a
  // block shared by several labels is read again for each (from the page cache).
  std::uint64_t block_offset = 0;
  std::uint64_t count = 0;
  int width = 8;
  bool is_signed = false;
  // A BitPackedData object: its field and its packed rows.
  bit_field field;
  // Points at another node of the pass's id map. unordered_map keeps node addresses stable across
  // insertions, so the pointer survives later meet calls.
  id_entry* rows = nullptr;

  // The width is in bits, so 10 elements of a 16-bit array take 20 bytes.
  std::uint64_t block_bytes() const { return count * static_cast<std::uint64_t>(width / 8); }
};

// Where a label's values come from: an array, read whole or as bit fields.
struct value_source {
  id_entry* array = nullptr;  // null: the label has no values
  std::optional<bit_field> packed;
};

struct scale {
  bool analog = false;
  double gain = 1.0;
  double offset = 0.0;
};

struct field_reader {
  explicit field_reader(const bit_field& f)
      : first_byte(static_cast<std::size_t>(f.offset / 8)),
        span(static_cast<int>((f.offset + f.width - 1) / 8 - f.offset / 8 + 1)),
        mask(f.width == 32 ? 0xFFFFFFFFu : (1u << f.width) - 1),
        invert(f.invert) {
    shift = span * 8 - (f.offset % 8) - f.width;
  }
  std::uint32_t operator()(const std::uint8_t* row) const {
    std::uint64_t acc = 0;
    for (int k = 0; k < span; ++k) acc = (acc << 8) | row[first_byte + k];
    auto v = static_cast<std::uint32_t>(acc >> shift) & mask;
    return invert ? ~v & mask : v;
  }
  std::size_t first_byte;
  int span;
  int shift = 0;
  std::uint32_t mask;
  bool invert;
};

// The automation element type of the conversion table for an array of the given
// width and sign; 64-bit arrays give text, or seconds when the label is "Time".
element_type table_type(int width, bool is_signed, bool is_time) {
  switch (width) {
    case 8:
      return is_signed ? element_type::i1 : element_type::ui1;
    case 16:
      return is_signed ? element_type::i2 : element_type::ui2;
    case 32:
      return is_signed ? element_type::i4 : element_type::ui4;
    // A width of 64 is the only one left after validation. A signed Time array becomes seconds as
    // r8; an unsigned Time array and every other 64-bit array become decimal text.
    default:
      return is_signed && is_time ? element_type::r8 : element_type::bstr;
  }
}

// The largest non-negative value each integer target can hold. r8 and text have no limit, so any
// field fits them.
std::uint64_t type_max(element_type t) {
  switch (t) {
    case element_type::i1:
      return 0x7F;
    case element_type::ui1:
      return 0xFF;
    case element_type::i2:
      return 0x7FFF;
    case element_type::ui2:
      return 0xFFFF;
    case element_type::i4:
      return 0x7FFFFFFF;
    case element_type::ui4:
      return 0xFFFFFFFF;
    default:
      return std::numeric_limits<std::uint64_t>::max();
  }
}

// Reads rows [first, first + count) of an element block, a chunk at a time, into a
// buffer that the pass reuses.
class row_reader {
 public:
  row_reader(const rb_stream& stream, std::vector<std::uint8_t>& buffer, std::uint64_t offset,
             std::size_t row_bytes)
      : stream_(stream), buffer_(buffer), offset_(offset), row_bytes_(row_bytes) {
    rows_per_chunk = std::max<std::size_t>(1, chunk_bytes / row_bytes);
    if (buffer_.size() < rows_per_chunk * row_bytes) buffer_.resize(rows_per_chunk * row_bytes);
  }
  // Rows [at, at + n) of the range, n <= rows_per_chunk.
  const std::uint8_t* load(std::size_t at, std::size_t n) {
    // Offsets are relative to the start of the range given to the constructor, which already
    // includes the first requested row.
    stream_.load(offset_ + at * row_bytes_, n * row_bytes_, buffer_.data());
    return buffer_.data();
  }
  std::size_t rows_per_chunk;

 private:
  static constexpr std::size_t chunk_bytes = 256 * 1024;
  const rb_stream& stream_;
  std::vector<std::uint8_t>& buffer_;
  std::uint64_t offset_;
  std::size_t row_bytes_;
};

// Fills a vector of Out with convert(value(chunk, i)) for every row of the reader.
template <class Out, class Value, class Convert>
typed_column make_column(row_reader& rows, std::size_t count, Value value, Convert convert) {
  std::vector<Out> out(count);
  for (std::size_t at = 0; at < count;) {
    const std::size_t n = std::min(rows.rows_per_chunk, count - at);
    const std::uint8_t* chunk = rows.load(at, n);
    Out* dst = out.data() + at;
    for (std::size_t i = 0; i < n; ++i) dst[i] = convert(value(chunk, i));
    at += n;
  }
  return typed_column(std::move(out));
}

// Converts the rows' raw values (value(chunk, i): an integer) to the target type.
template <class Value>
typed_column convert_values(element_type target, const scale& sc, row_reader& rows,
                            std::size_t count, Value value) {
  using V = decltype(value(static_cast<const std::uint8_t*>(nullptr), std::size_t{}));
  switch (target) {
    case element_type::i1:
      return make_column<std::int8_t>(rows, count, value,
                                      [](V v) { return static_cast<std::int8_t>(v); });
    case element_type::ui1:
      return make_column<std::uint8_t>(rows, count, value,
                                       [](V v) { return static_cast<std::uint8_t>(v); });
    case element_type::i2:
      return make_column<std::int16_t>(rows, count, value,
                                       [](V v) { return static_cast<std::int16_t>(v); });
    case element_type::ui2:
      return make_column<std::uint16_t>(rows, count, value,
                                        [](V v) { return static_cast<std::uint16_t>(v); });
    case element_type::i4:
      return make_column<std::int32_t>(rows, count, value,
                                       [](V v) { return static_cast<std::int32_t>(v); });
    case element_type::ui4:
      return make_column<std::uint32_t>(rows, count, value,
                                        [](V v) { return static_cast<std::uint32_t>(v); });
    case element_type::r8:
      if (sc.analog) {
        return make_column<double>(
            rows, count, value, [&](V v) { return sc.gain * static_cast<double>(v) + sc.offset; });
      }
      return make_column<double>(rows, count, value,
                                 [](V v) { return static_cast<double>(v) * 1e-12; });
    case element_type::bstr:
      return make_column<std::string>(rows, count, value, [](V v) { return decimal(v); });
  }
  // Reached only by a target outside the listed cases, and gives an empty column.
  return {};
}

}  // namespace

// The progress amount is the column's element count, taken before the column is moved into
// label_data.
void send_label(raw_data_destination& destination, transfer_progress* progress,
                const std::string& label_name, typed_column&& array, double& progress_done) {
  const auto count = static_cast<double>(array.size());
  send_label(destination, progress, label_name, count, progress_done,
             [&] { return label_data(std::move(array)); });
}

// One walk over the file: the scan that builds a catalogue, or a transfer.
struct rapid_block_file::pass {
  pass(int fd, std::uint64_t size, std::size_t buffer_bytes) : stream(fd, size, buffer_bytes) {}

  rb_stream stream;
  // The id table is scoped to a single pass, so every walk resolves ids in file order from
  // scratch.
  std::unordered_map<std::int32_t, id_entry> ids;
  std::vector<std::uint8_t> chunk;  // element rows on their way into a column

  // Scan: the catalogue being built.
  std::vector<data_set_entry>* catalogue = nullptr;
  // Transfer.
  raw_data_destination* destination = nullptr;
  transfer_progress* progress = nullptr;
  std::size_t target = 0;
  std::int64_t first_row = 0;
  std::int64_t row_count = 0;
  std::int32_t sample_count = 0;  // S and T of the target as catalogued
  std::int32_t trigger_row = 0;
  double progress_done = 0;

  bool transferring() const { return destination != nullptr; }

  // The table entry for id and whether this is its first occurrence in the pass.
  std::pair<id_entry*, bool> meet(std::int32_t id) {
    auto it = ids.find(id);
    if (it != ids.end()) return {&it->second, false};
    if (ids.size() == max_ids) throw rapid_block_error("Exceeded the number of shared id's\n");
    return {&ids[id], true};
  }

  // A count of items that each take at least one byte of the file.
  std::int32_t read_count() {
    const std::int32_t k = stream.read_int();
    if (k > 0 && static_cast<std::uint64_t>(k) > stream.remaining()) {
      stream.fail("Count " + std::to_string(k) + " exceeds the rest of the file");
    }
    return std::max(k, 0);
  }

  void trailer() {
    for (std::int32_t k = read_count(); k > 0; --k) stream.read_int();
  }

  // Only a transfer with a progress object can be cancelled. A scan always runs to the end.
  bool cancelled() { return transferring() && progress != nullptr && progress->cancel_requested(); }

  // The destination is asked again for every label, and only labels of the target data set can be
  // selected.
  bool selected(bool in_target, const std::string& name) {
    if (!in_target) return false;
    const auto handles = destination->selected_data_handles();
    return std::find(handles.begin(), handles.end(), name) != handles.end();
  }

  // The header is the magic line, one more line, a counted list of ints, two ints, and then the
  // number of data sets. The values are skipped, not kept.
  void run() {
    check_magic(stream);
    stream.read_line();
    for (std::int32_t n = read_count(); n > 0; --n) stream.read_int();
    stream.read_int();
    stream.read_int();
    const std::int32_t data_sets = read_count();
    for (std::int32_t i = 0; i < data_sets; ++i) {
      // A false result stops the walk; in a transfer this happens right after the target data set.
      if (!data_set(static_cast<std::size_t>(i))) return;
    }
  }

  // Returns false when the walk ends here (cancelled, or the transfer is done).
  bool data_set(std::size_t index) {
    const bool in_target = transferring() && index == target;
    data_set_entry entry;
    const std::int32_t labels = read_count();
    for (std::int32_t j = 0; j < labels; ++j) {
      if (cancelled()) return false;
      label_record(entry, in_target);
    }

    const std::string abscissa = stream.read_word();
    entry.sample_count = stream.read_int();
    entry.trigger_row = stream.read_int();
    // The sample count and trigger row are checked against the catalogued values, which catches a
    // file that changed between the catalogue and the transfer.
    if (in_target && (entry.sample_count != sample_count || entry.trigger_row != trigger_row)) {
      throw rapid_block_error("The file changed while it was read");
    }
    // A periodic abscissa stores no array; the Time values are computed from t0 and the period.
    if (abscissa == "Periodic") {
      const std::int64_t t0 = stream.read_int64();
      const std::int64_t period = stream.read_int64();
      trailer();
      entry.label_names.emplace_back(time_label);
      if (in_target && cancelled()) return false;
      if (selected(in_target, entry.label_names.back())) send_periodic_time(t0, period);
    } else if (abscissa == "TimeTags") {
      entry.label_names.emplace_back(time_label);
      if (in_target && cancelled()) return false;
      const bool send = selected(in_target, entry.label_names.back());
      // The time tags are parsed even when Time is not selected, because the stream has to move
      // past them.
      const value_source source = label_data();
      trailer();
      if (send) send_label(entry.label_names.back(), source, scale{});
    } else if (abscissa != "AbscissaData") {
      throw rapid_block_error("Unknown Abscissa Data Type");
    }

    if (stream.read_word() != "TimeCorrelationInfo") {
      throw rapid_block_error("Read error in TIME_CORR_INFO section");
    }
    stream.read_int();
    stream.read_int();
    stream.read_word();
    // Only the first 20 characters are compared, the length of "StateCorrelationInfo", so anything
    // after it on the line is ignored.
    if (stream.read_line().compare(0, 20, "StateCorrelationInfo") != 0) {
      throw rapid_block_error("Read error in STATE_CORR_INFO section");
    }
    stream.read_line();
    entry.name = stream.read_name();
    for (int k = 0; k < 4; ++k) stream.read_int();
    // Two closing integer lines follow; the catalogue keeps the first and drops the second.
    entry.closing_value = closing_line();
    closing_line();

    entry.label_names.emplace_back(state_number_label);
    // Reaching the target data set always ends the transfer, whether or not State Number was
    // selected, and a transfer never adds to the catalogue.
    if (in_target) {
      if (cancelled()) return false;
      if (selected(true, entry.label_names.back())) send_state_numbers();
      return false;
    }
    if (catalogue) catalogue->push_back(std::move(entry));
    return true;
  }

  // The byte offset is recorded before the read, so the error points at the start of the bad line.
  std::int32_t closing_line() {
    const std::uint64_t at = stream.offset();
    std::int32_t value = 0;
    if (!rb_parse_line_int(stream.read_line(), value)) {
      throw rapid_block_error("Expected an integer at byte " + std::to_string(at));
    }
    return value;
  }

  // Reads one label record. A selected label is sent while its record is parsed, and the catalogue
  // gets the label's name.
  void label_record(data_set_entry& entry, bool in_target) {
    auto [record, first] = meet(stream.read_int());
    // A repeated label id is the whole record. It adds no name, so the names of the
    // list keep lining up with the records that carry them.
    if (!first) return;
    record->what = id_entry::kind::label;
    std::string name = label_name_of(stream.read_name());
    const bool send = selected(in_target, name);
    const std::string kind = stream.read_word();
    value_source source;
    scale sc;
    // A Glitch label carries two data objects: the first is parsed and discarded, and the second
    // holds the values. An Analog label is followed by a vertical header and one more word.
    if (kind == "States" || kind == "StateCount" || kind == "TextLines") {
      source = label_data();
    } else if (kind == "Glitch") {
      label_data();
      source = label_data();
    } else if (kind == "Analog") {
      source = label_data();
      sc = vertical_header();
      stream.read_word();
    } else if (kind != "NoData") {
      throw rapid_block_error("Invalid LabelData object");
    }
    trailer();
    trailer();
    // A label whose data is a StringData object, or whose shared id names another kind of object,
    // has no array and is reported by send_label as skipped.
    if (send) send_label(name, source, sc);
    // Field widths are catalogued only for bit-packed labels that are not analog.
    if (catalogue && source.packed && !sc.analog)
      entry.field_widths.emplace_back(name, source.packed->width);
    if (catalogue) entry.label_names.push_back(std::move(name));
  }

  value_source label_data() {
    const std::string word = stream.read_word();
    // The word carries the element type, so integral_array parses it further.
    if (word.compare(0, 14, "IntegralArray<") == 0) return {integral_array(word), {}};
    if (word == "BitPackedData") return bit_packed_data();
    if (word == "StringData") {
      string_data();
      return {};
    }
    throw rapid_block_error("Invalid LabelData object");
  }

  // Returns the array the object stands for, or null when its id names another kind
  // of object.
  id_entry* integral_array(const std::string& word) {
    bool is_signed;
    std::size_t at = 14;
    if (word.compare(at, 6, "signed") == 0) {
      is_signed = true;
      at += 6;
    } else if (word.compare(at, 8, "unsigned") == 0) {
      is_signed = false;
      at += 8;
    } else {
      throw rapid_block_error("Invalid IntegralArray object");
    }
    long long width = 0;
    const char* begin = word.data() + at;
    const char* end = word.data() + word.size();
    if (begin != end && *begin == '+') ++begin;
    const auto parsed = std::from_chars(begin, end, width);
    // An error for no digits at all. Digits that overflow, or any width other than 8, 16, 32 or
    // 64, fail through stream.fail.
    if (parsed.ec == std::errc::invalid_argument) {
      throw rapid_block_error("Invalid IntegralArray object");
    }
    if (parsed.ec != std::errc{} || (width != 8 && width != 16 && width != 32 && width != 64)) {
      stream.fail("Unsupported IntegralArray element width in " + word);
    }

    auto [array, first] = meet(stream.read_int());
    // A repeated id returns the recorded array. An id first used by another kind of object gives
    // null, meaning no values.
    if (!first) return array->what == id_entry::kind::array ? array : nullptr;
    array->what = id_entry::kind::array;
    array->width = static_cast<int>(width);
    array->is_signed = is_signed;
    const std::int32_t count = stream.read_int();
    if (count < 0) stream.fail("Invalid element count " + std::to_string(count));
    array->count = static_cast<std::uint64_t>(count);
    stream.read_line();
    // The block must fit in the rest of the file. It is then skipped, not read; only its offset is
    // kept.
    if (array->block_bytes() > stream.remaining()) {
      stream.fail("Element count " + std::to_string(count) + " exceeds the rest of the file");
    }
    array->block_offset = stream.offset();
    stream.skip_bytes(array->block_bytes());
    stream.skip_space();
    return array;
  }

  value_source bit_packed_data() {
    auto [object, first] = meet(stream.read_int());
    if (!first) {
      // A repeated id reuses the stored field and rows. An id of another kind, or a bit-packed
      // object whose rows were not an array, gives no values.
      if (object->what != id_entry::kind::bit_packed || object->rows == nullptr) return {};
      return {object->rows, object->field};
    }
    object->what = id_entry::kind::bit_packed;
    bit_field& f = object->field;
    f.offset = stream.read_int();
    f.width = stream.read_int();
    f.invert = stream.read_int() != 0;
    stream.read_line();
    f.row_size = stream.read_int();
    stream.read_int();
    // The field must be 1 to 32 bits wide and lie entirely within a row; with a row size of 2,
    // offset plus width may not exceed 16.
    if (f.width < 1 || f.width > 32 || f.offset < 0 || f.row_size < 1 ||
        std::int64_t{f.offset} + f.width > std::int64_t{f.row_size} * 8) {
      stream.fail("Invalid bit field (offset " + std::to_string(f.offset) + ", width " +
                  std::to_string(f.width) + ", row size " + std::to_string(f.row_size) + ")");
    }
    const std::string word = stream.read_word();
    if (word.compare(0, 14, "IntegralArray<") != 0) {
      throw rapid_block_error("Invalid LabelData object");
    }
    object->rows = integral_array(word);
    if (object->rows == nullptr) return {};
    return {object->rows, f};
  }

  // Strings are skipped. Each one is a 4-byte big-endian length followed by that many bytes, so a
  // count needing more than 4 bytes per string beyond what is left fails at once.
  void string_data() {
    auto [object, first] = meet(stream.read_int());
    if (!first) return;
    object->what = id_entry::kind::strings;
    const std::int32_t count = stream.read_int();
    if (count < 0 || static_cast<std::uint64_t>(count) * 4 > stream.remaining()) {
      stream.fail("String count " + std::to_string(count) + " exceeds the rest of the file");
    }
    for (std::int32_t k = 0; k < count; ++k) {
      std::uint8_t length[4];
      stream.read_bytes(length, 4);
      const std::uint32_t n = load_be32(length);
      if (n > stream.remaining()) {
        stream.fail("String length " + std::to_string(n) + " exceeds the rest of the file");
      }
      stream.skip_bytes(n);
    }
    stream.skip_space();
  }

  // A DefaultOrdinateHeader makes the label analog with gain 1 and offset 0. A ScopeHeader holds
  // two big-endian floats (the step and the value at the reference code), then the reference code
  // and the code width.
  scale vertical_header() {
    const std::string word = stream.read_word();
    scale sc;
    sc.analog = true;
    if (word == "DefaultOrdinateHeader") return sc;
    if (word != "ScopeHeader") throw rapid_block_error("Invalid VerticalHeader object");
    std::uint8_t bytes[8];
    stream.read_bytes(bytes, 8);
    float a, b;
    const std::uint32_t a_bits = load_be32(bytes), b_bits = load_be32(bytes + 4);
    std::memcpy(&a, &a_bits, 4);
    std::memcpy(&b, &b_bits, 4);
    const std::int32_t ref_code = stream.read_int();
    const std::int32_t code_width = stream.read_int();
    // Long double keeps precision while offset and gain are derived. With step 0.5, value 10 at
    // reference code 4 and width 8, the offset is 10 - 4 * 0.5 = 8, and the gain is ((255 - 4) *
    // 0.5 + 10 - 8) / 255 = 0.5.
    const long double step = a, at_ref = b, p = ref_code;
    const long double offset = at_ref - p * step;
    sc.offset = static_cast<double>(offset);
    // The slope between code 0 and the top code; without a top code (a width outside
    // 1..64) the slope is the step itself.
    if (code_width >= 1 && code_width <= 64) {
      const long double m = std::ldexp(1.0L, code_width) - 1;
      sc.gain = static_cast<double>((((m - p) * step + at_ref) - offset) / m);
    } else {
      sc.gain = a;
    }
    return sc;
  }

  // A label with no array still advances progress by its row count, so the position keeps pace
  // with the labels-times-count total. Without a progress object it is skipped silently.
  void send_label(const std::string& name, const value_source& source, const scale& sc) {
    if (source.array == nullptr) {
      if (progress) {
        progress->notice("Label '" + name + "' has no values to transfer; skipped");
        progress_done += static_cast<double>(row_count);
        progress->set_position(progress_done);
      }
      return;
    }
    typed_column column = source.packed ? packed_column(name, *source.array, *source.packed, sc)
                                        : plain_column(name, *source.array, sc);
    kn::send_label(*destination, progress, name, std::move(column), progress_done);
  }

  [[noreturn]] void too_few_rows(const std::string& name) {
    throw rapid_block_error("Label '" + name + "' holds fewer rows than requested");
  }

  // The requested rows must lie inside the array. The reader starts at element first_row, and each
  // row is one element.
  typed_column plain_column(const std::string& name, id_entry& array, const scale& sc) {
    if (static_cast<std::uint64_t>(first_row + row_count) > array.count) too_few_rows(name);
    const element_type target =
        sc.analog ? element_type::r8 : table_type(array.width, array.is_signed, name == time_label);
    const std::size_t step = static_cast<std::size_t>(array.width / 8);
    row_reader rows(stream, chunk,
                    array.block_offset + static_cast<std::uint64_t>(first_row) * step, step);
    auto run = [&]<class Raw>(Raw) {
      return convert_values(
          target, sc, rows, static_cast<std::size_t>(row_count),
          [](const std::uint8_t* p, std::size_t i) { return load_be<Raw>(p + i * sizeof(Raw)); });
    };
    // Signed widths are negated, so each case picks the raw type. The default covers -64, the only
    // width left after validation.
    switch (array.width * (array.is_signed ? -1 : 1)) {
      case 8:
        return run(std::uint8_t{});
      case -8:
        return run(std::int8_t{});
      case 16:
        return run(std::uint16_t{});
      case -16:
        return run(std::int16_t{});
      case 32:
        return run(std::uint32_t{});
      case -32:
        return run(std::int32_t{});
      case 64:
        return run(std::uint64_t{});
      default:
        return run(std::int64_t{});
    }
  }

  // The row count of a bit-packed label is the array's byte size divided by the row size. The
  // element width of the array only chooses the starting target type.
  typed_column packed_column(const std::string& name, id_entry& array, const bit_field& f,
                             const scale& sc) {
    const auto row_size = static_cast<std::uint64_t>(f.row_size);
    if (static_cast<std::uint64_t>(first_row + row_count) > array.block_bytes() / row_size) {
      too_few_rows(name);
    }
    element_type target =
        sc.analog ? element_type::r8 : table_type(array.width, array.is_signed, name == time_label);
    // A field wider than the array's elements keeps all its bits.
    const std::uint64_t field_max = (std::uint64_t{1} << f.width) - 1;
    // An 8-bit field in a signed 8-bit array has a largest value of 255, more than 127, so the
    // target becomes ui1; a 12-bit field becomes ui2. Analog r8 targets are unlimited and never
    // change here.
    if (field_max > type_max(target)) {
      target = f.width <= 8    ? element_type::ui1
               : f.width <= 16 ? element_type::ui2
                               : element_type::ui4;
    }
    const field_reader field(f);
    row_reader rows(stream, chunk,
                    array.block_offset + static_cast<std::uint64_t>(first_row) * row_size,
                    static_cast<std::size_t>(row_size));
    return convert_values(target, sc, rows, static_cast<std::size_t>(row_count),
                          [&](const std::uint8_t* p, std::size_t i) -> std::uint64_t {
                            return field(p + i * row_size);
                          });
  }

  // Row numbers count from the start of the data set, not from the trigger. With t0 0, a period of
  // 1000 and first_row 5, the first value is 5000 * 1e-12 = 5e-9 seconds.
  void send_periodic_time(std::int64_t t0, std::int64_t period) {
    std::vector<double> times(static_cast<std::size_t>(row_count));
    const long double start = static_cast<long double>(t0) * 1e-12L;
    const long double step = static_cast<long double>(period) * 1e-12L;
    for (std::size_t i = 0; i < times.size(); ++i) {
      times[i] = static_cast<double>(
          start + static_cast<long double>(first_row + static_cast<std::int64_t>(i)) * step);
    }
    kn::send_label(*destination, progress, std::string(time_label), typed_column(std::move(times)),
                   progress_done);
  }

  // State numbers count from the trigger: with trigger row 100 and first_row 0, they run -100,
  // -99, and so on.
  void send_state_numbers() {
    std::vector<std::int32_t> numbers(static_cast<std::size_t>(row_count));
    const std::int64_t start = first_row - trigger_row;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      numbers[i] = static_cast<std::int32_t>(start + static_cast<std::int64_t>(i));
    }
    kn::send_label(*destination, progress, std::string(state_number_label),
                   typed_column(std::move(numbers)), progress_done);
  }
};

// buffer_bytes is handed to each pass's rb_stream. A scan or transfer made before open fails in
// catalogue, not here.
rapid_block_file::rapid_block_file(std::size_t buffer_bytes) : buffer_bytes_(buffer_bytes) {}

rapid_block_file::~rapid_block_file() {
  close_stream();
}

void rapid_block_file::close_stream() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Probes the file on a descriptor of its own; file_handle closes that descriptor on return or
// throw.
void rapid_block_file::check(const std::string& path) {
  if (path.empty()) throw rapid_block_error("No file name specified");
  file_handle file(open_regular(path));
  if (file.get() < 0) throw rapid_block_error("Unable to open file '" + path + "'");
  rb_stream stream(file.get(), file_size(file.get()), 4096);
  check_magic(stream);
}

// The file is validated first, then opened again. The previous descriptor is closed only after the
// new open succeeds, so a failed open keeps the file already open. Opening a different path clears
// the stamp so that catalogue rescans.
void rapid_block_file::open(const std::string& path) {
  check(path);
  const int fd = open_regular(path);
  if (fd < 0) throw rapid_block_error("Unable to open file '" + path + "'");
  close_stream();
  if (path != file_name_) stamp_ = change_stamp{};
  fd_ = fd;
  file_name_ = path;
}

// If the name now refers to a different regular file than the open descriptor, the file is
// reopened by name. When that reopen fails, the old descriptor stays in use. The stamp is built
// from the change time, device, inode and size of the descriptor being used.
bool rapid_block_file::refresh(change_stamp& stamp) {
  struct stat by_name, open_file;
  if (::fstat(fd_, &open_file) != 0) return false;
  if (::stat(file_name_.c_str(), &by_name) == 0 && S_ISREG(by_name.st_mode) &&
      (by_name.st_dev != open_file.st_dev || by_name.st_ino != open_file.st_ino)) {
    const int fd = open_regular(file_name_);
    if (fd >= 0) {
      close_stream();
      fd_ = fd;
      if (::fstat(fd_, &open_file) != 0) return false;
    }
  }
  stamp = {static_cast<std::int64_t>(open_file.st_ctim.tv_sec),
           static_cast<std::int64_t>(open_file.st_ctim.tv_nsec),
           static_cast<std::uint64_t>(open_file.st_dev),
           static_cast<std::uint64_t>(open_file.st_ino),
           static_cast<std::int64_t>(open_file.st_size)};
  return true;
}

void rapid_block_file::scan(std::vector<data_set_entry>& catalogue) {
  pass walk(fd_, file_size(fd_), buffer_bytes_);
  walk.catalogue = &catalogue;
  walk.run();
}

const std::vector<data_set_entry>& rapid_block_file::catalogue() {
  if (fd_ < 0) throw rapid_block_error("Rapid Block file name not specified\n");
  change_stamp now;
  // A rescan happens when the stamp differs, or when no scan has yet recorded one. If refresh
  // fails, the cached catalogue is returned as it is.
  if (refresh(now) && (now != stamp_ || stamp_ == change_stamp{})) {
    std::vector<data_set_entry> fresh;
    scan(fresh);
    // The catalogue and stamp change only after a scan succeeds; a throwing scan leaves both as
    // they were, so the next call tries again.
    catalogue_ = std::move(fresh);
    stamp_ = now;
  }
  return catalogue_;
}

void rapid_block_file::transfer(raw_data_destination& destination, const std::string& data_set_name,
                                std::int32_t start_sample, std::int32_t sample_count,
                                transfer_progress* progress) {
  const std::vector<data_set_entry>& entries = catalogue();
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const data_set_entry& e) { return e.name == data_set_name; });
  if (found == entries.end()) {
    throw rapid_block_error("Unable to find the data set '" + data_set_name + "'");
  }
  // This also refreshes the catalogue, so the limits checked below reflect the file as it is now.
  if (sample_count > found->sample_count) {
    throw rapid_block_error(
        "Requested samples to transfer exceeds the acquired number of samples: " +
        std::to_string(found->sample_count));
  }
  if (sample_count < 0)
    throw rapid_block_error("Requested number of samples to transfer is invalid");
  // With 1000 samples and trigger row 100, sample numbers run from -100 to 899. A start of -100
  // with a count of 1000 gives first_row 0 and passes; a start of 0 with a count of 1000 goes past
  // the last row and is refused.
  const std::int64_t first_row = std::int64_t{start_sample} + found->trigger_row;
  if (first_row < 0 || first_row + sample_count > found->sample_count ||
      std::int64_t{start_sample} + sample_count - 1 > std::numeric_limits<std::int32_t>::max()) {
    throw rapid_block_error(
        "Requested samples to transfer is out of the acquired sample range " +
        std::to_string(-std::int64_t{found->trigger_row}) + ".." +
        std::to_string(std::int64_t{found->sample_count} - 1 - found->trigger_row));
  }

  pass walk(fd_, file_size(fd_), buffer_bytes_);
  walk.destination = &destination;
  walk.progress = progress;
  // The pass identifies the target by its index in the catalogue and re-checks its counts on the
  // way, since data set names appear only after the labels.
  walk.target = static_cast<std::size_t>(found - entries.begin());
  walk.first_row = first_row;
  walk.row_count = sample_count;
  walk.sample_count = found->sample_count;
  walk.trigger_row = found->trigger_row;
  walk.run();
}

}  // namespace kn
