// An array's data held accessed while it is read or filled, and arrays of strings to and from
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/safearray.h"

namespace kn {

// The data of an array, accessed (SafeArrayAccessData) from construction until release() or
// destruction, which give the access back (SafeArrayUnaccessData).
class array_data {
 public:
  // Holds nothing.
  array_data() noexcept = default;
  // Throws hresult_error(hr) with the failure of SafeArrayAccessData.
  explicit array_data(SAFEARRAY* array);
  // Does not throw: on failure the object holds nothing (it tests false) and failure() is
  // SafeArrayAccessData's result, for callers that describe the failure themselves.
  static array_data try_access(SAFEARRAY* array) noexcept { return array_data(array, 0); }
  array_data(array_data&& o) noexcept
      : array_(std::exchange(o.array_, nullptr)),
        data_(std::exchange(o.data_, nullptr)),
        failure_(o.failure_) {}
  array_data& operator=(array_data&& o) noexcept {
    if (this != &o) {
      release();
      array_ = std::exchange(o.array_, nullptr);
      data_ = std::exchange(o.data_, nullptr);
      failure_ = o.failure_;
    }
    return *this;
  }
  ~array_data() { release(); }

  // Gives the access back early: SafeArrayUnaccessData's result, S_OK when nothing is held.
  HRESULT release() noexcept;

  explicit operator bool() const noexcept { return array_ != nullptr; }
  HRESULT failure() const noexcept { return failure_; }
  void* get() const noexcept { return data_; }
  template <class T>
  T* as() const noexcept {
    return static_cast<T*>(data_);
  }
  // The elements of every dimension together, and the bytes they take; 0 when nothing is held.
  std::size_t count() const noexcept;
  std::span<const std::uint8_t> bytes() const noexcept {
    return {static_cast<const std::uint8_t*>(data_), array_ ? count() * array_->cbElements : 0};
  }

 private:
  array_data(SAFEARRAY* array, int) noexcept;

  SAFEARRAY* array_ = nullptr;
  void* data_ = nullptr;
  HRESULT failure_ = S_OK;
};

// The elements of a one-dimensional array of BSTR as UTF-8 text, a null string as empty text; a
// null array gives none. Throws hresult_error with the failing call's result, DISP_E_TYPEMISMATCH
// for another element type.
std::vector<std::string> strings_of(SAFEARRAY* array);
// A one-dimensional array of BSTR, lower bound 0, holding texts (UTF-8). Throws
// hresult_error(E_OUTOFMEMORY).
safearray bstr_array(std::span<const std::string> texts);

}  // namespace kn
