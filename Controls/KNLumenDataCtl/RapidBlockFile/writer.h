// A Rapid Block file writer: a streaming emitter of the format's items and a
// writer of whole files described as values. Sample files, tests and benchmarks
// are made with it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kn {

struct rb_write_options {
  bool crlf = false;  // CR LF line ends instead of LF
};

// Writes the items of the format in the order the caller gives them. It checks
// only what would make the output unreadable as intended (a binary block that would
// begin with a white-space byte, a name holding a backquote); the grammar is the
// caller's business, so malformed files can be made on purpose.
class rapid_block_writer {
 public:
  explicit rapid_block_writer(std::ostream& out, rb_write_options options = {});

  // Line 1 (the magic text, then suffix), line 2, the uninterpreted header integers
  // and the number of data sets.
  void header(int data_sets, std::string_view magic_suffix = " knrbwrite 1.0");
  void label_count(int labels);
  // A label record's id and, when full_name is given, its name.
  void label(int id, std::optional<std::string_view> full_name);
  void word(std::string_view w);  // a kind word, a type word, an analog unit, ...
  // An IntegralArray with its content; block holds count elements of width/8 bytes,
  // big-endian.
  void integral_array(int id, int width, bool is_signed, std::span<const std::uint8_t> block);
  // An IntegralArray that names an id already written.
  void integral_array_ref(int id, int width, bool is_signed);
  // The head of a BitPackedData object; its nested IntegralArray follows.
  void bit_packed(int id, int bit_offset, int bit_width, bool invert, int row_size);
  void bit_packed_ref(int id);
  void string_data(int id, const std::vector<std::string>& strings);
  void string_data_ref(int id);
  void default_ordinate_header();
  void scope_header(float step, float value_at_ref, int ref_code, int code_width);
  void trailer(std::span<const int> values = {});
  void abscissa_data(std::int32_t samples, std::int32_t trigger_row);
  void periodic(std::int32_t samples, std::int32_t trigger_row, std::int64_t t0_ps,
                std::int64_t period_ps);                           // with its trailer
  void time_tags(std::int32_t samples, std::int32_t trigger_row);  // then an array, a trailer
  // The correlation records, the name and the closing items of a data set record.
  void data_set_end(std::string_view name, std::int32_t closing_value);

  void raw(std::string_view bytes) {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  void line(std::string_view text);  // text and a line end
  std::ostream& out_;
  rb_write_options options_;
};

// A file as values. Ids are explicit: the writer gives an object's content at the
// first occurrence of its id in the file and the id alone after that, so sharing is
// expressed by repeating an id.
struct rb_array {
  int id = 0;
  int width = 8;  // 8, 16, 32 or 64
  bool is_signed = false;
  std::vector<std::uint64_t> elements;  // the low `width` bits of each are written
};

struct rb_bit_packed {
  int id = 0;
  int bit_offset = 0;
  int bit_width = 1;
  bool invert = false;
  int row_size = 1;
  rb_array rows;  // packed rows, row_size bytes each (see pack_field)
};

struct rb_strings {
  int id = 0;
  std::vector<std::string> strings;
};

using rb_label_data = std::variant<rb_array, rb_bit_packed, rb_strings>;

struct rb_scope {
  float step = 1;          // A: value step per code
  float value_at_ref = 0;  // B: value at the reference code
  int ref_code = 0;        // P
  int code_width = 8;      // Q
};

struct rb_label {
  int id = 0;
  std::string full_name;
  std::string kind = "States";      // NoData, States, StateCount, TextLines, Glitch, Analog
  std::vector<rb_label_data> data;  // none for NoData, two for Glitch, else one
  std::optional<rb_scope> scope;    // Analog: ScopeHeader when set, else DefaultOrdinateHeader
  std::string analog_unit = "V";
};

struct rb_abscissa {
  std::string kind = "AbscissaData";  // AbscissaData, Periodic or TimeTags
  std::int32_t samples = 0;
  std::int32_t trigger_row = 0;
  std::int64_t t0_ps = 0;      // Periodic
  std::int64_t period_ps = 0;  // Periodic
  rb_array time_tags;          // TimeTags: signed 64-bit picoseconds
};

struct rb_data_set {
  std::string name;
  std::vector<rb_label> labels;
  rb_abscissa abscissa;
  std::int32_t closing_value = 0;
};

struct rb_file {
  std::vector<rb_data_set> data_sets;
};

void write_rapid_block(std::ostream& out, const rb_file& file, rb_write_options options = {});
std::string write_rapid_block(const rb_file& file, rb_write_options options = {});
// Throws std::runtime_error when the file cannot be written.
void write_rapid_block_file(const std::string& path, const rb_file& file,
                            rb_write_options options = {});

// Big-endian bytes of the array's elements.
std::vector<std::uint8_t> element_block(const rb_array& array);

// Stores value in the bit field (bit_offset, bit_width) of row `row` of packed rows
// of row_size bytes; bit 0 is the most significant bit of the row's first byte.
// rows grows as needed.
void pack_field(std::vector<std::uint8_t>& rows, std::size_t row, int row_size, int bit_offset,
                int bit_width, std::uint32_t value);

// Packed rows as the elements of an unsigned 8-bit array.
rb_array packed_rows(int id, const std::vector<std::uint8_t>& rows);

}  // namespace kn
