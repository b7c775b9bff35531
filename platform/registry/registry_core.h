// The registry's operations with lengths instead of zero-terminated strings
// and owning buffers instead of caller buffers. The platform-named functions
// and the C++ helpers are both built on these. Results and failure behaviour
// are those of the platform-named counterparts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kn::registry_core {

LONG open_key(HKEY parent, std::string_view path, REGSAM sam, HKEY* result) noexcept;
LONG create_key(HKEY parent, std::string_view path, REGSAM sam, HKEY* result,
                DWORD* disposition) noexcept;

// *type and *data are left unchanged on failure.
LONG query_value(HKEY key, std::string_view name, DWORD* type, std::vector<BYTE>* data) noexcept;
LONG set_value(HKEY key, std::string_view name, DWORD type, const BYTE* data,
               std::size_t size) noexcept;
LONG delete_value(HKEY key, std::string_view name) noexcept;

// The names of all subkeys (in enumeration order) or all values.
LONG subkey_names(HKEY key, std::vector<std::string>* names) noexcept;
LONG value_names(HKEY key, std::vector<std::string>* names) noexcept;

LONG delete_key(HKEY key, std::string_view path) noexcept;
LONG delete_tree(HKEY key, std::string_view path) noexcept;

// Runs the calls between begin and end as one transaction of this thread;
// other threads wait. Transactions nest. end_transaction(false) undoes them.
LONG begin_transaction() noexcept;
LONG end_transaction(bool commit) noexcept;

// Throws registry_error for a failed result: the code's text with `context`
// in front, or the store's own failure text; hr tells a failed change from a failed read.
[[noreturn]] void throw_error(LONG code, std::string_view context, HRESULT hr = REGDB_E_READREGDB);

}  // namespace kn::registry_core
