// The registry's SQLite store: the user's database file and its schema, the system-wide database
// read beneath it, prepared statements, the open handles and the lock that guards them; and the
// failure that the store and the key operations throw inside and turn into a result code in one
// place (guarded). Not a public header.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry/registry.h"

namespace kn::registry_store {

// Root keys live in the database under fixed ids, in the order of their
// handle numbers.
inline constexpr std::uintptr_t kFirstRootHandle = 0x80000000u;
inline constexpr std::int64_t kRootCount = 3;

// The text of the last failure of this thread (kn::registry_last_failure).
extern thread_local std::string t_last_failure;

// Thrown inside the store and turned into a result code at the boundary.
struct failure {
  LONG code;
  std::string text;
};

[[noreturn]] inline void fail(LONG code) {
  throw failure{code, {}};
}

class statement {
 public:
  statement(sqlite3* db, sqlite3_stmt* s, const std::string* path) : db_(db), s_(s), path_(path) {}
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  ~statement() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }

  statement& bind(int i, std::int64_t v) {
    check(sqlite3_bind_int64(s_, i, v));
    return *this;
  }
  statement& bind(int i, std::string_view v) {
    // A null pointer would bind SQL NULL, not the empty name.
    check(sqlite3_bind_text64(s_, i, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
    return *this;
  }
  statement& bind_blob(int i, const std::vector<BYTE>& v) {
    // An empty vector's data() may be null, which SQLite would store as NULL.
    static const BYTE empty = 0;
    check(sqlite3_bind_blob64(s_, i, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT));
    return *this;
  }

  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    check(rc);
    return false;
  }
  void run() {
    while (step()) {
    }
  }

  std::int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
  std::string text(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
  }
  std::vector<BYTE> blob(int col) const {
    auto p = static_cast<const BYTE*>(sqlite3_column_blob(s_, col));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(s_, col));
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
  }

  void check(int rc) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* s_;
  const std::string* path_;
};

// Turns an SQLite result into a failure with a text that names the file.
[[noreturn]] void fail_sqlite(sqlite3* db, int rc, const std::string& path);

// The two layers: the user's database (read-write) and the system's (read-only, beneath it).
enum class layer { user, system };

// A key by its path from a root and its ids in each layer (0: not in that layer, as far as was
// last seen). A key that neither layer holds any more stays dead even if its path comes back.
struct handle_entry {
  std::int64_t root;
  std::vector<std::string> levels;
  std::int64_t user;
  std::int64_t system;
  REGSAM access;
  bool dead = false;
};

// The database of the process, opened on first use, with its cached statements and handles.
class store {
 public:
  std::recursive_mutex mutex;

  sqlite3* db();
  statement prepare(const char* sql) { return prepare(layer::user, sql); }
  statement prepare(layer l, const char* sql);
  void exec(const char* sql);
  void close();
  const std::string& path();
  // Nothing chosen: both from the environment. A chosen user path with no system choice: the
  // environment's system database. An empty system choice: no system layer.
  void choose(std::optional<std::string> path, std::optional<std::string> system);
  // Whether the system database is read beneath the user's (opens the store).
  bool has_system() {
    db();
    return system_db_ != nullptr;
  }

  // Handles other than the roots: number -> key.
  std::unordered_map<std::uintptr_t, handle_entry> handles;
  // Open levels of registry_transaction: true for the one that began with BEGIN.
  std::vector<bool> user_levels;
  std::uintptr_t next_handle = 0x100;

 private:
  static std::string resolve_path();
  void open();
  void open_system(const std::string& p);
  static void prepare_folder(const std::string& p);
  std::int64_t pragma_integer(const char* sql, layer l = layer::user);
  void check_identity(layer l);
  void initialise(bool rollback_journal);
  void create_schema();

  sqlite3* db_ = nullptr;
  sqlite3* system_db_ = nullptr;
  std::string path_;
  bool path_chosen_ = false;
  std::optional<std::string> system_choice_;
  std::string system_path_;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;
  std::unordered_map<const char*, sqlite3_stmt*> system_cache_;
};

// The one store of the process.
store& the_store();

// Runs a body under the store's lock and turns failures into result codes.
template <class F>
LONG guarded(F&& body) noexcept {
  store& s = the_store();
  std::lock_guard lock(s.mutex);
  try {
    return body(s);
  } catch (const failure& f) {
    if (!f.text.empty()) t_last_failure = f.text;
    return f.code;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (const std::exception& e) {
    t_last_failure = std::string("The registry failed: ") + e.what();
    return ERROR_REGISTRY_IO_FAILED;
  } catch (...) {
    t_last_failure = "The registry failed unexpectedly.";
    return ERROR_REGISTRY_IO_FAILED;
  }
}

// One change: a transaction of its own, or a savepoint inside one already open.
class write_scope {
 public:
  explicit write_scope(store& s) : s_(s), db_(s.db()) {
    nested_ = sqlite3_get_autocommit(db_) == 0;
    s_.exec(nested_ ? "SAVEPOINT kn_change" : "BEGIN IMMEDIATE");
  }
  write_scope(const write_scope&) = delete;
  write_scope& operator=(const write_scope&) = delete;
  ~write_scope() {
    if (done_) return;
    if (nested_)
      sqlite3_exec(db_, "ROLLBACK TO kn_change; RELEASE kn_change", nullptr, nullptr, nullptr);
    else
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    s_.exec(nested_ ? "RELEASE kn_change" : "COMMIT");
    done_ = true;
  }

 private:
  store& s_;
  sqlite3* db_;
  bool nested_ = false;
  bool done_ = false;
};

}  // namespace kn::registry_store
