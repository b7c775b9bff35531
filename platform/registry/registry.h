// The registry: a per-user hierarchical store of keys and values kept in an
// SQLite database, offered with the platform's function names, handle type and
// error codes so that code written against the platform reads the same here.
//
// Semantics: key and value names compare case-insensitively (Unicode simple
// upper-case folding) but keep the case first given; paths separate levels
// with '\'; the default value of a key is the one with the empty (or null)
// name; strings are single-byte text, UTF-8 in this build.
//
// The database file is $KN_REGISTRY when set and not empty, else
// $XDG_DATA_HOME/knlumen/registry.db (~/.local/share/knlumen/registry.db);
// missing folders are created. It is opened on first use. Every change runs in
// its own transaction, and other processes may use the same file at the same
// time (write-ahead log, busy timeout of several seconds). A database that
// cannot be used makes every call fail with ERROR_REGISTRY_IO_FAILED;
// kn::registry_last_failure() then holds a text that names the path.
//
// The system-wide database: an installed system keeps its registrations in a
// database of the same format at $KN_SYSTEM_REGISTRY when set (set and empty:
// there is none), else at the path fixed when the build was configured
// (/var/lib/knlumen/registry.db by default). When that file exists it is read
// beneath the user's keys, as the platform merges the machine's classes with
// the user's: it is opened read-only (never created or written; it keeps a
// rollback journal so that readers need no write access beside it). A key
// exists when either database holds it; a value is the user's when the user's
// key has it, else the system's; subkeys and values enumerate as the union,
// each name once in the user's spelling (subkeys in order of their folded
// names, values: the user's in write order, then the system's the user lacks).
// All changes go to the user's database: setting a value or creating a subkey
// under a key that only the system holds first copies its path into the user's
// database. Deleting a key or value that only the system holds fails with
// ERROR_ACCESS_DENIED; deleting the user's copy lets the system's show through.
// A missing system file is no layer; one that cannot be read or is not a
// registry database makes every call fail as an unusable user database does,
// with a text that names its path. When the user's database is the system file
// there is one layer (that is how `knregsvr --system` writes it). The system
// file is looked for when the registry is opened (first use, reload).
//
// Handles are valid in the process that opened them and until
// kn::registry_reload() or kn::registry_use_database(); all functions are
// thread-safe. A process must not use the registry across fork() without exec.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/automation/hresult_error.h"

// Platform-shaped types of the registry (the basic ones come with the automation types).
using LSTATUS = LONG;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPSTR = char*;
using LPCSTR = const char*;
using REGSAM = DWORD;

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

// Only ever passed as null here; declared so that platform-shaped calls compile.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
// Filled with the key's last write time (100 ns units since 1601, two 32-bit
// halves, low first) when not null.
struct FILETIME;
using PFILETIME = FILETIME*;

// Predefined root keys; always open, closing them does nothing.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

// Result codes (the platform's numbers).
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights. Generic rights and MAXIMUM_ALLOWED are mapped to key rights;
// the WOW64 view flags are accepted and have no effect.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM STANDARD_RIGHTS_READ = 0x00020000;
inline constexpr REGSAM STANDARD_RIGHTS_WRITE = 0x00020000;
inline constexpr REGSAM STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
inline constexpr REGSAM GENERIC_ALL = 0x10000000;
inline constexpr REGSAM GENERIC_WRITE = 0x40000000;
inline constexpr REGSAM GENERIC_READ = 0x80000000;

// Options and dispositions of RegCreateKeyExA. A volatile key is kept like any
// other key (nothing here survives a restart differently).
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key. A null or empty subKey opens hKey itself again.
// *phkResult is null on failure. ERROR_FILE_NOT_FOUND when a level is missing,
// ERROR_BAD_PATHNAME for a path with a leading '\' or an empty level.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult) noexcept;

// Opens the key, creating every missing level (needs KEY_CREATE_SUB_KEY on
// hKey when something is created). lpClass and lpSecurityAttributes are
// ignored. *lpdwDisposition (when given) tells REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. *phkResult is null on failure.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition) noexcept;

// Reads a value (null or empty name: the default value). With lpData null,
// only *lpType and the size in *lpcbData are returned. When *lpcbData is too
// small the result is ERROR_MORE_DATA, *lpcbData holds the size needed and the
// buffer is left untouched. String values are always returned with their
// terminating zero(s), and their sizes include them.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) noexcept;

// Writes a value, replacing one of the same name (its case is kept from the
// first write). A string type without its terminating zero gets one added
// (REG_MULTI_SZ: the closing empty string). REG_DWORD needs exactly 4 bytes and
// REG_QWORD 8 (else ERROR_INVALID_PARAMETER).
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) noexcept;

// ERROR_FILE_NOT_FOUND when there is no such value.
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) noexcept;

// Subkeys in order of their folded names. *lpcchName: buffer size in chars in,
// the name's length without the zero out; ERROR_MORE_DATA (nothing copied) when
// the name does not fit; ERROR_NO_MORE_ITEMS past the last subkey.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) noexcept;

// Values in the order they were first written. Name and data buffers behave as
// in RegEnumKeyExA and RegQueryValueExA; when either does not fit the result
// is ERROR_MORE_DATA and *lpcbData holds the data size needed.
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) noexcept;

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise, and for a
// root key).
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) noexcept;

// Deletes the subkey with everything below it, in one transaction. With a null
// or empty subKey, deletes the subkeys and values of hKey but keeps hKey.
LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) noexcept;

// Closes a handle; ERROR_INVALID_HANDLE for one that is not open.
LONG RegCloseKey(HKEY hKey) noexcept;

namespace kn {

// Thrown by the C++ helpers (reg_key, categories, self-registration); what()
// is a complete sentence, naming the database path where the store is at fault.
// A failed registry operation: the registry's own result code and text, reported to automation
// callers as REGDB_E_READREGDB, or REGDB_E_WRITEREGDB for a change.
class registry_error : public hresult_error {
 public:
  registry_error(LONG code, std::string what, HRESULT hr = REGDB_E_READREGDB)
      : hresult_error(hr, std::move(what)), win32_code_(code) {}
  LONG win32_code() const noexcept { return win32_code_; }

 private:
  LONG win32_code_;
};

// The database file this process uses (resolving the environment if no
// database has been chosen yet). Does not open it.
std::string registry_database_path();

// The system-wide database file ($KN_SYSTEM_REGISTRY, else the configured
// path), made absolute; empty when KN_SYSTEM_REGISTRY is set and empty. Does
// not look at the file.
std::string registry_system_database_path();

// Closes the databases and forgets every open handle; the next call re-reads
// KN_REGISTRY / XDG_DATA_HOME / HOME and KN_SYSTEM_REGISTRY.
void registry_reload();

// Closes the databases and forgets every open handle; from now on the process
// uses the given file alone, with no system database beneath it (until
// registry_reload()).
void registry_use_database(const std::string& path);

// As registry_use_database(path), with `system` read beneath it (empty: none).
void registry_use_databases(const std::string& path, const std::string& system);

// Opens the database now; throws registry_error (ERROR_REGISTRY_IO_FAILED) with
// the reason when it cannot be used.
void registry_open();

// The text of the last failure of the store in this thread (empty if none):
// an unusable path, a file that is not a registry database, a busy timeout.
std::string registry_last_failure();

// Makes every registry call of this thread until commit() or destruction one
// transaction: all of it lands, or (on destruction without commit) none of it.
// Other threads of the process wait meanwhile; transactions nest.
class registry_transaction {
 public:
  registry_transaction();  // throws registry_error
  ~registry_transaction();
  registry_transaction(const registry_transaction&) = delete;
  registry_transaction& operator=(const registry_transaction&) = delete;
  void commit();  // throws registry_error; the transaction is over either way

 private:
  bool open_ = true;
};

// The platform's message for a result code, e.g. "The system cannot find the
// file specified." for ERROR_FILE_NOT_FOUND.
std::string registry_error_text(LONG code);

}  // namespace kn
