/*
 * Serves one client of the simulated instrument on its own sockets. run reads command lines from
 * the command connection and hands each one to the instrument's command table together with a
 * fresh line_reply. It then writes the collected reply back. A line_reply gathers the answer in
 * order as text, binary and generated pattern segments, plus lines meant for the control
 * connection. answer sends the control lines first, then the segments, then the two-character
 * prompt, applying the session's misbehaviour options on the way. stop may be called from another
 * thread: it sets stopping_ and shuts both sockets down so that blocked reads return.
 */
#include "tools/kninstsim/session.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tools/kninstsim/instrument_sim.h"

namespace kn::sim {
namespace {

// A command line longer than this is refused; what follows it up to its end is skipped.
constexpr std::size_t kMaxCommandLine = 1 << 20;

}  // namespace

// Consecutive text calls join into one text segment, so line("a") then line("b") leaves a single
// segment "a\nb\n"; a data or pattern call in between starts a new segment.
void line_reply::text(std::string_view bytes) {
  if (segments_.empty() || segments_.back().kind != segment::text)
    segments_.push_back({segment::text, {}, 0});
  segments_.back().bytes.append(bytes);
}

void line_reply::line(std::string_view t) {
  text(t);
  text("\n");
}

void line_reply::message(std::string_view t) {
  text("!");
  line(t);
}

void line_reply::error(std::string_view t) {
  text("!ERROR ");
  line(t);
  failed_ = true;
}

void line_reply::data(std::string bytes) {
  segments_.push_back({segment::binary, std::move(bytes), 0});
}

void line_reply::pattern(std::uint64_t size) {
  segments_.push_back({segment::pattern, {}, size});
}

// Control lines end in CR LF, while command answers end each line with a bare LF.
void line_reply::control(std::string_view t) {
  std::string text;
  text.reserve(t.size() + 3);
  text.push_back('!');
  text.append(t);
  text.append("\r\n");
  control_.push_back(std::move(text));
}

// misbehaviour_ is a value member, so each session takes its own copy of the instrument's options
// here, and the sim switches later change only this session.
client_session::client_session(instrument_sim& instrument, service_kind service, int command_socket,
                               int control_socket)
    : instrument_(instrument),
      service_(service),
      command_(command_socket),
      control_(control_socket),
      misbehaviour_(instrument.misbehaviour()) {}

// A negative descriptor means that connection is absent; the sockets are closed only here, not
// when run ends.
client_session::~client_session() {
  if (command_ >= 0) ::close(command_);
  if (control_ >= 0) ::close(control_);
}

// shutdown makes a recv blocked in read_line or read_announcement return, so run sees stopping_
// without waiting for the client.
void client_session::stop() {
  stopping_ = true;
  ::shutdown(command_, SHUT_RDWR);
  ::shutdown(control_, SHUT_RDWR);
}

void client_session::read_announcement() {
  // A run-control client says where it sits right after connecting: 4 address bytes and 2
  // port bytes, network order. A client that does not is served all the same.
  unsigned char bytes[6];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    pollfd p{control_, POLLIN, 0};
    // Each wait lasts at most 2 s; on timeout, error or close the announcement is given up and
    // both announced fields keep their zero defaults.
    if (::poll(&p, 1, 2000) <= 0) return;
    const ssize_t n = ::recv(control_, bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
  // The six bytes may arrive over several recv calls. Example: bytes C0 A8 00 0A 1F 90 give
  // address 0xC0A8000A and port 0x1F90, which is 8080.
  announced_address = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                      (std::uint32_t{bytes[2]} << 8) | bytes[3];
  announced_port = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
}

void client_session::run() {
  if (service_ == service_kind::run_control) read_announcement();
  std::string line;
  while (!stopping_ && read_line(line)) {
    line_reply reply;
    instrument_.commands().run(*this, line, reply);
    // The hang-up is checked before answering, so nothing at all, not even the control lines, is
    // written for that command.
    if (reply.hangs_up()) break;
    // answer returns false when a write fails or a block was cut on purpose, and either ends the
    // session.
    if (!answer(reply)) break;
  }
  ::shutdown(command_, SHUT_RDWR);
  ::shutdown(control_, SHUT_RDWR);
  // Set last, after both connections are shut down.
  finished_ = true;
}

bool client_session::read_line(std::string& line) {
  bool too_long = false;
  while (true) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      // The newline ending an over-long line has arrived: everything up to it is discarded, the
      // client gets an error answer with its prompt, and parsing goes on with whatever followed in
      // the buffer.
      if (too_long) {
        buffer_.erase(0, end + 1);
        line_reply reply;
        reply.error("command line too long");
        if (!answer(reply)) return false;
        too_long = false;
        continue;
      }
      line.assign(buffer_, 0, end);
      // A CR before the LF is dropped, so CRLF and LF clients give the same line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer_.erase(0, end + 1);
      return true;
    }
    // With no newline within 1 MiB, the buffered part is thrown away and reading goes on only to
    // find the line's end. The check comes before the next recv, so the buffer can exceed the
    // bound by up to one 64 KiB chunk.
    if (buffer_.size() > kMaxCommandLine) {
      too_long = true;
      buffer_.clear();
    }
    char chunk[65536];
    const ssize_t n = ::recv(command_, chunk, sizeof chunk, 0);
    // An interrupted recv is retried; 0 (the client closed) or an error ends the session.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void client_session::pause(int ms) {
  // In small steps, so that stopping the instrument does not wait for a long delay.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // With ms of 0 or less the loop does not run; a stop cuts a pause short within about 5 ms.
  while (!stopping_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool client_session::write(int socket, std::string_view bytes) {
  // With chunk_size 0 the whole text is one piece. Otherwise, for example, 10 bytes with
  // chunk_size 4 go out as 4, 4 and 2 bytes, with a delay_ms pause before the second and third
  // pieces only.
  const std::size_t piece = misbehaviour_.chunk_size ? misbehaviour_.chunk_size : bytes.size();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (sent > 0 && misbehaviour_.chunk_size) pause(misbehaviour_.delay_ms);
    const std::size_t size = std::min(piece, bytes.size() - sent);
    std::size_t done = 0;
    while (done < size) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE;
      // the inner loop finishes a partial send.
      const ssize_t n = ::send(socket, bytes.data() + sent + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    sent += size;
  }
  return true;
}

bool client_session::write_pattern(std::uint64_t size, std::uint64_t limit) {
  // Generated piece by piece: a block of any size costs little memory.
  std::string piece(std::size_t{1} << 16, '\0');
  for (std::uint64_t k = 0; k < limit;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - k));
    // Offsets run on across pieces, so byte k of the block is pattern_byte(k) whatever the piece
    // size.
    for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<char>(pattern_byte(k + i));
    if (!write(command_, std::string_view(piece.data(), n))) return false;
    k += n;
  }
  // Only the first limit bytes go out; a shortened block reports false even when every write
  // succeeded.
  return limit == size;
}

bool client_session::answer(const line_reply& reply) {
  pause(misbehaviour_.delay_ms);
  // Control lines go first. If one of their writes fails, the rest are skipped, but the command
  // answer still follows.
  for (const std::string& text : reply.control_lines()) {
    if (control_ >= 0 && !write(control_, text)) break;
  }
  // A silent reply still sends its control lines but writes nothing on the command connection and
  // keeps the session open.
  if (reply.silent()) return true;
  for (const line_reply::segment& segment : reply.segments()) {
    const bool binary = segment.kind != line_reply::segment::text;
    if (binary && misbehaviour_.drop_blocks) {
      // Half the block, then the connection goes: the client is left mid-block.
      if (segment.kind == line_reply::segment::pattern) {
        // Text segments before the first block have already gone out. A pattern of 1000 bytes is
        // cut after 500 and a data block of 8 bytes after 4; the false return then ends the
        // session.
        write_pattern(segment.size, segment.size / 2);
      } else {
        write(command_, std::string_view(segment.bytes).substr(0, segment.bytes.size() / 2));
      }
      return false;
    }
    if (segment.kind == line_reply::segment::pattern) {
      if (!write_pattern(segment.size, segment.size)) return false;
    } else if (!write(command_, segment.bytes)) {
      return false;
    }
  }
  // The prompt is the status character followed by the prompt character, "R>" with the defaults.
  const char prompt[2] = {status, prompt_char};
  return write(command_, std::string_view(prompt, 2));
}

}  // namespace kn::sim
