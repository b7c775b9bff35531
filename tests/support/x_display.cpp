/*
 * Runs an X session for window tests. A spawn helper starts each process in a process group of its
 * own, with output in a log file; x_program owns that group and reaps it. x_display starts Xvfb,
 * then openbox, waiting for each before it counts as up. Later actions shell out to xdotool, xprop
 * or import with DISPLAY set, and every wait is a polling loop with a deadline. Control places
 * come from a tab-separated file that place() rereads on each poll and start() deletes.
 */
#include "tests/support/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/shell.h"

extern char** environ;

namespace kn::test {
namespace {
// A wait can overrun its limit by up to this interval plus the time of one check.
constexpr auto kPoll = 50ms;

std::string quoted(const std::string& s) {
  std::string q = "'";
  // Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s' for
  // sh.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  // A missing file, such as the places file after start() deleted it, gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts argv in a process group of its own, stdout and stderr into log, with the environment
// of this process plus env; keep_fd stays open in the child (Xvfb's -displayfd).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log, int keep_fd = -1) {
  // Entries of this process whose name env also sets are dropped, then env is appended, so env
  // wins: DISPLAY=:0 here and DISPLAY=:91 in env leave the child only :91.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : env) replaced |= extra.substr(0, extra.find('=')) == key;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // O_APPEND lets stdout and stderr share the file; O_CLOEXEC keeps this descriptor out of other
  // children, while dup2 onto 1 and 2 gives copies without that flag.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    // Child and parent both set the group, so it exists whichever runs first, and kill(-pid)
    // reaches the program and its children.
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // Clearing close-on-exec lets keep_fd survive execvpe; the pipe's other end stays closed in
    // the child.
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    execvpe(args[0], args.data(), envp.data());
    // 127 is the shell's code for a command that cannot run; _exit skips the parent's exit
    // handlers and stdio buffers copied by fork.
    _exit(127);
  }
  if (out >= 0) close(out);
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

template <class F>
bool poll_until(std::chrono::milliseconds limit, F&& done) {
  // done runs once before the deadline is checked, so a zero limit still checks once; running()
  // and wait_gone rely on that.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kPoll);
  }
}
}  // namespace

x_program::~x_program() {
  stop();
}

// The source is left with pid -1, so its destructor and stop do nothing.
x_program::x_program(x_program&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), log_(std::move(other.log_)) {}

x_program& x_program::operator=(x_program&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    log_ = std::move(other.log_);
  }
  return *this;
}

bool x_program::running() {
  return pid_ > 0 && !wait_exit(0ms);
}

std::optional<int> x_program::wait_exit(std::chrono::milliseconds limit) {
  // A reaped pid cannot be waited for again, so the stored status answers every later call.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  poll_until(limit, [&] {
    int status = 0;
    // waitpid returns 0 while the child runs and -1 on error; both keep the loop polling.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  });
  return status_;
}

void x_program::stop() {
  if (pid_ <= 0) return;
  if (!status_) {
    // A negative pid sends the signal to the whole process group.
    kill(-pid_, SIGTERM);
    if (!wait_exit(3s)) {
      kill(-pid_, SIGKILL);
      wait_exit(3s);
    }
  }
  // Whatever the program left in its group goes with it.
  kill(-pid_, SIGKILL);
  // With pid -1, later stop calls and the destructor return at once.
  pid_ = -1;
}

std::string x_program::output() const {
  return file_text(log_);
}

std::string x_display::missing_program() {
  // The order decides which missing program is reported when several are.
  for (const char* program : {"Xvfb", "openbox", "xdotool", "import", "xprop"})
    if (!have_program(program)) return program;
  return "";
}

x_display::x_display(std::string shots_dir)
    : shots_dir_(std::move(shots_dir)), places_(dir_.path() + "/places.txt") {
  // On any failure why_ is set, up_ stays false and nothing is thrown; what was already started is
  // stopped by the destructor.
  if (const std::string m = missing_program(); !m.empty()) {
    why_ = m + " is not installed (scripts/deps: xvfb, openbox, xdotool, imagemagick, x11-utils)";
    return;
  }
  // Xvfb picks a free display number itself and writes it on the pipe.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why_ = "no pipe";
    return;
  }
  server_ = x_program(spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                             "1280x800x24", "-nolisten", "tcp"},
                            {}, dir_.path() + "/xvfb.log", fds[1]),
                      dir_.path() + "/xvfb.log");
  // Closing the write end here lets read return 0 when Xvfb exits without writing, which ends the
  // loop.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + 20s;
  // Reads until a newline or 20 s: "91\n" becomes the name ":91".
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[16];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    why_ = "Xvfb did not start: " + server_.output();
    return;
  }
  name_ = ":" + number.substr(0, number.find('\n'));
  manager_ =
      x_program(spawn({"openbox"},
                      {"DISPLAY=" + name_, "HOME=" + dir_.path(), "XDG_CONFIG_HOME=" + dir_.path()},
                      dir_.path() + "/openbox.log"),
                dir_.path() + "/openbox.log");
  // openbox owns the window manager selection once it runs.
  const bool managed = poll_until(10s, [&] {
    // xprop prints "window id" only once the root window carries that property.
    return shell("DISPLAY=" + name_ + " xprop -root _NET_SUPPORTING_WM_CHECK")
               .out.find("window id") != std::string::npos;
  });
  if (!managed) {
    why_ = "openbox did not start: " + manager_.output();
    return;
  }
  up_ = true;
}

x_display::~x_display() {
  // Stopped in the reverse order of starting.
  manager_.stop();
  server_.stop();
}

x_program x_display::start(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
  std::vector<std::string> all = {"DISPLAY=" + name_, "KN_UI_PLACES=" + places_,
                                  "QT_QPA_PLATFORM=xcb"};
  all.insert(all.end(), env.begin(), env.end());
  // The places of a program gone before are no longer shown.
  std::remove(places_.c_str());
  // One counter for the process gives each program its own log: program1.log, program2.log, and so
  // on.
  static int count = 0;
  const std::string log = dir_.path() + "/program" + std::to_string(++count) + ".log";
  return x_program(spawn(argv, all, log), log);
}

void x_display::stop_server() {
  server_.stop();
  up_ = false;
}

std::string x_display::xdotool(const std::string& arguments, int* status) {
  const command_result r = shell("DISPLAY=" + name_ + " xdotool " + arguments);
  if (status) *status = r.status;
  return r.out;
}

std::string x_display::wait_window(const std::string& title, std::chrono::milliseconds limit) {
  std::string id;
  poll_until(limit, [&] {
    int status = 0;
    // The title is a regular expression for xdotool; the first output line is the first matching
    // window id.
    const std::string out = xdotool("search --onlyvisible --name " + quoted(title), &status);
    if (status != 0 || out.empty()) return false;
    id = out.substr(0, out.find('\n'));
    return true;
  });
  return id;
}

bool x_display::wait_no_window(const std::string& title, std::chrono::milliseconds limit) {
  return poll_until(limit, [&] {
    int status = 0;
    const std::string out = xdotool("search --onlyvisible --name " + quoted(title), &status);
    return status != 0 || out.empty();
  });
}

std::string x_display::places_text() const {
  return file_text(places_);
}

bool x_display::wait_gone(const std::string& title, const std::string& control,
                          std::chrono::milliseconds limit) {
  // A zero limit makes each poll read the places file exactly once.
  return poll_until(limit, [&] { return !place(title, control, 0ms); });
}

std::vector<std::string> x_display::stacking() {
  const command_result r = shell("DISPLAY=" + name_ + " xprop -root _NET_CLIENT_LIST_STACKING");
  std::vector<std::string> ids;
  // Each 0x id is turned into decimal to compare with xdotool's ids: 0x1c00003 becomes "29360131".
  for (std::size_t at = r.out.find("0x"); at != std::string::npos; at = r.out.find("0x", at + 2))
    ids.push_back(std::to_string(std::stoul(r.out.substr(at), nullptr, 16)));
  return ids;
}

std::optional<x_place> x_display::place(const std::string& title, const std::string& control,
                                        std::chrono::milliseconds limit) {
  std::optional<x_place> found;
  poll_until(limit, [&] {
    std::stringstream lines(places_text());
    // A line is title, tab, name, tab, then x y width height; later matching lines override
    // earlier ones, and lines of zero size are skipped.
    for (std::string line; std::getline(lines, line);) {
      std::stringstream fields(line);
      std::string t, n;
      x_place p;
      if (!std::getline(fields, t, '\t') || !std::getline(fields, n, '\t')) continue;
      if (t != title || n != control) continue;
      if (fields >> p.x >> p.y >> p.width >> p.height && p.width > 0 && p.height > 0) found = p;
    }
    return found.has_value();
  });
  return found;
}

// --sync waits until the pointer has arrived before clicking.
bool x_display::click_at(int x, int y, int button) {
  int status = 0;
  xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click " +
              std::to_string(button),
          &status);
  return status == 0;
}

bool x_display::double_click_at(int x, int y) {
  int status = 0;
  xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
              " click --repeat 2 --delay 80 1",
          &status);
  return status == 0;
}

bool x_display::click(const std::string& title, const std::string& control,
                      std::chrono::milliseconds limit) {
  const std::optional<x_place> p = place(title, control, limit);
  // No click happens when the control did not show.
  return p && click_at(p->middle_x(), p->middle_y());
}

bool x_display::activate(const std::string& title, std::chrono::milliseconds limit) {
  const std::string id = wait_window(title, limit);
  if (id.empty()) return false;
  // Without --sync: a window under a modal one never becomes active, and xdotool would wait.
  xdotool("windowactivate " + id);
  // The activation is confirmed by polling getactivewindow for up to 2 s.
  return poll_until(2s, [&] {
    const std::string active = xdotool("getactivewindow");
    return active.substr(0, active.find('\n')) == id;
  });
}

bool x_display::key(const std::string& keys) {
  int status = 0;
  xdotool("key --clearmodifiers " + keys, &status);
  return status == 0;
}

bool x_display::type(const std::string& text) {
  int status = 0;
  // "--" keeps text starting with '-' from being read as an option; quoting passes it to xdotool
  // whole.
  xdotool("type --delay 20 -- " + quoted(text), &status);
  return status == 0;
}

std::string x_display::shot(const std::string& name) {
  const std::string png = shots_dir_ + "/" + name + ".png";
  const command_result r = shell("DISPLAY=" + name_ + " import -window root " + quoted(png));
  return r.status == 0 ? png : "";
}

std::string x_display::shot_window(const std::string& name, const std::string& title) {
  const std::string id = wait_window(title);
  if (id.empty()) return "";
  const std::string png = shots_dir_ + "/" + name + ".png";
  const command_result r = shell("DISPLAY=" + name_ + " import -window " + id + " " + quoted(png));
  return r.status == 0 ? png : "";
}

}  // namespace kn::test
