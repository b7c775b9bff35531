// The simulator's own commands, for tests and for users trying the gateway out: replies of many
// lines, message and error lines, asynchronous messages, data blocks and lister streams, and the
// switches that make a session misbehave.

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

#include "tools/kninstsim/instrument_sim.h"

namespace kn::sim {
namespace {

// Answers are built in memory (blocks excepted): these bounds keep them to a few hundred MB.
constexpr std::uint64_t kMaxLines = 10'000'000;
// Blocks are generated while they are written, so their bound can be far larger than the others: 1
// TiB of pattern bytes.
constexpr std::uint64_t kMaxBlock = std::uint64_t{1} << 40;
constexpr std::uint64_t kMaxRecords = 10'000'000;
// kMaxStream caps the in-memory stream of sim records at 256 MiB, counting the two length bytes of
// each record.
constexpr std::uint64_t kMaxStream = std::uint64_t{256} << 20;

template <typename T>
bool number(const std::string& text, T* value) {
  const char* end = text.data() + text.size();
  // The whole text must be a number. from_chars takes no leading spaces or '+', so " 5", "+5" and
  // "5x" fail, and for unsigned types "-5" fails too. A value out of the type's range fails with
  // an error code.
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end && !text.empty();
}

// Big-endian: 258 becomes the bytes 00 00 01 02.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Only the low 16 bits are kept; both callers pass lengths below 65536.
std::string be16(std::size_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  // The words are put back together with one space between each pair.
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Registers a command whose arguments are checked against its usage first.
void add(command_table& table, const std::string& name, const std::string& usage,
         std::size_t min_args, std::size_t max_args, command_handler handler) {
  // The registered lambda holds copies of usage, bounds and handler. Every command added this way
  // answers a wrong argument count with "usage: " plus its usage text before its handler runs.
  table.add(name, usage,
            [usage, min_args, max_args, handler](client_session& s, const parsed_command& c,
                                                 line_reply& r) {
              if (c.args.size() < min_args || c.args.size() > max_args) {
                r.error("usage: " + usage);
                return;
              }
              handler(s, c, r);
            });
}

void register_sim_commands(command_table& table) {
  add(table, "sim help", "sim help", 0, 0,
      [](client_session& s, const parsed_command&, line_reply& r) {
        // Lists the command table's usage lines.
        for (const std::string& line : s.instrument().commands().usage()) r.line(line);
      });
  add(table, "sim lines", "sim lines N [TEXT]  (N lines \"TEXT 1\" .. \"TEXT N\")", 1, 99,
      [](client_session&, const parsed_command& c, line_reply& r) {
        std::uint64_t n = 0;
        if (!number(c.args[0], &n) || n > kMaxLines) {
          r.error("sim lines: N must be 0.." + std::to_string(kMaxLines));
          return;
        }
        const std::string text =
            c.args.size() > 1 ? joined({c.args.begin() + 1, c.args.end()}) : "line";
        for (std::uint64_t i = 1; i <= n; ++i) r.line(text + " " + std::to_string(i));
      });
  add(table, "sim echo", "sim echo TEXT", 0, 999,
      [](client_session&, const parsed_command& c, line_reply& r) { r.line(c.rest); });
  add(table, "sim message", "sim message TEXT  (a message line \"!TEXT\")", 0, 999,
      [](client_session&, const parsed_command& c, line_reply& r) { r.message(c.rest); });
  add(table, "sim error", "sim error TEXT  (\"!ERROR TEXT\")", 0, 999,
      [](client_session&, const parsed_command& c, line_reply& r) { r.error(c.rest); });
  add(table, "sim async", "sim async TEXT  (\"!TEXT\" on the control connection)", 0, 999,
      [](client_session&, const parsed_command& c, line_reply& r) { r.control(c.rest); });
  add(table, "sim block", "sim block N B  (a module data block of N states of B bytes)", 2, 2,
      [](client_session&, const parsed_command& c, line_reply& r) {
        std::uint32_t n = 0, b = 0;
        // The product is taken in 64 bits, so two 32-bit counts cannot overflow it.
        if (!number(c.args[0], &n) || !number(c.args[1], &b) || std::uint64_t{n} * b > kMaxBlock) {
          r.error("sim block: N and B are 32-bit counts, N x B at most 1 TiB");
          return;
        }
        // An 8-byte header of N then B, big-endian, comes before the N x B pattern bytes: sim
        // block 3 4 sends 00 00 00 03 00 00 00 04, then the bytes 0 to 11.
        r.data(be32(n) + be32(b));
        r.pattern(std::uint64_t{n} * b);
      });
  add(table, "sim records", "sim records N L  (a lister stream of N records of L bytes)", 2, 2,
      [](client_session&, const parsed_command& c, line_reply& r) {
        std::uint64_t n = 0;
        std::uint32_t length = 0;
        if (!number(c.args[0], &n) || n > kMaxRecords || !number(c.args[1], &length) ||
            length == 0 || length > 65535 || n * (length + 2) > kMaxStream) {
          r.error("sim records: N up to " + std::to_string(kMaxRecords) +
                  ", L 1..65535, at most 256 MiB in all");
          return;
        }
        std::string stream;
        for (std::uint64_t i = 0; i < n; ++i) {
          stream += be16(length);
          // Record i starts its bytes at pattern_byte(i), so neighbouring records differ. sim
          // records 2 3 gives 00 03 00 01 02 00 03 01 02 03, then the 00 00 that ends the stream.
          for (std::uint32_t j = 0; j < length; ++j)
            stream += static_cast<char>(pattern_byte(i + j));
        }
        r.data(stream + be16(0));
      });
  add(table, "tlist", "tlist -b FIRST..LAST  (lister states as records \"state N\")", 2, 2,
      [](client_session& s, const parsed_command& c, line_reply& r) {
        const std::string& range = c.args[1];
        const std::size_t dots = range.find("..");
        std::int64_t first = 0, last = 0;
        // The wrapper has already ensured two arguments, so args[1] can be read before -b is
        // checked. last - first below ten million keeps the count to at most ten million records.
        // Usage is checked before the service, so a malformed line gets the usage error on either
        // service.
        if (c.args[0] != "-b" || dots == std::string::npos ||
            !number(range.substr(0, dots), &first) || !number(range.substr(dots + 2), &last) ||
            last < first || static_cast<std::uint64_t>(last - first) >= kMaxRecords) {
          r.error("usage: tlist -b FIRST..LAST");
          return;
        }
        if (s.service() != service_kind::analyzer) {
          r.error("tlist is a command of the analyzer service");
          return;
        }
        std::string stream;
        for (std::int64_t state = first; state <= last; ++state) {
          const std::string text = "state " + std::to_string(state);
          // tlist -b 9..10 gives 00 07 "state 9", 00 08 "state 10" and the closing 00 00.
          stream += be16(text.size()) + text;
        }
        r.data(stream + be16(0));
      });
  add(table, "sim registered", "sim registered  (the run-control session named by reg_rc)", 0, 0,
      [](client_session& s, const parsed_command&, line_reply& r) {
        std::lock_guard lock(s.instrument().mutex);
        // Nothing is answered when no run-control session has been registered.
        if (const auto& peer = s.instrument().registered_run_control)
          r.line(peer->first + " " + std::to_string(peer->second));
      });
  add(table, "sim chunk", "sim chunk N  (write answers in pieces of N bytes; 0: whole)", 1, 1,
      [](client_session& s, const parsed_command& c, line_reply& r) {
        std::size_t n = 0;
        // The size applies to this session only and already governs this command's own answer; 0
        // writes answers whole.
        if (!number(c.args[0], &n)) return r.error("usage: sim chunk N");
        s.misbehaviour().chunk_size = n;
      });
  add(table, "sim delay", "sim delay MS  (wait before each answer and between pieces)", 1, 1,
      [](client_session& s, const parsed_command& c, line_reply& r) {
        int ms = 0;
        // 0 to 600000 ms, at most ten minutes; pause checks stopping_, so a stop still ends a long
        // delay quickly.
        if (!number(c.args[0], &ms) || ms < 0 || ms > 600000) return r.error("usage: sim delay MS");
        s.misbehaviour().delay_ms = ms;
      });
  add(table, "sim drop", "sim drop  (cut the next data block in the middle and close)", 0, 0,
      [](client_session& s, const parsed_command&, line_reply&) {
        // The flag stays set, but answer ends the session at the first block it cuts, so only one
        // block is ever cut.
        s.misbehaviour().drop_blocks = true;
      });
  add(table, "sim silent", "sim silent  (no answer, not even the prompt)", 0, 0,
      [](client_session&, const parsed_command&, line_reply& r) { r.silence(); });
  add(table, "sim close", "sim close  (close the session without an answer)", 0, 0,
      [](client_session&, const parsed_command&, line_reply& r) { r.hang_up(); });
  add(table, "sim status", "sim status C  (the prompt's status character: a letter, ? or -)", 1, 1,
      [](client_session& s, const parsed_command& c, line_reply& r) {
        const std::string& a = c.args[0];
        // The cast to unsigned char keeps std::isalpha defined for bytes above 127; the new
        // character already starts this command's own prompt.
        if (a.size() != 1 ||
            !(std::isalpha(static_cast<unsigned char>(a[0])) || a[0] == '?' || a[0] == '-'))
          return r.error("usage: sim status C");
        s.status = a[0];
      });
}

const command_set sim_commands(register_sim_commands);

}  // namespace
}  // namespace kn::sim
