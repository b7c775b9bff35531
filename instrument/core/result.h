// The outcome of a core operation: a value, or an error that the automation layer reports as
// E_INVALIDARG or E_FAIL with the text as description.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kn::inst {

enum class error_kind {
  invalid_argument,  // E_INVALIDARG
  fail,              // E_FAIL
};

// The default kind is fail; the defaulted == compares kind and text.
struct error_info {
  error_kind kind = error_kind::fail;
  std::string text;

  friend bool operator==(const error_info&, const error_info&) = default;
};

inline error_info invalid_argument(std::string text) {
  return {error_kind::invalid_argument, std::move(text)};
}
inline error_info failure(std::string text) {
  return {error_kind::fail, std::move(text)};
}

template <class T>
class [[nodiscard]] result {
 public:
  // The constructors are not explicit, so a function returning result can return its value or an
  // error_info directly, as replies.cpp does.
  result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  result(error_info e) : state_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only on success.
  T& value() & {
    // Only an assert guards this; without asserts, std::get throws std::bad_variant_access when an
    // error is held.
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  // On an rvalue result the value is moved out rather than copied.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only on failure.
  const kn::inst::error_info& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, kn::inst::error_info> state_;
};

template <>
class [[nodiscard]] result<void> {
 public:
  // A default-constructed result<void> is success, so `return {};` reports ok.
  result() = default;
  result(error_info e) : error_(std::move(e)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const kn::inst::error_info& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  // An empty optional means success.
  std::optional<kn::inst::error_info> error_;
};

}  // namespace kn::inst
