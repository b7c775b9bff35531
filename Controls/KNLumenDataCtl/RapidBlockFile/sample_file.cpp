/*
 * Builds fixed rb_file values for the Rapid Block writer and streams a generated listing straight
 * through rapid_block_writer. A seeded generator stands in for randomness, so the same inputs
 * always give the same bytes. The two model builders share ids on purpose, such as one packed row
 * array behind several bit-packed labels or one array used in two data sets, so that the writer
 * gives the content once and the id alone afterwards. write_generated_listing skips the model and
 * calls the writer's items directly, in the order the format needs.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/sample_file.h"

#include <cmath>
#include <numbers>

namespace kn {
namespace {

// A small deterministic generator, so that the sample file never changes.
class lcg {
 public:
  explicit lcg(std::uint32_t seed) : state_(seed) {}
  // Each call moves the 32-bit state one step, wrapping modulo 2^32, and returns the new state.
  // The sequence depends only on the seed.
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }

 private:
  std::uint32_t state_;
};

rb_array array_of(int id, int width, bool is_signed, std::vector<std::uint64_t> elements) {
  return rb_array{id, width, is_signed, std::move(elements)};
}

rb_label label(int id, std::string full_name, std::string kind, std::vector<rb_label_data> data) {
  rb_label l;
  l.id = id;
  l.full_name = std::move(full_name);
  l.kind = std::move(kind);
  l.data = std::move(data);
  return l;
}

// Row r is sample r minus 20, given the trigger row of 20. Each row draws one 32-bit value x, and
// its bit ranges feed the ADDR, DATA and status fields.
rb_data_set state_listing() {
  constexpr int rows = 200;
  lcg random(860);
  std::vector<std::uint64_t> addr, data, cycles;
  // Status byte fields: RW (1 bit), SIZE (2), IRQ (3, stored inverted), OPCODE (12).
  std::vector<std::uint8_t> status;
  for (int r = 0; r < rows; ++r) {
    const std::uint32_t x = random.next();
    // The top four bits of x move the address in 4 KiB steps. For example, r = 3 with x >> 28 = 5
    // gives 0x00010000 + 12 + 0x5000 = 0x0001500C.
    addr.push_back(0x00010000u + 4u * static_cast<std::uint32_t>(r) + ((x >> 28) << 12));
    data.push_back(x & 0xFFFF);
    // The values start at 2^32, so the CYCLE label needs a 64-bit array. For example, r = 1 gives
    // 4294967303.
    cycles.push_back(static_cast<std::uint64_t>(4294967296LL + 7LL * r));
    pack_field(status, r, 3, 0, 1, (x >> 16) & 1);
    pack_field(status, r, 3, 1, 2, (x >> 17) & 3);
    // The 3-bit field holds the complement of r % 8: r = 3 is stored as 4. Field 203 below carries
    // the invert flag for this field.
    pack_field(status, r, 3, 3, 3, ~(static_cast<std::uint32_t>(r) % 8) & 7);
    pack_field(status, r, 3, 6, 12, (x >> 8) & 0xFFF);
    // Bits 18..23 hold a constant, which fills the row to 24 bits. The fields use bits 0, 1..2,
    // 3..5 and 6..17 before it, so every row is exactly 3 bytes.
    pack_field(status, r, 3, 18, 6, 0x2A);
  }
  // All four status fields name this one array, id 301. The writer gives its bytes with field 201
  // and writes only the id for fields 202 to 204.
  const rb_array rows_array = packed_rows(301, status);
  auto field = [&](int id, int offset, int width, bool invert) {
    return rb_bit_packed{id, offset, width, invert, 3, rows_array};
  };

  rb_data_set ds;
  ds.name = "State Listing";
  ds.labels.push_back(label(1, "Analyzer<A>:Bus:ADDR", "States", {array_of(101, 32, false, addr)}));
  ds.labels.push_back(label(2, "Analyzer<A>:Bus:DATA", "States", {array_of(102, 16, false, data)}));
  ds.labels.push_back(label(3, "Analyzer<A>:Status:RW", "States", {field(201, 0, 1, false)}));
  ds.labels.push_back(label(4, "Analyzer<A>:Status:SIZE", "States", {field(202, 1, 2, false)}));
  ds.labels.push_back(label(5, "Analyzer<A>:Status:IRQ", "States", {field(203, 3, 3, true)}));
  ds.labels.push_back(label(6, "Analyzer<A>:Status:OPCODE", "States", {field(204, 6, 12, false)}));
  ds.labels.push_back(
      label(7, "Analyzer<A>:Counters:CYCLE", "StateCount", {array_of(103, 64, true, cycles)}));
  ds.abscissa.kind = "AbscissaData";
  ds.abscissa.samples = rows;
  ds.abscissa.trigger_row = 20;
  return ds;
}

// 256 rows at 4000 ps each. t0_ps = -64 * 4000 puts time 0 exactly on trigger row 64, where
// RESET_N's second array first becomes 1.
rb_data_set timing() {
  constexpr int rows = 256;
  std::vector<std::uint64_t> clock, glitches, reset, vout;
  for (int r = 0; r < rows; ++r) {
    // (r / 2) % 2 gives 0, 0, 1, 1, 0, ..., so one clock period spans four rows.
    clock.push_back((r / 2) % 2);
    glitches.push_back(r == 70 || r == 71 ? 1 : 0);
    reset.push_back(r >= 64 ? 1 : 0);
    // A sine of 64 rows per period around code 128 with amplitude 100. r = 16 gives 228 and r = 48
    // gives 28, so every code fits the 8-bit array.
    const double v = 128 + 100 * std::sin(2 * std::numbers::pi * r / 64.0);
    vout.push_back(static_cast<std::uint64_t>(std::lround(v)));
  }
  rb_data_set ds;
  ds.name = "Timing";
  ds.labels.push_back(label(11, "Timing<B>:CLK", "States", {array_of(111, 8, false, clock)}));
  ds.labels.push_back(label(12, "Timing<B>:RESET_N", "Glitch",
                            {array_of(112, 8, false, glitches), array_of(113, 8, false, reset)}));
  rb_label analog = label(13, "Scope<C>:C1:VOUT", "Analog", {array_of(114, 8, false, vout)});
  // 0.01 V per code; its last float byte is a line feed.
  analog.scope = rb_scope{0.01f, 0.0f, 128, 8};
  ds.labels.push_back(std::move(analog));
  ds.abscissa.kind = "Periodic";
  ds.abscissa.samples = rows;
  ds.abscissa.trigger_row = 64;
  ds.abscissa.t0_ps = -64 * 4000;
  ds.abscissa.period_ps = 4000;
  return ds;
}

}  // namespace

// The demo file holds two data sets in this order: the state listing first, then the timing set.
rb_file make_sample_file() {
  rb_file f;
  f.data_sets.push_back(state_listing());
  f.data_sets.push_back(timing());
  return f;
}

// Every id below is a first occurrence unless noted. Ids are tracked across the whole file, so a
// repeated id in a later data set also produces the id alone.
rb_file make_constructs_file() {
  std::vector<std::uint8_t> rows;
  for (int r = 0; r < 6; ++r) {
    // Each row is 2 bytes: bits 0..3 hold r, bits 4..12 hold 300 + r and bits 13..15 hold r. For
    // example, r = 1 packs 0001 100101101 001, which is bytes 0x19 0x69.
    pack_field(rows, r, 2, 0, 4, static_cast<std::uint32_t>(r));
    pack_field(rows, r, 2, 4, 9, static_cast<std::uint32_t>(300 + r));
    pack_field(rows, r, 2, 13, 3, static_cast<std::uint32_t>(r));
  }
  const rb_array packed = packed_rows(40, rows);
  // Array 41 is reused by label 4 here and by label 50 in the second data set. The second use is
  // written as a reference only.
  const rb_array shared = array_of(41, 16, true, {0, 1, 0x7FFF, 0x8000, 0xFFFF, 2});

  rb_data_set first;
  first.name = "Constructs: state";
  first.labels.push_back(
      label(1, "A:B:U8", "States", {array_of(20, 8, false, {0, 1, 127, 128, 255, 9})}));
  first.labels.push_back(
      label(2, "S8", "TextLines", {array_of(21, 8, true, {0, 1, 127, 128, 255, 10})}));
  first.labels.push_back(
      label(3, "U16", "States", {array_of(22, 16, false, {0, 1, 65535, 32768, 7, 13})}));
  first.labels.push_back(label(4, "S16", "States", {shared}));
  first.labels.push_back(label(5, "U32", "StateCount",
                               {array_of(23, 32, false, {0, 1, 0xFFFFFFFF, 0x80000000, 5, 32})}));
  first.labels.push_back(
      label(6, "S32", "States", {array_of(24, 32, true, {0, 1, 0xFFFFFFFF, 0x80000000, 5, 9})}));
  first.labels.push_back(
      label(7, "U64", "States", {array_of(25, 64, false, {0, 1, ~0ull, 1ull << 63, 5, 12})}));
  first.labels.push_back(label(
      8, "S64", "States", {array_of(26, 64, true, {0, 0x80000000, ~0ull, 1ull << 63, 5, 32})}));
  first.labels.push_back(label(9, "P:LOW", "States", {rb_bit_packed{30, 0, 4, false, 2, packed}}));
  first.labels.push_back(label(10, "P:MID", "States", {rb_bit_packed{31, 4, 9, true, 2, packed}}));
  first.labels.push_back(
      label(11, "P:HIGH", "States", {rb_bit_packed{32, 13, 3, false, 2, packed}}));
  first.labels.push_back(label(
      12, "G", "Glitch",
      {array_of(27, 8, false, {1, 0, 0, 0, 0, 1}), array_of(28, 8, false, {3, 4, 5, 6, 7, 8})}));
  // A NoData label with no data objects, so only its name, kind word and two trailers are written.
  first.labels.push_back(label(13, "Empty", "NoData", {}));
  first.labels.push_back(
      label(14, "Notes", "TextLines", {rb_strings{29, {"first", "", "third line\n"}}}));
  // An Analog label without a scope, so the writer gives DefaultOrdinateHeader and the default
  // unit "V".
  rb_label raw_analog =
      label(15, "RAW", "Analog", {array_of(33, 16, true, {0, 1, 0xFFFF, 100, 200, 300})});
  first.labels.push_back(raw_analog);
  first.labels.push_back(label(1, "", "", {}));  // a repeated label id: the id alone
  first.abscissa.kind = "AbscissaData";
  first.abscissa.samples = 6;
  first.abscissa.trigger_row = 2;
  first.closing_value = 17;

  rb_data_set second;
  second.name = "Constructs: time tags";
  second.labels.push_back(label(50, "Again:S16", "States", {shared}));
  // Id 31 was already written for P:MID, so only "BitPackedData 31" is emitted. The zero fields
  // and the empty rows array here are never written.
  second.labels.push_back(
      label(51, "Again:MID", "States", {rb_bit_packed{31, 0, 0, false, 0, {}}}));
  rb_label scope =
      label(52, "Volts", "Analog", {array_of(53, 8, false, {0, 64, 128, 192, 255, 1})});
  // Step 0.5 per code with -1.0 at reference code 128, so code 192 lies 64 steps above the
  // reference, at 31.0.
  scope.scope = rb_scope{0.5f, -1.0f, 128, 8};
  scope.analog_unit = "mV";
  second.labels.push_back(scope);
  second.abscissa.kind = "TimeTags";
  second.abscissa.samples = 6;
  second.abscissa.trigger_row = 0;
  // Signed picosecond tags. -2000 is stored as its 64-bit two's complement, and element_block
  // writes all 64 bits.
  second.abscissa.time_tags =
      array_of(54, 64, true,
               {static_cast<std::uint64_t>(-2000), 0, 1500, 1000000, 2000000, 4000000000000ll});

  rb_data_set third;
  third.name = "Constructs: periodic";
  third.labels.push_back(label(60, "Line", "States", {array_of(61, 8, false, {1, 2, 3})}));
  third.abscissa.kind = "Periodic";
  third.abscissa.samples = 3;
  third.abscissa.trigger_row = 1;
  // One row per 1000 ps with t0 at -1000 ps, so trigger row 1 falls at time 0.
  third.abscissa.t0_ps = -1000;
  third.abscissa.period_ps = 1000;

  rb_file f;
  f.data_sets = {first, second, third};
  return f;
}

// Writes one data set without building an rb_file, so memory stays at one label's block of rows *
// 4 bytes. The item order matches what model_writer produces for a plain States label.
void write_generated_listing(std::ostream& out, std::int32_t rows, int labels,
                             rb_write_options options) {
  rapid_block_writer w(out, options);
  w.header(1);
  w.label_count(labels);
  // Seeded with the row count, so two listings with equal rows hold the same values.
  lcg random(static_cast<std::uint32_t>(rows));
  std::vector<std::uint8_t> block(static_cast<std::size_t>(rows) * 4);
  for (int l = 0; l < labels; ++l) {
    for (std::size_t i = 0; i < block.size(); i += 4) {
      const std::uint32_t v = random.next();
      // Each 32-bit value is stored big-endian, as element_block would store it. For example,
      // 0x01020304 becomes 01 02 03 04.
      block[i] = static_cast<std::uint8_t>(v >> 24);
      block[i + 1] = static_cast<std::uint8_t>(v >> 16);
      block[i + 2] = static_cast<std::uint8_t>(v >> 8);
      block[i + 3] = static_cast<std::uint8_t>(v);
    }
    w.label(l + 1, "Generated:L" + std::to_string(l));
    w.word("States");
    // Array ids 1000 + l never repeat, so every label carries its own block.
    w.integral_array(1000 + l, 32, false, block);
    // Two empty trailers close each label record, as model_writer::data_set also writes them.
    w.trailer();
    w.trailer();
  }
  w.abscissa_data(rows, 0);
  w.data_set_end("Generated", 0);
}

}  // namespace kn
