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
}  // namespace

thread_local std::string t_last_failure;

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

void statement::check(int rc) const {
  if (rc != SQLITE_OK) fail_sqlite(db_, rc, *path_);
}

sqlite3* store::db() {
  if (!db_) open();
  return db_;
}

statement store::prepare(const char* sql) {
  sqlite3* h = db();
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(h, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) fail_sqlite(h, rc, path_);
    it = cache_.emplace(sql, s).first;
  }
  return statement(h, it->second, &path_);
}

void store::exec(const char* sql) {
  sqlite3* h = db();
  int rc = sqlite3_exec(h, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail_sqlite(h, rc, path_);
}

void store::close() {
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  handles.clear();
  user_levels.clear();
}

const std::string& store::path() {
  if (!path_chosen_) {
    path_ = resolve_path();
    path_chosen_ = true;
  }
  return path_;
}

void store::choose(std::optional<std::string> path) {
  close();
  path_chosen_ = path.has_value();
  path_ = path.value_or(std::string());
}

std::string store::resolve_path() {
  if (const char* env = std::getenv("KN_REGISTRY"); env && *env) {
    std::string p = env;
    if (p == ":memory:") return p;
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return ec ? p : abs.string();
  }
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
  if (p != ":memory:") prepare_folder(p);
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string detail = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close_v2(h);
    throw failure{ERROR_REGISTRY_IO_FAILED,
                  "The registry database " + in_quotes(p) + " cannot be opened (" + detail + ")."};
  }
  db_ = h;
  try {
    sqlite3_extended_result_codes(h, 1);
    sqlite3_busy_timeout(h, kBusyTimeoutMs);
    // The file may come from anywhere: no schema tricks, no writes that
    // could damage it beyond repair.
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (sqlite3_db_readonly(h, "main") == 1)
      throw failure{ERROR_REGISTRY_IO_FAILED,
                    "The registry database " + in_quotes(p) + " cannot be written."};
    initialise();
  } catch (...) {
    close();
    throw;
  }
}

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

std::int64_t store::pragma_integer(const char* sql) {
  statement s = prepare(sql);
  return s.step() ? s.integer(0) : 0;
}

void store::initialise() {
  // Reading the header first tells a foreign file apart before anything
  // is written to it.
  std::int64_t app = pragma_integer("PRAGMA application_id");
  if (app == 0) {
    exec("BEGIN IMMEDIATE");
    try {
      app = pragma_integer("PRAGMA application_id");
      if (app == 0) {
        if (pragma_integer("SELECT count(*) FROM sqlite_master") != 0)
          throw failure{ERROR_REGISTRY_CORRUPT, "The file " + in_quotes(path_) +
                                                    " is a database of another program, not a "
                                                    "registry database."};
        create_schema();
        app = kApplicationId;
      }
      exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  if (app != kApplicationId)
    throw failure{ERROR_REGISTRY_CORRUPT, "The file " + in_quotes(path_) +
                                              " is a database of another program, not a "
                                              "registry database."};
  if (pragma_integer("PRAGMA user_version") != kSchemaVersion)
    throw failure{ERROR_REGISTRY_CORRUPT, "The registry database " + in_quotes(path_) +
                                              " has a format this program does not know."};
  // The log mode is kept in the file; an in-memory database stays as it is.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
}

void store::create_schema() {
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
  for (std::int64_t i = 0; i < kRootCount; ++i)
    prepare("INSERT INTO kn_keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?2)")
        .bind(1, i + 1)
        .bind(2, std::string_view(kRootNames[i]))
        .run();
  exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
  exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
}

store& the_store() {
  // Never destroyed: handles may be closed from other static destructors.
  static store* s = [] {
    auto* created = new store;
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

std::string registry_database_path() {
  store& s = the_store();
  std::lock_guard lock(s.mutex);
  try {
    return s.path();
  } catch (const failure& f) {
    throw registry_error(f.code, f.text);
  }
}

void registry_reload() {
  store& s = the_store();
  std::lock_guard lock(s.mutex);
  s.choose(std::nullopt);
}

void registry_use_database(const std::string& path) {
  store& s = the_store();
  std::lock_guard lock(s.mutex);
  s.choose(path);
}

std::string registry_last_failure() {
  return t_last_failure;
}

}  // namespace kn
