/*
 * Wraps registry_core calls in an owning key handle. Each method forwards to the core, turns
 * ERROR_FILE_NOT_FOUND into an empty optional or false, and raises every other code through
 * registry_core::throw_error with the quoted key or value name as context; writes also pass
 * REGDB_E_WRITEREGDB. Typed getters read raw bytes through get_value and check the stored type
 * before decoding them. Typed setters encode to bytes and write through set_value. Moves hand the
 * handle over with release, so the moved-from object closes nothing.
 */
#include "platform/registry/reg_key.h"

#include <utility>

#include "platform/registry/registry_core.h"

namespace kn {

namespace {

std::string in_quotes(std::string_view s) {
  return "'" + std::string(s) + "'";
}

[[noreturn]] void wrong_type(std::string_view name, const char* expected) {
  throw registry_error(ERROR_UNSUPPORTED_TYPE, "The registry value " + in_quotes(name) +
                                                   " is not of type " + expected + ".");
}

}  // namespace

reg_key& reg_key::operator=(reg_key&& other) noexcept {
  // The self check keeps a self-move from closing the handle it is about to keep; otherwise the
  // old handle is closed first so it does not leak.
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

std::optional<reg_key> reg_key::open(HKEY parent, std::string_view path, REGSAM sam) {
  HKEY h = nullptr;
  LONG rc = registry_core::open_key(parent, path, sam, &h);
  // A missing level is an answer, not an error; any other code throws.
  if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (rc != ERROR_SUCCESS)
    registry_core::throw_error(rc, "Cannot open the registry key " + in_quotes(path));
  return reg_key(h);
}

reg_key reg_key::create(HKEY parent, std::string_view path, REGSAM sam) {
  HKEY h = nullptr;
  // No disposition is asked for, so callers of create cannot tell a new key from one that already
  // existed.
  LONG rc = registry_core::create_key(parent, path, sam, &h, nullptr);
  if (rc != ERROR_SUCCESS)
    registry_core::throw_error(rc, "Cannot create the registry key " + in_quotes(path),
                               REGDB_E_WRITEREGDB);
  return reg_key(h);
}

HKEY reg_key::release() noexcept {
  return std::exchange(handle_, nullptr);
}

void reg_key::close() noexcept {
  // exchange nulls the member before closing, so a second close, or the destructor after release,
  // does nothing.
  if (handle_) RegCloseKey(std::exchange(handle_, nullptr));
}

std::optional<reg_key::value> reg_key::get_value(std::string_view name) const {
  value v;
  LONG rc = registry_core::query_value(handle_, name, &v.type, &v.data);
  if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (rc != ERROR_SUCCESS)
    registry_core::throw_error(rc, "Cannot read the registry value " + in_quotes(name));
  return v;
}

std::optional<std::string> reg_key::get_string(std::string_view name) const {
  auto v = get_value(name);
  if (!v) return std::nullopt;
  // REG_EXPAND_SZ is accepted but returned with its variables unexpanded.
  if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) wrong_type(name, "REG_SZ");
  std::string s(v->data.begin(), v->data.end());
  // Stored strings carry their terminating zero, which set_string appends, so the text is cut at
  // the first zero: bytes "ab\0" read as "ab".
  if (auto zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
  return s;
}

std::optional<DWORD> reg_key::get_dword(std::string_view name) const {
  auto v = get_value(name);
  if (!v) return std::nullopt;
  if (v->type != REG_DWORD || v->data.size() != 4) wrong_type(name, "REG_DWORD");
  const auto& d = v->data;
  // Bytes are put together least significant first: data 01 00 00 00 gives 1. The top byte is
  // widened to DWORD before its shift of 24.
  return static_cast<DWORD>(d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<DWORD>(d[3]) << 24));
}

std::optional<std::vector<std::string>> reg_key::get_multi_string(std::string_view name) const {
  auto v = get_value(name);
  if (!v) return std::nullopt;
  if (v->type != REG_MULTI_SZ) wrong_type(name, "REG_MULTI_SZ");
  std::vector<std::string> out;
  std::size_t i = 0;
  const auto& d = v->data;
  // Each string runs to its zero: "a\0b\0\0" yields "a" and "b", and data lacking the closing
  // zeros still yields every string up to its end.
  while (i < d.size()) {
    std::size_t end = i;
    while (end < d.size() && d[end] != 0) ++end;
    if (end == i) break;  // the empty string that closes the list
    out.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(i),
                     d.begin() + static_cast<std::ptrdiff_t>(end));
    i = end + 1;
  }
  return out;
}

void reg_key::set_value(std::string_view name, DWORD type, const std::vector<BYTE>& data) const {
  LONG rc = registry_core::set_value(handle_, name, type, data.data(), data.size());
  if (rc != ERROR_SUCCESS)
    registry_core::throw_error(rc, "Cannot write the registry value " + in_quotes(name),
                               REGDB_E_WRITEREGDB);
}

void reg_key::set_string(std::string_view name, std::string_view text, DWORD type) const {
  std::vector<BYTE> data(text.begin(), text.end());
  // The zero is written as part of the data, where get_string cuts at it.
  data.push_back(0);
  set_value(name, type, data);
}

void reg_key::set_dword(std::string_view name, DWORD v) const {
  // Least significant byte first, the order get_dword reads back.
  set_value(name, REG_DWORD,
            {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
             static_cast<BYTE>(v >> 24)});
}

void reg_key::set_multi_string(std::string_view name,
                               const std::vector<std::string>& strings) const {
  std::vector<BYTE> data;
  for (const auto& s : strings) {
    if (s.empty() || s.find('\0') != std::string::npos)
      throw registry_error(ERROR_INVALID_PARAMETER,
                           "The registry value " + in_quotes(name) +
                               " cannot hold an empty string or a zero in a string list.");
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
  }
  // A final zero after the last string's own zero ends the list; an empty vector is written as a
  // lone zero.
  data.push_back(0);
  set_value(name, REG_MULTI_SZ, data);
}

bool reg_key::delete_value(std::string_view name) const {
  LONG rc = registry_core::delete_value(handle_, name);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS)
    registry_core::throw_error(rc, "Cannot delete the registry value " + in_quotes(name),
                               REGDB_E_WRITEREGDB);
  return true;
}

bool reg_key::delete_tree(std::string_view path) const {
  LONG rc = registry_core::delete_tree(handle_, path);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS)
    registry_core::throw_error(rc, "Cannot delete the registry key " + in_quotes(path),
                               REGDB_E_WRITEREGDB);
  return true;
}

std::vector<std::string> reg_key::subkey_names() const {
  std::vector<std::string> names;
  LONG rc = registry_core::subkey_names(handle_, &names);
  if (rc != ERROR_SUCCESS) registry_core::throw_error(rc, "Cannot list the registry subkeys");
  return names;
}

std::vector<std::string> reg_key::value_names() const {
  std::vector<std::string> names;
  LONG rc = registry_core::value_names(handle_, &names);
  if (rc != ERROR_SUCCESS) registry_core::throw_error(rc, "Cannot list the registry values");
  return names;
}

}  // namespace kn
