#pragma once

// Settings a test makes for its own life and takes back after: an environment variable, a
// services file named by $KN_SERVICES, and a temporary folder.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace kn::test {

// Sets an environment variable (or, with no value, removes it) for the life of the object and
// restores the former value.
class scoped_env {
 public:
  scoped_env(std::string name, const std::optional<std::string>& value);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A temporary services file (/etc/services format) named by $KN_SERVICES while the object lives.
class scoped_services {
 public:
  // Each entry maps a service name to a tcp port.
  explicit scoped_services(std::initializer_list<std::pair<std::string, std::uint16_t>> entries);
  explicit scoped_services(const std::string& text);
  ~scoped_services();
  scoped_services(const scoped_services&) = delete;
  scoped_services& operator=(const scoped_services&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<scoped_env> env_;
};

// A loopback port that refuses connections, and so does the next one (a command port and its
// control port where no instrument listens), at the time of the call.
std::uint16_t refused_loopback_port();

// A fresh temporary folder under $TMPDIR (else /tmp) named "<prefix>XXXXXX", removed with all it
// holds when the object goes; optionally made the current folder meanwhile. path() is empty when
// no folder could be made.
class scoped_temp_dir {
 public:
  explicit scoped_temp_dir(bool enter = false, const std::string& prefix = "kn-test-");
  ~scoped_temp_dir();
  scoped_temp_dir(const scoped_temp_dir&) = delete;
  scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace kn::test
