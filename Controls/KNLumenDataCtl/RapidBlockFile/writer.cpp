/*
 * Turns Rapid Block items into bytes: rapid_block_writer writes each item as text lines ending in
 * LF or CR LF, with binary blocks copied raw between lines. model_writer walks an rb_file in
 * order, data sets, then labels, then data objects, then the abscissa. One set of ids met so far
 * spans the whole file, so only the first occurrence of an id carries content. The
 * write_rapid_block overloads send the output to a stream, a string or a file.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rb_stream.h"

namespace kn {
namespace {

// For example, width 16 signed gives "IntegralArray<signed16>".
std::string type_word(int width, bool is_signed) {
  return std::string("IntegralArray<") + (is_signed ? "signed" : "unsigned") +
         std::to_string(width) + ">";
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

}  // namespace

rapid_block_writer::rapid_block_writer(std::ostream& out, rb_write_options options)
    : out_(out), options_(options) {}

void rapid_block_writer::line(std::string_view text) {
  raw(text);
  raw(options_.crlf ? "\r\n" : "\n");
}

// Only the first line and the data set count vary. The other header lines are fixed integers.
void rapid_block_writer::header(int data_sets, std::string_view magic_suffix) {
  line(std::string("KNLogic_Rapid_Block_Format_Data_File").append(magic_suffix));
  line("1 0");
  line("2 0 0");
  line("0 0");
  line(std::to_string(data_sets));
}

void rapid_block_writer::label_count(int labels) {
  line(std::to_string(labels));
}

void rapid_block_writer::label(int id, std::optional<std::string_view> full_name) {
  // With no name, only the id is written. This is the form model_writer uses for a label id met
  // before.
  if (!full_name) return line(std::to_string(id));
  // The name is written between backquotes, so a backquote inside it would end the name early.
  if (full_name->find('`') != std::string_view::npos) {
    throw std::invalid_argument("A name cannot hold a backquote");
  }
  line(std::to_string(id) + " `" + std::string(*full_name) + "`");
}

void rapid_block_writer::word(std::string_view w) {
  line(w);
}

void rapid_block_writer::integral_array(int id, int width, bool is_signed,
                                        std::span<const std::uint8_t> block) {
  // The element count is the block size over the element size: 12 bytes at width 32 give 3. A
  // width under 8 gives 0.
  const std::size_t count = width >= 8 ? block.size() / static_cast<std::size_t>(width / 8) : 0;
  line(type_word(width, is_signed) + " " + std::to_string(id));
  line(std::to_string(count));
  // The reader skips one line before the block, which may then begin with any byte.
  line("Elements");
  raw(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
  // Ends the line on which the raw block sits.
  line("");
}

void rapid_block_writer::integral_array_ref(int id, int width, bool is_signed) {
  line(type_word(width, is_signed) + " " + std::to_string(id));
}

void rapid_block_writer::bit_packed(int id, int bit_offset, int bit_width, bool invert,
                                    int row_size) {
  line("BitPackedData " + std::to_string(id));
  line(std::to_string(bit_offset) + " " + std::to_string(bit_width) + " " + (invert ? "1" : "0"));
  line("Packed");
  line(std::to_string(row_size) + " 0");
}

void rapid_block_writer::bit_packed_ref(int id) {
  line("BitPackedData " + std::to_string(id));
}

// After the count line, each string is a 4-byte big-endian length followed by its bytes. For
// example, {"ab", ""} gives 00 00 00 02 61 62 00 00 00 00.
void rapid_block_writer::string_data(int id, const std::vector<std::string>& strings) {
  line("StringData " + std::to_string(id));
  line(std::to_string(strings.size()));
  std::string bytes;
  for (const auto& s : strings) {
    put_be32(bytes, static_cast<std::uint32_t>(s.size()));
    bytes += s;
  }
  // The reader skips white space before the first length.
  if (!bytes.empty() && rb_is_space(static_cast<unsigned char>(bytes[0]))) {
    throw std::invalid_argument("A string length would begin with a white-space byte");
  }
  raw(bytes);
  line("");
}

void rapid_block_writer::string_data_ref(int id) {
  line("StringData " + std::to_string(id));
}

void rapid_block_writer::default_ordinate_header() {
  line("DefaultOrdinateHeader");
}

void rapid_block_writer::scope_header(float step, float value_at_ref, int ref_code,
                                      int code_width) {
  std::string bytes;
  // The float's IEEE bits are written big-endian, 4 bytes each for step and value_at_ref.
  put_be32(bytes, std::bit_cast<std::uint32_t>(step));
  put_be32(bytes, std::bit_cast<std::uint32_t>(value_at_ref));
  // Only the first byte follows skipped white space; the others may be anything.
  if (rb_is_space(static_cast<unsigned char>(bytes[0]))) {
    throw std::invalid_argument("A scope step would begin with a white-space byte");
  }
  line("ScopeHeader");
  raw(bytes);
  line("");
  line(std::to_string(ref_code) + " " + std::to_string(code_width));
}

// The count comes first, then the values: {} gives "0" and {3, 4} gives "2 3 4".
void rapid_block_writer::trailer(std::span<const int> values) {
  std::string text = std::to_string(values.size());
  for (int v : values) text.append(" ").append(std::to_string(v));
  line(text);
}

void rapid_block_writer::abscissa_data(std::int32_t samples, std::int32_t trigger_row) {
  line("AbscissaData");
  line(std::to_string(samples) + " " + std::to_string(trigger_row));
}

void rapid_block_writer::periodic(std::int32_t samples, std::int32_t trigger_row,
                                  std::int64_t t0_ps, std::int64_t period_ps) {
  line("Periodic");
  line(std::to_string(samples) + " " + std::to_string(trigger_row));
  line(std::to_string(t0_ps) + " " + std::to_string(period_ps));
  trailer();
}

void rapid_block_writer::time_tags(std::int32_t samples, std::int32_t trigger_row) {
  line("TimeTags");
  line(std::to_string(samples) + " " + std::to_string(trigger_row));
}

// The order of these records is fixed. Only the name and closing_value vary.
void rapid_block_writer::data_set_end(std::string_view name, std::int32_t closing_value) {
  if (name.find('`') != std::string_view::npos) {
    throw std::invalid_argument("A name cannot hold a backquote");
  }
  line("TimeCorrelationInfo 0 0 none");
  line("StateCorrelationInfo");
  line("0 0");
  // The name must start the line that follows the state correlation record.
  line(std::string("`").append(name).append("`"));
  line("0 0");
  line("0");
  line("0");
  line(std::to_string(closing_value));
  line("0");
}

// Each element gives its low width/8 bytes, most significant first. For example, width 16 turns
// 0x8000 into 80 00 and 0x12345 into 23 45.
std::vector<std::uint8_t> element_block(const rb_array& array) {
  const int bytes = array.width / 8;
  std::vector<std::uint8_t> block;
  block.reserve(array.elements.size() * static_cast<std::size_t>(bytes));
  for (std::uint64_t v : array.elements) {
    for (int k = bytes - 1; k >= 0; --k) block.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  return block;
}

void pack_field(std::vector<std::uint8_t>& rows, std::size_t row, int row_size, int bit_offset,
                int bit_width, std::uint32_t value) {
  // Newly added bytes are zero, so fields not yet set read 0.
  const std::size_t base = row * static_cast<std::size_t>(row_size);
  if (rows.size() < base + static_cast<std::size_t>(row_size)) {
    rows.resize(base + static_cast<std::size_t>(row_size));
  }
  // The value's bits go most significant first: bit k of the field is value bit bit_width-1-k.
  // Each bit is set or cleared, so storing a field again overwrites it. For example, row 1,
  // row_size 3, offset 1, width 2 and value 2 set mask 0x40 and clear mask 0x20 in byte 3. Value
  // bits above bit_width are ignored.
  for (int k = 0; k < bit_width; ++k) {
    const int position = bit_offset + k;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (position % 8));
    std::uint8_t& byte = rows[base + static_cast<std::size_t>(position / 8)];
    if ((value >> (bit_width - 1 - k)) & 1u) {
      byte = static_cast<std::uint8_t>(byte | mask);
    } else {
      byte = static_cast<std::uint8_t>(byte & ~mask);
    }
  }
}

rb_array packed_rows(int id, const std::vector<std::uint8_t>& rows) {
  // Each byte becomes one 8-bit element, so the array's element count equals rows.size().
  return rb_array{id, 8, false, std::vector<std::uint64_t>(rows.begin(), rows.end())};
}

namespace {

class model_writer {
 public:
  model_writer(std::ostream& out, rb_write_options options) : w_(out, options) {}

  void file(const rb_file& f) {
    w_.header(static_cast<int>(f.data_sets.size()));
    for (const auto& ds : f.data_sets) data_set(ds);
  }

 private:
  // True only the first time an id is seen. One set holds label, array, bit-packed and string ids
  // alike, so an id shared across these kinds is also written as a reference after its first use.
  bool first_time(int id) { return met_.insert(id).second; }

  void array(const rb_array& a) {
    if (!first_time(a.id)) return w_.integral_array_ref(a.id, a.width, a.is_signed);
    w_.integral_array(a.id, a.width, a.is_signed, element_block(a));
  }

  void label_data(const rb_label_data& d) {
    if (const auto* a = std::get_if<rb_array>(&d)) return array(*a);
    if (const auto* p = std::get_if<rb_bit_packed>(&d)) {
      // A repeated bit-packed id writes only its head. On first use the nested rows array follows,
      // and its id is checked on its own, so fields sharing one rows array write its bytes once.
      if (!first_time(p->id)) return w_.bit_packed_ref(p->id);
      w_.bit_packed(p->id, p->bit_offset, p->bit_width, p->invert, p->row_size);
      return array(p->rows);
    }
    const auto& s = std::get<rb_strings>(d);
    if (!first_time(s.id)) return w_.string_data_ref(s.id);
    w_.string_data(s.id, s.strings);
  }

  void data_set(const rb_data_set& ds) {
    w_.label_count(static_cast<int>(ds.labels.size()));
    for (const auto& l : ds.labels) {
      if (!first_time(l.id)) {
        w_.label(l.id, std::nullopt);
        continue;
      }
      w_.label(l.id, l.full_name);
      w_.word(l.kind);
      for (const auto& d : l.data) label_data(d);
      // Only Analog labels carry an ordinate header and a unit word, written after their data
      // objects.
      if (l.kind == "Analog") {
        if (l.scope) {
          w_.scope_header(l.scope->step, l.scope->value_at_ref, l.scope->ref_code,
                          l.scope->code_width);
        } else {
          w_.default_ordinate_header();
        }
        w_.word(l.analog_unit);
      }
      w_.trailer();
      w_.trailer();
    }
    const auto& a = ds.abscissa;
    if (a.kind == "Periodic") {
      w_.periodic(a.samples, a.trigger_row, a.t0_ps, a.period_ps);
    } else if (a.kind == "TimeTags") {
      w_.time_tags(a.samples, a.trigger_row);
      array(a.time_tags);
      w_.trailer();
    } else {
      w_.word(a.kind);
      w_.word(std::to_string(a.samples) + " " + std::to_string(a.trigger_row));
    }
    w_.data_set_end(ds.name, ds.closing_value);
  }

  rapid_block_writer w_;
  std::set<int> met_;
};

}  // namespace

void write_rapid_block(std::ostream& out, const rb_file& file, rb_write_options options) {
  model_writer(out, options).file(file);
}

std::string write_rapid_block(const rb_file& file, rb_write_options options) {
  std::ostringstream out;
  write_rapid_block(out, file, options);
  // Moving the stream out takes its buffer without copying the text.
  return std::move(out).str();
}

void write_rapid_block_file(const std::string& path, const rb_file& file,
                            rb_write_options options) {
  // Binary mode keeps LF and CR LF line ends and the raw blocks byte for byte. trunc replaces an
  // existing file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Unable to create '" + path + "'");
  write_rapid_block(out, file, options);
  // A failed write shows only in the stream state, so the stream is flushed before it is checked.
  out.flush();
  if (!out) throw std::runtime_error("Unable to write '" + path + "'");
}

}  // namespace kn
