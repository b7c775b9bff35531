// Test doubles and file helpers shared by the Rapid Block tests.
#pragma once

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"
#include "tests/support/scoped.h"

namespace kn::test {

// A directory of its own for each test, removed afterwards, and files written into it.
class temp_dir {
 public:
  // An empty folder path would make path() return "/" followed by the name, so the constructor
  // throws rather than let a test write there.
  temp_dir() {
    if (folder_.path().empty()) throw std::runtime_error("no temporary folder could be made");
  }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = path(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned; binary mode keeps the bytes untranslated and trunc replaces any
    // earlier file of the same name.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
  }
  std::string path(const std::string& name) const { return folder_.path() + "/" + name; }

 private:
  scoped_temp_dir folder_{false, "rbtest-"};
};

// Gives one string per element, in order, each formatted by append_element_text into its pre-sized
// slot; an empty column gives an empty vector.
inline std::vector<std::string> texts(const typed_column& column) {
  std::vector<std::string> out(column.size());
  for (std::size_t i = 0; i < column.size(); ++i) append_element_text(column, i, out[i]);
  return out;
}

// Offers the handles given at construction as the selection and keeps each put_data call, handle
// and column together, in arrival order.
struct recording_destination : raw_data_destination {
  std::vector<std::string> handles;
  std::vector<std::pair<std::string, typed_column>> sent;
  std::function<void(const std::string&)> on_data;

  explicit recording_destination(std::vector<std::string> h = {}) : handles(std::move(h)) {}
  std::vector<std::string> selected_data_handles() override { return handles; }
  void put_data(const std::string& handle, const label_data& data) override {
    // on_data runs before the column is stored, so a callback still sees sent without this handle.
    if (on_data) on_data(handle);
    sent.emplace_back(handle, data.column());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.first);
    return out;
  }
  // The values sent for name, as text; empty when nothing was sent.
  std::vector<std::string> values(const std::string& name) const {
    // With a handle sent more than once, this lookup and the two below use only its first send.
    for (const auto& s : sent) {
      if (s.first == name) return texts(s.second);
    }
    return {};
  }
  // The column sent for name; throws std::out_of_range when none was.
  const typed_column& column(const std::string& name) const {
    for (const auto& s : sent) {
      if (s.first == name) return s.second;
    }
    throw std::out_of_range("nothing sent for " + name);
  }
  element_type type_of(const std::string& name) const {
    for (const auto& s : sent) {
      if (s.first == name) return s.second.type();
    }
    // Nothing sent for name gives a value-initialised element_type rather than an exception.
    return element_type{};
  }
};

// Every callback becomes one tagged text in events, so a test can compare the whole sequence of
// calls; cancel_requested answers whatever cancel holds.
struct recording_progress : transfer_progress {
  std::vector<std::string> events;
  bool cancel = false;
  void set_text(const std::string& text) override { events.push_back("text " + text); }
  void set_total(double samples) override { events.push_back("total " + std::to_string(samples)); }
  void set_position(double samples) override {
    // The position is cut to a whole number, whereas set_total keeps std::to_string's six
    // decimals, as in "total 200.000000".
    events.push_back("position " + std::to_string(static_cast<long long>(samples)));
  }
  bool cancel_requested() override { return cancel; }
  void notice(const std::string& text) override { events.push_back("notice " + text); }
};

}  // namespace kn::test
