#pragma once

// One client session of the stand-in instrument: a command connection answered line by line,
// each answer ended by the prompt, and a control connection for asynchronous message lines.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kn::sim {

class instrument_sim;

enum class service_kind { analyzer, run_control };

// Ways to misbehave, for fault tests.
struct misbehaviour_options {
  std::size_t chunk_size = 0;  // write answers in pieces of this many bytes (0: whole)
  int delay_ms = 0;            // wait this long before each answer and between pieces
  bool drop_blocks = false;    // cut every binary block in the middle and close the session
  std::string malformed;       // the kind of reply to make malformed (model.h); empty: none
};

// What one command line produces, in order: text, binary blocks and generated rows; message
// lines for the control connection go out before it.
class line_reply {
 public:
  void line(std::string_view text);
  void message(std::string_view text);  // "!" + text
  void error(std::string_view text);    // "!ERROR " + text; ends the line's commands
  void data(std::string bytes);
  // `size` bytes whose byte k is k % 251: rows that differ from one another.
  void pattern(std::uint64_t size);
  void control(std::string_view text);  // "!" + text on the control connection
  void silence() { silent_ = true; }    // no answer at all, not even the prompt
  void hang_up() { hang_up_ = true; }   // close the session instead of answering

  bool failed() const { return failed_; }
  bool ends_session() const { return silent_ || hang_up_; }

  struct segment {
    enum kind_t { text, binary, pattern } kind;
    std::string bytes;
    std::uint64_t size = 0;
  };
  const std::vector<segment>& segments() const { return segments_; }
  const std::vector<std::string>& control_lines() const { return control_; }
  bool silent() const { return silent_; }
  bool hangs_up() const { return hang_up_; }

 private:
  void text(std::string_view bytes);
  std::vector<segment> segments_;
  std::vector<std::string> control_;
  bool failed_ = false;
  bool silent_ = false;
  bool hang_up_ = false;
};

// The byte the pattern has at offset k.
inline unsigned char pattern_byte(std::uint64_t k) {
  return static_cast<unsigned char>(k % 251);
}

class client_session {
 public:
  client_session(instrument_sim& instrument, service_kind service, int command_socket,
                 int control_socket);
  ~client_session();
  client_session(const client_session&) = delete;
  client_session& operator=(const client_session&) = delete;

  // Serves the session until the client goes, the session is cut, or stop() is called.
  void run();
  // Wakes a running session and makes it end (from another thread).
  void stop();
  bool finished() const { return finished_; }

  instrument_sim& instrument() { return instrument_; }
  service_kind service() const { return service_; }
  misbehaviour_options& misbehaviour() { return misbehaviour_; }

  // Session state the commands keep.
  char status = 'R';       // first character of the prompt
  char prompt_char = '>';  // '>' or '$'
  bool started = false;    // a session start line was accepted
  std::string user;
  std::string host;
  std::uint32_t announced_address = 0;  // what a run-control client said on the control connection
  std::uint16_t announced_port = 0;

 private:
  bool read_line(std::string& line);
  bool answer(const line_reply& reply);
  void pause(int ms);
  bool write(int socket, std::string_view bytes);
  bool write_pattern(std::uint64_t size, std::uint64_t limit);
  void read_announcement();

  instrument_sim& instrument_;
  service_kind service_;
  int command_;
  int control_;
  misbehaviour_options misbehaviour_;
  std::string buffer_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace kn::sim
