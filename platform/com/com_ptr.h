// The one smart pointer that holds interface references.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

#include "platform/com/error.h"
#include "platform/com/unknown.h"

namespace kn {
template <class T>
class com_ptr {
 public:
  com_ptr() noexcept = default;
  com_ptr(std::nullptr_t) noexcept {}
  com_ptr(const com_ptr& o) noexcept : p_(o.p_) { add_ref(); }
  com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  requires std::is_convertible_v<U*, T*> com_ptr(const com_ptr<U>& o)
  noexcept : p_(o.get()) { add_ref(); }
  com_ptr& operator=(com_ptr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~com_ptr() { release(); }

  // A new reference to p (AddRef'ed).
  static com_ptr copy_from(T* p) noexcept {
    com_ptr r;
    r.p_ = p;
    r.add_ref();
    return r;
  }
  // Takes over a reference the caller owns.
  void attach(T* p) noexcept {
    release();
    p_ = p;
  }
  T* detach() noexcept { return std::exchange(p_, nullptr); }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Slot for an [out] interface pointer; the pointer must be empty.
  T** put() noexcept {
    assert(p_ == nullptr);
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  void reset() noexcept { release(); }
  // Hands a new reference to an [out] parameter.
  void copy_to(T** out) const noexcept {
    *out = p_;
    if (p_) p_->AddRef();
  }

  // QueryInterface that throws hresult_error on failure.
  template <class U>
  com_ptr<U> as() const {
    com_ptr<U> r = try_as<U>();
    if (!r) throw hresult_error(p_ ? E_NOINTERFACE : E_POINTER);
    return r;
  }
  template <class U>
  com_ptr<U> try_as() const noexcept {
    com_ptr<U> r;
    if (p_) p_->QueryInterface(U::iid, r.put_void());
    return r;
  }

  friend bool operator==(const com_ptr& a, const com_ptr& b) noexcept { return a.p_ == b.p_; }

 private:
  void add_ref() noexcept {
    if (p_) p_->AddRef();
  }
  void release() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* p_ = nullptr;
};
}  // namespace kn
