#include "gateway/gateway_connection.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gateway/code_page.h"
#include "platform/net/host_port.h"
#include "platform/sys/system_info.h"

namespace kn::gateway {
namespace {

namespace net = kn::net;

constexpr std::size_t kReceiveChunk = 1023;  // one receive of a reply or a control message

// The process-wide state is locked so that gateway objects in different threads cannot corrupt
// it; calls from several threads still interleave their texts.
std::mutex state_mutex;

std::deque<std::string>& queue() {
  static std::deque<std::string> texts;
  return texts;
}

std::size_t queue_size() {
  std::lock_guard lock(state_mutex);
  return queue().size();
}

void queue_truncate(std::size_t size) {
  std::lock_guard lock(state_mutex);
  while (queue().size() > size) queue().pop_back();
}

// A copy of a registered session; `connection` lets the run-control session reach the
// analyzer session's reader for its reg_rc line.
struct peer_slot {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  net::socket_handle command_socket = net::kInvalidSocket;
  bool registered = false;
  gateway_connection* connection = nullptr;
};

peer_slot peer_slots[2];  // [0] run control, [1] analyzer

peer_slot& slot_of(bool analyzer) {
  return peer_slots[analyzer ? 1 : 0];
}

void withdraw_if(bool analyzer, bool (*match)(const peer_slot&, const gateway_connection&),
                 const gateway_connection& connection) {
  std::lock_guard lock(state_mutex);
  peer_slot& slot = slot_of(analyzer);
  if (slot.registered && match(slot, connection)) slot = peer_slot{};
}

exchange queue_failure(std::string_view text) {
  return queue_message(text) | exchange{.failed = true};
}

exchange queue_failure(std::string_view prefix, const char* system_text) {
  std::string text(prefix);
  text += system_text;
  return queue_failure(text);
}

exchange queue_failure_line(std::string_view prefix) {
  std::string text(prefix);
  text += winsock_text();
  text += '\n';
  return queue_failure(text);
}

int reply_timeout_from_environment() {
  const char* value = std::getenv("KN_REPLY_TIMEOUT_MS");
  if (!value || !*value) return 0;
  char* end = nullptr;
  const long ms = std::strtol(value, &end, 10);
  if (*end != '\0' || ms <= 0) return 0;
  return ms > 24L * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(ms);
}

// Closes the log and ends the sockets use; the sockets themselves are closed by the caller.
void release_resources(gateway_connection& c) {
  if (c.debug_log) {
    std::fclose(c.debug_log);
    c.debug_log = nullptr;
  }
  if (c.sockets_started) {
    net::cleanup();
    c.sockets_started = false;
  }
}

// A failed open leaves nothing behind.
void abandon_open(gateway_connection& c) {
  detail::drop_sockets(c);
  release_resources(c);
  c.host_name.clear();
}

bool is_prompt_status(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '?' || c == '-';
}

// Bytes that need the reader's attention; runs of other bytes are copied at once.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'\0', '\n', '\r', '!', '#', '>', '$'}) table[c] = true;
  return table;
}();

// Splits a reply into lines up to its prompt, by the byte rules of the instrument's shell. A
// status character and '>' or '$' at a line's start are the prompt only when they are the last
// bytes received: the instrument sends nothing after its prompt, so bytes that follow the pair
// belong to the reply and the line keeps its '>' (an output line such as "B>rest"). A line that
// lies whole within one chunk is handed on as a view of the chunk; only a line cut by the
// network, or with bytes left out of it, is copied.
class reply_parser {
 public:
  reply_parser(line_handler handler, void* context, bool keep_hash)
      : handler_(handler), context_(context), keep_hash_(keep_hash) {}

  // Processes a chunk as received; the chunk is not kept past the call.
  void feed(const char* data, std::size_t size) {
    scan(data, size);
    if (view_size_ > 0) materialize();
  }

  bool prompt_seen() const { return prompt_; }
  exchange result() const { return result_; }
  void add(exchange e) { result_ |= e; }

 private:
  void scan(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
      if (!comment_ && plain_from_here(p, i, size)) {
        // Past a line's first two characters '!', '>' and '$' are plain text: only line ends,
        // NUL and a comment's '#' need attention, so the run is found many bytes at a time.
        const std::size_t have = line_size();
        const std::size_t j = find_in_line(p, have >= 2 ? i : i + 2 - have, size);
        store(data + i, j - i);
        previous_ = p[j - 1];
        i = j;
        if (i < size && (p[i] == '\n' || p[i] == '\r')) {
          end_line();
          previous_ = p[i++];
        }
        continue;
      } else if (!kSpecial[p[i]]) {
        // At a line's start the prompt and message rules look at single bytes.
        std::size_t j = i + 1;
        const std::size_t limit = comment_ ? size : std::min(size, i + 2 - line_size());
        while (j < limit && !kSpecial[p[j]]) ++j;
        if (!comment_) store(data + i, j - i);
        previous_ = p[j - 1];
        i = j;
        continue;
      }
      const unsigned char c = p[i];
      switch (c) {
        case '\0':
          break;
        case '\n':
        case '\r':
          end_line();
          break;
        case '!':
          if (line_size() == 0) {
            result_.messages = true;
            message_ = true;
          }
          if (!comment_) store(data + i, 1);
          break;
        case '#':
          if (!keep_hash_) {
            comment_ = true;
          } else if (!comment_) {
            store(data + i, 1);
          }
          break;
        default:  // '>' or '$'
          if (line_size() == 1 && is_prompt_status(previous_) && i + 1 == size) {
            prompt_ = true;
            return;
          }
          if (!comment_) store(data + i, 1);
          break;
      }
      previous_ = c;
      ++i;
    }
  }

  // Whether the bytes from `i` on are plain text up to the next run end: the line holds two
  // characters already, or will once the next one or two (ordinary) bytes are added.
  bool plain_from_here(const unsigned char* p, std::size_t i, std::size_t size) const {
    const std::size_t have = line_size();
    if (have >= 2) return find_in_line(p, i, i + 1) == i + 1;
    if (have == 1) return !kSpecial[p[i]];
    return i + 1 < size && !kSpecial[p[i]] && !kSpecial[p[i + 1]];
  }

  // The first byte at or after `i` that ends a run inside a line: 16 bytes at a time where the
  // processor has SSE2, then a word at a time.
  std::size_t find_in_line(const unsigned char* p, std::size_t i, std::size_t size) const {
    const unsigned char hash = keep_hash_ ? '\n' : '#';  // with comments off '#' is plain text
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    const __m128i hs = _mm_set1_epi8(static_cast<char>(hash));
    for (; i + 16 <= size; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, hs)));
      if (const int mask = _mm_movemask_epi8(hit))
        return i + static_cast<unsigned>(__builtin_ctz(mask));
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    auto has = [](std::uint64_t word, unsigned char c) {
      const std::uint64_t x = word ^ (kOnes * c);
      // The lowest flagged byte is the first equal one (bytes above it may be flagged falsely).
      return (x - kOnes) & ~x & kHighs;
    };
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (const std::uint64_t hit =
              has(word, '\n') | has(word, '\r') | has(word, '\0') | has(word, hash);
          hit && std::endian::native == std::endian::little)
        return i + static_cast<std::size_t>(__builtin_ctzll(hit) / 8);
      else if (hit)
        break;
    }
    while (i < size && p[i] != '\n' && p[i] != '\r' && p[i] != '\0' && p[i] != hash) ++i;
    return i;
  }

  std::size_t line_size() const {
    return view_size_ > 0 ? view_size_ : line_.size();
  }

  // Adds bytes of the chunk to the line: as a view while the line runs on unbroken in the
  // chunk, else as a copy. Past kMaxLineLength the rest is dropped.
  void store(const char* bytes, std::size_t size) {
    const std::size_t room = kMaxLineLength - std::min(kMaxLineLength, line_size());
    size = std::min(size, room);
    if (size == 0) return;
    if (view_size_ > 0 && bytes == view_ + view_size_) {
      view_size_ += size;
    } else if (view_size_ == 0 && line_.empty()) {
      view_ = bytes;
      view_size_ = size;
    } else {
      if (view_size_ > 0) materialize();
      line_.append(bytes, size);
    }
  }

  void materialize() {
    line_.assign(view_, view_size_);
    view_size_ = 0;
  }

  void end_line() {
    const std::string_view line = view_size_ > 0 ? std::string_view(view_, view_size_) : line_;
    if (!line.empty()) {
      if (message_) {
        result_ |= queue_message(line);
      } else if (handler_) {
        handler_(line, context_);
      }
    }
    line_.clear();
    view_size_ = 0;
    message_ = false;
    comment_ = false;
  }

  line_handler handler_;
  void* context_;
  bool keep_hash_;
  std::string line_;  // a line that could not be a view
  const char* view_ = nullptr;
  std::size_t view_size_ = 0;
  bool message_ = false;
  bool comment_ = false;
  bool prompt_ = false;
  unsigned char previous_ = 0;
  exchange result_;
};

void note_line(std::string_view, void* context) {
  *static_cast<bool*>(context) = true;
}

exchange lock_handshake(gateway_connection& c, const char* host, const std::string& user,
                        const std::string& local_host) {
  bool locked = false;
  send_line(c, "lanlk -e;lockinfo\n", note_line, &locked, false);
  if (locked) {
    std::string text(host);
    text += " is locked by another user interface";
    queue_message(text);
    send_line(c, "lanlk -d\n", nullptr, nullptr, false);
    return {.messages = true, .failed = true};
  }
  clear_messages();
  exchange result = send_line(c, "po -p $\n", nullptr, nullptr, false);
  const std::string macro =
      "mac lockinfo={echo \"user: " + user +
      "\" \\0A \"userinterface: 4 (gateway)\" \\0A \"host name: " + local_host +
      "\" \\0A  };lanlk -d\n";
  result |= send_line(c, macro, nullptr, nullptr, false);
  return result;
}

// A refused or unreachable port: the instrument's text, then the host and port that were tried.
exchange open_socket(gateway_connection& c, net::socket_handle& socket, const std::string& host,
                     std::uint16_t port, const char* socket_failed, const char* connect_failed) {
  socket = net::open_stream();
  if (socket == net::kInvalidSocket) return queue_failure(socket_failed, winsock_text());
  // Option failures are not fatal: the session works without them.
  net::set_option(socket, net::socket_option::dont_linger, 1);
  net::set_option(socket, net::socket_option::keep_alive, 1);
  net::set_option(socket, net::socket_option::no_delay, 1);
  if (net::connect_to(socket, c.address, port) != 0) {
    const exchange result =
        queue_failure(std::string(connect_failed) + winsock_text() + " (tried " + host + " port " +
                      std::to_string(port) + ")");
    net::close_socket(socket);
    socket = net::kInvalidSocket;
    return result;
  }
  return {};
}

exchange connect_session(gateway_connection& c, const char* host, int mode, bool analyzer,
                         std::uint16_t default_port) {
  const char* start_word = analyzer ? "session -s" : "start";

  if (std::FILE* probe = std::fopen("gwdbg.out", "r")) {
    std::fclose(probe);
    c.debug_log = std::fopen("gwdbg.out", "w");
  }

  std::uint16_t granted = 0;
  if (net::startup(net::kVersion11, &granted) != 0) {
    abandon_open(c);
    return queue_failure("Could not find winsock.dll");
  }
  c.sockets_started = true;
  if (granted != net::kVersion11) {
    abandon_open(c);
    return queue_failure("winsock.dll not compatible with version 1.1");
  }

  // HOST:PORT and [ADDRESS]:PORT name the command port; a plain host takes the service's.
  net::host_port target;
  try {
    target = net::parse_host_port(host);
  } catch (const std::runtime_error& e) {
    abandon_open(c);
    return queue_failure(e.what());
  }
  if (auto dotted = net::parse_dotted(target.host)) {
    c.address = *dotted;
    c.host_name = target.host;
  } else if (auto entry = net::resolve_host(target.host.c_str())) {
    c.address = entry->address;
    c.host_name = entry->official_name;
  } else {
    abandon_open(c);
    return queue_failure("Unable to convert '" + target.host + "' to an IP Address");
  }
  c.port = target.port ? *target.port : session_port(analyzer, default_port);

  if (exchange r = open_socket(c, c.command_socket, target.host, c.port,
                               "Command port socket failed, ", "Command port connect failed, ");
      r.failed) {
    abandon_open(c);
    return r;
  }
  if (exchange r =
          open_socket(c, c.control_socket, target.host, static_cast<std::uint16_t>(c.port + 1),
                      "Control port socket failed ", "Control port connected failed ");
      r.failed) {
    abandon_open(c);
    return r;
  }

  if (!analyzer) {
    std::uint32_t local_address = 0;
    std::uint16_t local_port = 0;
    if (net::local_address(c.command_socket, &local_address, &local_port) != 0) {
      const exchange r = queue_failure("getsockname failed, ", winsock_text());
      abandon_open(c);
      return r;
    }
    // The instrument learns where the run-control client sits. The two sends are not checked:
    // a failure shows on the next line sent.
    const unsigned char address_bytes[4] = {static_cast<unsigned char>(local_address >> 24),
                                            static_cast<unsigned char>(local_address >> 16),
                                            static_cast<unsigned char>(local_address >> 8),
                                            static_cast<unsigned char>(local_address)};
    const unsigned char port_bytes[2] = {static_cast<unsigned char>(local_port >> 8),
                                         static_cast<unsigned char>(local_port)};
    net::send_all(c.control_socket, address_bytes, sizeof address_bytes);
    net::send_all(c.control_socket, port_bytes, sizeof port_bytes);
  }

  const std::string local_host = kn::sys::host_name();
  const std::string user = kn::sys::user_name().value_or("msdos");

  exchange result;
  if (mode >= 1 && mode <= 3) {
    static const char* const kOptions[] = {"", "-e", "-a"};
    const std::string start = std::string(start_word) + " " + kOptions[mode - 1] + " -u \"" + user +
                              "\" -h \"" + local_host + "\"\n";
    result = send_line(c, start, nullptr, nullptr, false);
    if (result.failed) {
      abandon_open(c);
      return result;
    }
  } else if (mode == 0) {
    if (!analyzer) {
      result = lock_handshake(c, host, user, local_host);
      if (result.failed) {
        abandon_open(c);
        return result;
      }
    }
  } else {
    abandon_open(c);
    return queue_failure("invalid open type " + std::to_string(mode));
  }

  result |= register_session(c);
  if (result.failed) abandon_open(c);
  return result;
}

}  // namespace

namespace detail {

received receive_command(gateway_connection& c, void* data, std::size_t size, long* count) {
  *count = 0;
  if (size == 0) return received::data;
  if (c.command_socket != net::kInvalidSocket) {
    // Waited for, with or without a limit, so that an interrupt ends the wait.
    bool ready = false;
    const int w = net::wait_readable(c.command_socket, net::kInvalidSocket, &ready, nullptr,
                                     c.reply_timeout_ms > 0 ? c.reply_timeout_ms : -1);
    if (w == 0) return received::timed_out;
    if (w < 0) {
      drop_if_interrupted(c);
      return received::error;
    }
  }
  const long n = net::receive(c.command_socket, data, size);
  if (n < 0) return received::error;
  if (n == 0) return received::closed;
  *count = n;
  return received::data;
}

void drop_if_interrupted(gateway_connection& c) {
  // The rest of the reply would come after the next command: the session ends here.
  if (net::last_error() != net::kWsaInterrupted) return;
  drop_sockets(c);
  net::set_last_error(net::kWsaInterrupted);
}

std::string timed_out_text(const gateway_connection& c) {
  return "No reply from the instrument within " + std::to_string(c.reply_timeout_ms) +
         " ms (KN_REPLY_TIMEOUT_MS); connection closed\n";
}

exchange fail_timed_out(gateway_connection& c) {
  const exchange result = queue_failure(timed_out_text(c));
  drop_sockets(c);
  return result;
}

void drop_sockets(gateway_connection& c) {
  const net::socket_handle command = c.command_socket;
  if (command != net::kInvalidSocket) {
    // A slot naming a socket that is about to close must not be used again.
    for (bool analyzer : {false, true}) {
      withdraw_if(
          analyzer,
          [](const peer_slot& s, const gateway_connection& conn) {
            return s.connection == &conn || s.command_socket == conn.command_socket;
          },
          c);
    }
    net::close_socket(command);
  }
  if (c.control_socket != net::kInvalidSocket) net::close_socket(c.control_socket);
  c.command_socket = net::kInvalidSocket;
  c.control_socket = net::kInvalidSocket;
}

void drop_unread(gateway_connection& c) {
  if (c.command_socket == net::kInvalidSocket) return;
  char chunk[kReceiveChunk];
  bool ready = false;
  while (net::wait_readable(c.command_socket, net::kInvalidSocket, &ready, nullptr, 0) > 0) {
    const long n = net::receive(c.command_socket, chunk, sizeof chunk);
    if (n <= 0) return;  // a closed or failed connection shows on the command itself
    write_debug_log(c, std::string_view(chunk, static_cast<std::size_t>(n)));
  }
}

void write_debug_log(gateway_connection& c, std::string_view line) {
  if (!c.debug_log) return;
  std::fwrite(line.data(), 1, line.size(), c.debug_log);
  std::fflush(c.debug_log);
}

}  // namespace detail

gateway_connection::~gateway_connection() {
  withdraw_if(
      true, [](const peer_slot& s, const gateway_connection& c) { return s.connection == &c; },
      *this);
  withdraw_if(
      false, [](const peer_slot& s, const gateway_connection& c) { return s.connection == &c; },
      *this);
  detail::drop_sockets(*this);
  release_resources(*this);
}

exchange open_session(gateway_connection& c, const char* host, int mode, bool analyzer_session,
                      std::uint16_t default_port) {
  // A connection reopened without a close must not leak what it held.
  detail::drop_sockets(c);
  release_resources(c);
  c.mode_non_zero = mode != 0 ? 1 : 0;
  c.analyzer_session = analyzer_session ? 1 : 0;
  c.host_name.clear();
  c.reply_timeout_ms = reply_timeout_from_environment();
  c.single_byte = single_byte_from_environment();
  // Whatever ends the open early (out of memory included) leaves nothing behind.
  struct abandon_unless_done {
    gateway_connection& c;
    bool done = false;
    ~abandon_unless_done() {
      if (!done) abandon_open(c);
    }
  } cleanup{c};
  const exchange result =
      connect_session(c, host ? host : "", mode, analyzer_session, default_port);
  cleanup.done = true;
  return result;
}

void close_session(gateway_connection& c, bool release) noexcept {
  // The close lines are a courtesy to the instrument: nothing that goes wrong with them (out of
  // memory included) may keep the sockets open.
  try {
    const std::size_t queued = queue_size();
    const bool live = c.command_socket != net::kInvalidSocket;
    if (c.analyzer_session) {
      if (c.mode_non_zero && live) send_line(c, "session -r\n", nullptr, nullptr, false);
    } else if (live) {
      if (c.mode_non_zero) {
        send_line(c, release ? "end -r\n" : "end\n", nullptr, nullptr, false);
      } else if (release) {
        send_line(c, "mac -d lockinfo\n", nullptr, nullptr, false);
        send_line(c, "po -p >\n", nullptr, nullptr, false);
      }
    }
    queue_truncate(queued);
    withdraw_if(
        c.analyzer_session != 0,
        [](const peer_slot& s, const gateway_connection& conn) {
          return s.address == conn.address && s.port == conn.port;
        },
        c);
  } catch (...) {
  }
  detail::drop_sockets(c);
  release_resources(c);
}

exchange send_line(gateway_connection& c, std::string_view line, line_handler handler,
                   void* context, bool keep_hash) {
  if (line.empty()) return queue_failure("Empty command line: nothing was sent\n");
  std::string out;
  std::string_view sent = line;
  if (line.back() != '\n') {
    out.reserve(line.size() + 1);
    out.append(line);
    out.push_back('\n');
    sent = out;
  }
  detail::drop_unread(c);
  detail::write_debug_log(c, sent);
  if (net::send_all(c.command_socket, sent.data(), sent.size()) < 0)
    return queue_failure_line("LAN Socket send failed: ");
  return read_reply(c, handler, context, {}, keep_hash);
}

exchange read_reply(gateway_connection& c, line_handler handler, void* context,
                    std::string_view initial, bool keep_hash) {
  reply_parser parser(handler, context, keep_hash);
  if (!initial.empty()) {
    parser.feed(initial.data(), initial.size());
    if (parser.prompt_seen()) return parser.result();
  }
  char chunk[kReceiveChunk];
  while (true) {
    if (c.mode_non_zero) {
      // Watch the control connection while the reply is on its way.
      bool command_ready = false;
      while (!command_ready) {
        bool control_ready = false;
        const int w =
            net::wait_readable(c.command_socket, c.control_socket, &command_ready, &control_ready,
                               c.reply_timeout_ms > 0 ? c.reply_timeout_ms : -1);
        if (w == 0) return parser.result() | detail::fail_timed_out(c);
        if (w < 0) {
          detail::drop_if_interrupted(c);
          return parser.result() | queue_failure_line("LAN Socket recv failed: ");
        }
        if (control_ready) {
          parser.add(read_control(c));
          if (c.command_socket == net::kInvalidSocket)
            return parser.result();  // the control read timed out and closed the session
        }
      }
    }
    long n = 0;
    switch (detail::receive_command(c, chunk, sizeof chunk, &n)) {
      case detail::received::data:
        break;
      case detail::received::closed:
        return parser.result() | queue_failure("LAN Socket closed unexpectedly\n");
      case detail::received::error:
        return parser.result() | queue_failure_line("LAN Socket recv failed: ");
      case detail::received::timed_out:
        return parser.result() | detail::fail_timed_out(c);
    }
    parser.feed(chunk, static_cast<std::size_t>(n));
    if (parser.prompt_seen()) return parser.result();
  }
}

exchange read_control(gateway_connection& c) {
  exchange result;
  std::string line;  // from its '!' on, while its end has not arrived
  bool in_line = false;
  char chunk[kReceiveChunk];
  while (true) {
    if (c.control_socket != net::kInvalidSocket) {
      bool ready = false;
      const int w = net::wait_readable(c.control_socket, net::kInvalidSocket, &ready, nullptr,
                                       c.reply_timeout_ms > 0 ? c.reply_timeout_ms : -1);
      if (w == 0) return result | detail::fail_timed_out(c);
      if (w < 0 && net::last_error() == net::kWsaInterrupted) {
        detail::drop_if_interrupted(c);
        return result | queue_failure_line("LAN Socket recv failed: ");
      }
    }
    const long n = net::receive(c.control_socket, chunk, sizeof chunk);
    if (n <= 0) {
      // A connection whose transport failed would stay readable and be reported over and over:
      // its failure is queued once and replies are read on without it. A message line, even
      // one that says ERROR, never closes it.
      result |= n < 0 ? queue_failure_line("LAN Socket recv failed: ")
                      : queue_failure("LAN Socket closed unexpectedly\n");
      net::close_socket(c.control_socket);
      c.control_socket = net::kInvalidSocket;
      return result;
    }
    for (long i = 0; i < n; ++i) {
      const char ch = chunk[i];
      if (!in_line) {
        // Text outside a message line is not for us.
        if (ch == '!') {
          in_line = true;
          line.assign(1, '!');
        }
      } else if (ch == '\n' || ch == '\r') {
        result |= queue_message(line);
        in_line = false;
      } else if (ch != '\0' && line.size() < kMaxLineLength) {
        line.push_back(ch);
      }
    }
    if (!in_line) return result;
  }
}

exchange register_session(gateway_connection& c) {
  peer_slot other;
  {
    std::lock_guard lock(state_mutex);
    slot_of(c.analyzer_session != 0) = {c.address, c.port, c.command_socket, true, &c};
    other = slot_of(c.analyzer_session == 0);
  }
  if (!other.registered || !other.connection) return {};
  // The line always names the run-control session and always travels on the analyzer one.
  const peer_slot& run_control = c.analyzer_session ? other : peer_slot{c.address, c.port};
  gateway_connection& analyzer = c.analyzer_session ? c : *other.connection;
  const std::string line = "reg_rc \"" + net::format_dotted(run_control.address) + "\" " +
                           std::to_string(run_control.port) + "\n";
  return send_line(analyzer, line, nullptr, nullptr, false);
}

const char* winsock_text() noexcept {
  struct Name {
    int code;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {10000, "WSABASEERR"},         {10004, "WSAEINTR"},           {10009, "WSAEBADF"},
      {10013, "WSAEACCES"},          {10014, "WSAEFAULT"},          {10022, "WSAEINVAL"},
      {10024, "WSAEMFILE"},          {10035, "WSAEWOULDBLOCK"},     {10036, "WSAEINPROGRESS"},
      {10037, "WSAEALREADY"},        {10038, "WSAENOTSOCK"},        {10039, "WSAEDESTADDRREQ"},
      {10040, "WSAEMSGSIZE"},        {10041, "WSAEPROTOTYPE"},      {10042, "WSAENOPROTOOPT"},
      {10043, "WSAEPROTONOSUPPORT"}, {10044, "WSAESOCKTNOSUPPORT"}, {10045, "WSAEOPNOTSUPP"},
      {10046, "WSAEPFNOSUPPORT"},    {10047, "WSAEAFNOSUPPORT"},    {10048, "WSAEADDRINUSE"},
      {10049, "WSAEADDRNOTAVAIL"},   {10050, "WSAENETDOWN"},        {10051, "WSAENETUNREACH"},
      {10052, "WSAENETRESET"},       {10053, "WSAECONNABORTED"},    {10054, "WSACONNRESET"},
      {10055, "WSAENOBUFS"},         {10056, "WSAEISCONN"},         {10057, "WSAENOTCONN"},
      {10058, "WSAESHUTDOWN"},       {10059, "WSATOOMANYREFS"},     {10062, "WSAELOOP"},
      {10063, "WSAENAMETOOLONG"},    {10064, "WSAEHOSTDOWN"},       {10065, "WSAEHOSTUNREACH"},
      {10066, "WSAENOTEMPTY"},       {10067, "WSAEPROCLIM"},        {10068, "WSAEUSERS"},
      {10069, "WSAEDQUOT"},          {10070, "WSAESTALE"},          {10071, "WSAEREMOTE"},
      {10091, "WSASYSNOTREADY"},     {10092, "WSAVERNOTSUPPORTED"}, {10093, "WSANOTINITIALISED"},
      {10101, "WSAEDISCON"},         {11001, "WSAHOST_NOT_FOUND"},  {11002, "WSATRY_AGAIN"},
      {11003, "WSANO_RECOVERY"},     {11004, "WSANO_DATA"},
  };
  thread_local char text[96];
  int code = net::last_error();
  if (code == 0) code = net::kWsaBaseError;
  if (code < net::kWsaBaseError) {
    std::snprintf(text, sizeof text, "Unknown WINSOCK ERROR = %d", code);
  } else if (code == net::kWsaTimedOut) {
    std::snprintf(text, sizeof text, "Logic Analysis instrument not available (connect timed out)");
  } else if (code == net::kWsaConnectionRefused) {
    std::snprintf(text, sizeof text, "Logic Analysis session not started");
  } else {
    std::snprintf(text, sizeof text, "%d", code);
    for (const Name& n : kNames) {
      if (n.code == code) {
        std::snprintf(text, sizeof text, "%d (%s)", code, n.name);
        break;
      }
    }
  }
  return text;
}

exchange queue_message(std::string_view text) {
  {
    std::lock_guard lock(state_mutex);
    queue().emplace_back(text);
  }
  return {.messages = true, .failed = text.find("ERROR") != std::string_view::npos};
}

std::optional<std::string> pop_message() noexcept {
  std::lock_guard lock(state_mutex);
  if (queue().empty()) return std::nullopt;
  std::optional<std::string> text(std::move(queue().front()));
  queue().pop_front();
  return text;
}

void clear_messages() noexcept {
  std::lock_guard lock(state_mutex);
  queue().clear();
}

void raise_queued() {
  throw gateway_error(E_INVALIDARG, text_from_instrument(collect_messages()));
}

bool raise_if_failed(exchange e) {
  if (e.failed) raise_queued();
  return e.messages;
}

std::string collect_messages() {
  std::string all;
  while (auto text = pop_message()) all += *text;
  return all;
}

std::uint16_t session_port(bool analyzer_session, std::uint16_t default_port) {
  return net::lookup_service(analyzer_session ? "knorca" : "knvega", "tcp").value_or(default_port);
}

bool peer_registered(bool analyzer_session) noexcept {
  std::lock_guard lock(state_mutex);
  return slot_of(analyzer_session).registered;
}

}  // namespace kn::gateway
