// The one error type of the platform: an HRESULT and how it is to be reported. Every component
// error derives from it, and kn::guard turns it into the HRESULT and error information a caller
// sees.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/automation/guid.h"
#include "platform/automation/hresult.h"

namespace kn {
class hresult_error : public std::exception {
 public:
  // A failure that passes on whatever error information is already set (an error of another
  // object, returned unchanged).
  explicit hresult_error(HRESULT hr) noexcept : hr_(hr) {}
  // A failure described by the throwing class: reported with the boundary's source and
  // interface.
  hresult_error(HRESULT hr, std::string description)
      : hr_(hr), description_(std::move(description)), kind_(kind::described) {}
  // Described against another interface than the boundary's main one (a peer's failure passed
  // on under one of our interfaces, or a check of a derived interface).
  hresult_error(HRESULT hr, std::string description, const IID& iid)
      : hr_(hr), description_(std::move(description)), iid_(iid), kind_(kind::described) {}
  // A failure that goes back with no error information at all (any that is set is cleared).
  static hresult_error bare(HRESULT hr) noexcept {
    hresult_error e(hr);
    e.kind_ = kind::bare;
    return e;
  }

  HRESULT code() const noexcept { return hr_; }
  bool described() const noexcept { return kind_ == kind::described; }
  bool is_bare() const noexcept { return kind_ == kind::bare; }
  const std::string& description() const noexcept { return description_; }
  // The interface to report against, when not the boundary's own.
  const std::optional<IID>& iid() const noexcept { return iid_; }
  // Who raised it, when it came from another object (its error source); a boundary that passes
  // it on reports it as its own.
  const std::string& source() const noexcept { return source_; }
  hresult_error& with_source(std::string source) {
    source_ = std::move(source);
    return *this;
  }
  const char* what() const noexcept override {
    return described() ? description_.c_str() : "automation error";
  }

 private:
  enum class kind : unsigned char { passed_on, described, bare };
  HRESULT hr_;
  std::string description_;
  std::optional<IID> iid_;
  std::string source_;
  kind kind_ = kind::passed_on;
};

// Throws hresult_error(hr) when hr is a failure; passes hr through otherwise.
inline HRESULT check(HRESULT hr) {
  if (FAILED(hr)) throw hresult_error(hr);
  return hr;
}
}  // namespace kn
