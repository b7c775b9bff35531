/*
 * Resolves where the user's registry database lives, opens it read-write on first use (creating
 * its folder, schema and identity marks), and opens the optional system database read-only beneath
 * it. Prepared statements are cached per layer and handed out as `statement` objects that report
 * errors against their database's path. SQLite failures become `failure` exceptions carrying
 * registry result codes. A single process-wide store holds all of this, and the public functions
 * below lock its mutex; `choose()` closes everything so the next use reopens from the new choice.
 */
#include "platform/registry/registry_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kn::registry_store {
namespace {
constexpr const char* kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                "HKEY_LOCAL_MACHINE"};

constexpr std::int32_t kApplicationId = 0x4B4E5247;  // "KNRG"
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 15000;

std::string in_quotes(const std::string& path) {
  return "'" + path + "'";
}

// Empty and ":memory:" are not files and pass through unchanged, as does any path whose conversion
// fails; "reg.db" in /home/u becomes "/home/u/reg.db".
std::string absolute(const std::string& p) {
  if (p.empty() || p == ":memory:") return p;
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs.string();
}

// Whether two database paths name one file (the user's registry may be the system's).
bool same_file(const std::string& a, const std::string& b) {
  // Each connection to ":memory:" gets its own database, so two of them never match.
  if (a == ":memory:" || b == ":memory:") return false;
  if (a == b) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  // When both files exist, equivalent() compares the files themselves, so links and different
  // spellings match; otherwise weakly_canonical() normalises the spelling of a path whose file may
  // not exist yet.
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec) && !ec;
  auto ca = fs::weakly_canonical(a, ec);
  if (ec) return false;
  auto cb = fs::weakly_canonical(b, ec);
  return !ec && ca == cb;
}

const char* kForeignFile = " is a database of another program, not a registry database.";
}  // namespace

// thread_local, so each thread sees only its own failure text.
thread_local std::string t_last_failure;

// Masks extended result codes, which open() turns on, down to the primary code:
// SQLITE_BUSY_SNAPSHOT & 0xFF is SQLITE_BUSY, which reports "stayed locked". The connection's
// message is used when there is a connection, else the generic text for the code. Out of memory
// becomes std::bad_alloc rather than a registry code.
[[noreturn]] void fail_sqlite(sqlite3* db, int rc, const std::string& path) {
  int primary = rc & 0xFF;
  std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  std::string where = "The registry database " + in_quotes(path);
  switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw failure{ERROR_REGISTRY_IO_FAILED,
                    where + " stayed locked by another user for too long (" + detail + ")."};
    case SQLITE_NOTADB:
      throw failure{ERROR_REGISTRY_CORRUPT, where + " is not a database (" + detail + ")."};
    case SQLITE_CORRUPT:
      throw failure{ERROR_REGISTRY_CORRUPT, where + " is damaged (" + detail + ")."};
    case SQLITE_NOMEM:
      throw std::bad_alloc();
    case SQLITE_READONLY:
      throw failure{ERROR_REGISTRY_IO_FAILED, where + " cannot be written (" + detail + ")."};
    default:
      throw failure{ERROR_REGISTRY_IO_FAILED, where + " cannot be used (" + detail + ")."};
  }
}

// Any result other than SQLITE_OK fails, naming the path of the database this statement belongs
// to.
void statement::check(int rc) const {
  if (rc != SQLITE_OK) fail_sqlite(db_, rc, *path_);
}

// Opens lazily; after a failed open db_ stays null, so the next call tries again.
sqlite3* store::db() {
  if (!db_) open();
  return db_;
}

// Calls db() first even for a system query, because the system layer is only opened as part of
// opening the user's database. Statements are prepared once as persistent and kept in the layer's
// cache; the returned statement uses the cached handle and points at the layer's path.
statement store::prepare(layer l, const char* sql) {
  sqlite3* h = db();
  bool system = l == layer::system;
  if (system) h = system_db_;
  if (!h) throw failure{ERROR_REGISTRY_IO_FAILED, "The registry has no system database."};
  auto& cache = system ? system_cache_ : cache_;
  const std::string& p = system ? system_path_ : path_;
  auto it = cache.find(sql);
  if (it == cache.end()) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(h, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) fail_sqlite(h, rc, p);
    it = cache.emplace(sql, s).first;
  }
  return statement(h, it->second, &p);
}

// Always runs on the user's database.
void store::exec(const char* sql) {
  sqlite3* h = db();
  int rc = sqlite3_exec(h, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail_sqlite(h, rc, path_);
}

// Cached statements are finalised before their connections close, and the handle table is cleared,
// so no handle outlives the connection it names.
void store::close() {
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  cache_.clear();
  for (auto& [sql, s] : system_cache_) sqlite3_finalize(s);
  system_cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  if (system_db_) sqlite3_close_v2(system_db_);
  system_db_ = nullptr;
  handles.clear();
  user_levels.clear();
}

// If resolve_path() throws, path_chosen_ stays false and the next call resolves again.
const std::string& store::path() {
  if (!path_chosen_) {
    path_ = resolve_path();
    path_chosen_ = true;
  }
  return path_;
}

// A given path is fixed; nullopt means it is resolved from the environment on next use. For
// system, nullopt means the configured path, while an empty string means none: absolute("") stays
// empty and open() then skips open_system().
void store::choose(std::optional<std::string> path, std::optional<std::string> system) {
  close();
  path_chosen_ = path.has_value();
  path_ = path.value_or(std::string());
  system_choice_ = std::move(system);
}

std::string store::resolve_path() {
  // Order: a non-empty KN_REGISTRY, else an absolute XDG_DATA_HOME (a relative one is ignored),
  // else HOME, else the passwd entry. With only HOME=/home/u the result is
  // /home/u/.local/share/knlumen/registry.db.
  if (const char* env = std::getenv("KN_REGISTRY"); env && *env) return absolute(env);
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
      home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
      home = pw->pw_dir;
    }
    if (home.empty())
      throw failure{ERROR_REGISTRY_IO_FAILED,
                    "The registry database has no place: neither KN_REGISTRY, XDG_DATA_HOME "
                    "nor a home folder is set."};
    base = home + "/.local/share";
  }
  return base + "/knlumen/registry.db";
}

void store::open() {
  const std::string& p = path();
  // A ":memory:" database has no folder to prepare.
  if (p != ":memory:") prepare_folder(p);
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string detail = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    // Closes the connection SQLite may allocate even when opening fails.
    sqlite3_close_v2(h);
    throw failure{ERROR_REGISTRY_IO_FAILED,
                  "The registry database " + in_quotes(p) + " cannot be opened (" + detail + ")."};
  }
  db_ = h;
  // Any failure from here on goes through close(), leaving db_ null so a later call starts over.
  try {
    sqlite3_extended_result_codes(h, 1);
    sqlite3_busy_timeout(h, kBusyTimeoutMs);
    // The file may come from anywhere: no schema tricks, no writes that
    // could damage it beyond repair.
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // SQLite can open a file read-only despite SQLITE_OPEN_READWRITE when write permission is
    // missing; that is rejected because every change goes to this database.
    if (sqlite3_db_readonly(h, "main") == 1)
      throw failure{ERROR_REGISTRY_IO_FAILED,
                    "The registry database " + in_quotes(p) + " cannot be written."};
    // The system's file itself, however it was chosen, keeps its journal mode for its readers.
    std::string configured = kn::registry_system_database_path();
    std::string system = system_choice_ ? absolute(*system_choice_) : configured;
    // When the user's file is the system file there is one layer. The rollback journal is kept
    // both then and when the file is the configured system path, even if another system file was
    // chosen.
    bool is_system = !system.empty() && same_file(p, system);
    initialise(is_system || (!configured.empty() && same_file(p, configured)));
    if (!is_system && !system.empty()) open_system(system);
  } catch (...) {
    close();
    throw;
  }
}

void store::open_system(const std::string& p) {
  std::error_code ec;
  // A path that does not exist (checked without error) adds no layer; if the check itself errors,
  // the code falls through and the open reports the problem.
  if (!std::filesystem::exists(p, ec) && !ec) return;  // nothing installed system-wide
  // Set before any check so failure texts and statements name this file.
  system_path_ = p;
  if (std::filesystem::is_directory(p, ec))
    throw failure{ERROR_REGISTRY_IO_FAILED,
                  "The system registry database " + in_quotes(p) + " is a directory, not a file."};
  sqlite3* h = nullptr;
  // Read-only: a reader never creates, writes or changes the journal mode of the file.
  int rc = sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    std::string detail = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close_v2(h);
    throw failure{ERROR_REGISTRY_IO_FAILED, "The system registry database " + in_quotes(p) +
                                                " cannot be opened (" + detail + ")."};
  }
  system_db_ = h;
  sqlite3_extended_result_codes(h, 1);
  sqlite3_busy_timeout(h, kBusyTimeoutMs);
  sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // An empty file is no registry either; nothing may be written to make it one.
  if (pragma_integer("PRAGMA application_id", layer::system) == 0)
    throw failure{ERROR_REGISTRY_CORRUPT,
                  "The system registry database " + in_quotes(p) + " is not a registry database."};
  // Compares the application id and the format version with this program's.
  check_identity(layer::system);
}

// A bare relative name such as "reg.db" has an empty parent and needs no folder.
void store::prepare_folder(const std::string& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path file(p);
  if (fs::is_directory(file, ec))
    throw failure{ERROR_REGISTRY_IO_FAILED,
                  "The registry database " + in_quotes(p) + " is a directory, not a file."};
  fs::path folder = file.parent_path();
  if (folder.empty() || fs::is_directory(folder, ec)) return;
  fs::create_directories(folder, ec);
  if (ec)
    throw failure{ERROR_REGISTRY_IO_FAILED, "The folder " + in_quotes(folder.string()) +
                                                " for the registry database " + in_quotes(p) +
                                                " cannot be created (" + ec.message() + ")."};
}

std::int64_t store::pragma_integer(const char* sql, layer l) {
  statement s = prepare(l, sql);
  // A query with no row reads as 0, the same as an unset id.
  return s.step() ? s.integer(0) : 0;
}

void store::check_identity(layer l) {
  const std::string& p = l == layer::system ? system_path_ : path_;
  if (pragma_integer("PRAGMA application_id", l) != kApplicationId)
    throw failure{ERROR_REGISTRY_CORRUPT, "The file " + in_quotes(p) + kForeignFile};
  if (pragma_integer("PRAGMA user_version", l) != kSchemaVersion)
    throw failure{ERROR_REGISTRY_CORRUPT, "The registry database " + in_quotes(p) +
                                              " has a format this program does not know."};
}

void store::initialise(bool rollback_journal) {
  // Reading the header first tells a foreign file apart before anything
  // is written to it.
  if (pragma_integer("PRAGMA application_id") == 0) {
    exec("BEGIN IMMEDIATE");
    try {
      if (pragma_integer("PRAGMA application_id") == 0) {
        // A file with tables but no id belongs to something else and is left untouched.
        if (pragma_integer("SELECT count(*) FROM sqlite_master") != 0)
          throw failure{ERROR_REGISTRY_CORRUPT, "The file " + in_quotes(path_) + kForeignFile};
        create_schema();
      }
      exec("COMMIT");
    } catch (...) {
      // Undoes a partly created schema.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  check_identity(layer::user);
  // The log mode is kept in the file; an in-memory database stays as it is. The system database
  // keeps a rollback journal: a reader of a write-ahead log must be able to write beside the file,
  // which users of a system folder cannot.
  exec(rollback_journal ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL");
  exec(rollback_journal ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
}

void store::create_schema() {
  // fold holds the folded name, so UNIQUE(parent, fold) keeps names unique case-insensitively
  // while name keeps the first spelling.
  exec(
      "CREATE TABLE kn_keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent INTEGER NOT NULL,"
      " name TEXT NOT NULL,"
      " fold TEXT NOT NULL,"
      " mtime INTEGER NOT NULL DEFAULT 0,"
      " UNIQUE(parent, fold));"
      "CREATE TABLE kn_values("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " key INTEGER NOT NULL,"
      " name TEXT NOT NULL,"
      " fold TEXT NOT NULL,"
      " type INTEGER NOT NULL,"
      " data BLOB NOT NULL,"
      " UNIQUE(key, fold));");
  // Roots get ids 1 to kRootCount under parent 0, with name and fold both bound to ?2, so
  // HKEY_CURRENT_USER becomes id 2.
  for (std::int64_t i = 0; i < kRootCount; ++i)
    prepare("INSERT INTO kn_keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?2)")
        .bind(1, i + 1)
        .bind(2, std::string_view(kRootNames[i]))
        .run();
  // The identity marks are written last, inside the caller's transaction, so a file is marked only
  // once its tables exist.
  exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
  exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
}

store& the_store() {
  // Never destroyed: handles may be closed from other static destructors.
  static store* s = [] {
    auto* created = new store;
    // At exit, closes the databases under the mutex while keeping the store object alive.
    std::atexit([] {
      store& st = the_store();
      std::lock_guard lock(st.mutex);
      st.close();
    });
    return created;
  }();
  return *s;
}

}  // namespace kn::registry_store

namespace kn {
using namespace registry_store;

// A failure to resolve the path becomes a registry_error with the default read HRESULT.
std::string registry_database_path() {
  store& s = the_store();
  std::lock_guard lock(s.mutex);
  try {
    return s.path();
  } catch (const failure& f) {
    throw registry_error(f.code, f.text);
  }
}

std::string registry_system_database_path() {
  // Set but empty means no system database; when unset, the build's default is returned as it is,
  // without being made absolute.
  if (const char* env = std::getenv("KN_SYSTEM_REGISTRY")) return *env ? absolute(env) : "";
  return KN_SYSTEM_REGISTRY_DEFAULT;
}

void registry_reload() {
  store& s = the_store();
  std::lock_guard lock(s.mutex);
  s.choose(std::nullopt, std::nullopt);
}

void registry_use_database(const std::string& path) {
  store& s = the_store();
  std::lock_guard lock(s.mutex);
  s.choose(path, std::string());
}

void registry_use_databases(const std::string& path, const std::string& system) {
  store& s = the_store();
  std::lock_guard lock(s.mutex);
  s.choose(path, system);
}

std::string registry_last_failure() {
  return t_last_failure;
}

}  // namespace kn
