// An open registry key that closes itself. Missing keys and values are
// answered with empty results; every other failure (a deleted key, no access,
// a value of another type, an unusable database) throws registry_error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kn {

class reg_key {
 public:
  reg_key() noexcept = default;
  // Takes over an open handle (a root handle is never closed).
  explicit reg_key(HKEY handle) noexcept : handle_(handle) {}
  reg_key(reg_key&& other) noexcept : handle_(other.release()) {}
  reg_key& operator=(reg_key&& other) noexcept;
  reg_key(const reg_key&) = delete;
  reg_key& operator=(const reg_key&) = delete;
  ~reg_key() { close(); }

  // The key at `path` below `parent`; nothing when a level is missing.
  static std::optional<reg_key> open(HKEY parent, std::string_view path, REGSAM sam = KEY_READ);
  // The key at `path` below `parent`, created with every missing level.
  static reg_key create(HKEY parent, std::string_view path, REGSAM sam = KEY_ALL_ACCESS);

  HKEY get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  HKEY release() noexcept;
  void close() noexcept;

  std::optional<reg_key> open_subkey(std::string_view path, REGSAM sam = KEY_READ) const {
    return open(handle_, path, sam);
  }
  reg_key create_subkey(std::string_view path, REGSAM sam = KEY_ALL_ACCESS) const {
    return create(handle_, path, sam);
  }

  struct value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
  };
  // Any value by name ("" is the default value).
  std::optional<value> get_value(std::string_view name) const;
  // A REG_SZ or REG_EXPAND_SZ value up to its first zero (not expanded);
  // registry_error ERROR_UNSUPPORTED_TYPE for another type.
  std::optional<std::string> get_string(std::string_view name) const;
  // A REG_DWORD value; ERROR_UNSUPPORTED_TYPE for another type or size.
  std::optional<DWORD> get_dword(std::string_view name) const;
  // A REG_MULTI_SZ value as its strings; ERROR_UNSUPPORTED_TYPE otherwise.
  std::optional<std::vector<std::string>> get_multi_string(std::string_view name) const;

  void set_value(std::string_view name, DWORD type, const std::vector<BYTE>& data) const;
  void set_string(std::string_view name, std::string_view text, DWORD type = REG_SZ) const;
  void set_dword(std::string_view name, DWORD v) const;
  void set_binary(std::string_view name, const std::vector<BYTE>& data) const {
    set_value(name, REG_BINARY, data);
  }
  // Strings must not contain zeros; an empty string would end the list, so
  // registry_error ERROR_INVALID_PARAMETER for one.
  void set_multi_string(std::string_view name, const std::vector<std::string>& strings) const;

  // False when there was no such value.
  bool delete_value(std::string_view name) const;
  // Deletes `path` with everything below it (all of this key's contents when
  // empty); false when there was no such key.
  bool delete_tree(std::string_view path) const;

  std::vector<std::string> subkey_names() const;
  std::vector<std::string> value_names() const;

 private:
  HKEY handle_ = nullptr;
};

}  // namespace kn
