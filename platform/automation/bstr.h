// BSTR: a length-prefixed UTF-16 string with a terminating zero, and its owning wrapper.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/automation/types.h"

// The length prefix (bytes, excluding the terminator) sits in the 4 bytes before the first
// character. A null BSTR counts as the empty string everywhere.
BSTR SysAllocString(const OLECHAR* s);
BSTR SysAllocStringLen(const OLECHAR* s, UINT chars);  // s may be null: uninitialised content
BSTR SysAllocStringByteLen(const char* s, UINT bytes);
int SysReAllocString(BSTR* target, const OLECHAR* s);
int SysReAllocStringLen(BSTR* target, const OLECHAR* s, UINT chars);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);

namespace kn {
// Owning BSTR. Moves transfer ownership; copies allocate. null() is distinct from empty.
class bstr {
 public:
  bstr() = default;
  explicit bstr(const OLECHAR* s) : s_(s ? SysAllocString(s) : nullptr) {}
  explicit bstr(std::u16string_view s);
  explicit bstr(std::string_view utf8);
  explicit bstr(const char* utf8) : bstr(std::string_view(utf8 ? utf8 : "")) {}
  bstr(const bstr& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
  bstr(bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  bstr& operator=(bstr o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~bstr() { SysFreeString(s_); }

  static bstr attach(BSTR s) {
    bstr b;
    b.s_ = s;
    return b;
  }
  BSTR detach() noexcept { return std::exchange(s_, nullptr); }
  // A fresh copy for an [out] parameter; null stays null.
  BSTR copy() const { return s_ ? SysAllocStringLen(s_, SysStringLen(s_)) : nullptr; }
  BSTR get() const noexcept { return s_; }
  // Frees the current value and returns the slot for an [out] BSTR.
  BSTR* put() noexcept {
    SysFreeString(std::exchange(s_, nullptr));
    return &s_;
  }
  bool null() const noexcept { return s_ == nullptr; }
  UINT length() const noexcept { return SysStringLen(s_); }
  bool empty() const noexcept { return length() == 0; }
  std::u16string_view view() const noexcept { return {s_ ? s_ : u"", length()}; }
  std::string utf8() const;

  friend bool operator==(const bstr& a, const bstr& b) { return a.view() == b.view(); }

 private:
  BSTR s_ = nullptr;
};
}  // namespace kn
