/*
 * Implements the registry over a SQLite store with two layers: the user's database and an optional
 * system database, each holding keys in kn_keys (parent, name, folded name, write time) and values
 * in kn_values. Handles are numbers mapped in the store to handle_entry records holding a root, a
 * path and a key id per layer; predefined root handles occupy a fixed range and map straight to
 * key ids. Every operation runs inside guarded with the store, turns its handle into a located
 * through resolve, checks the handle's rights and then works on the layers. Reads merge both
 * layers with the user's taking precedence, while writes go only to the user's database, copying a
 * path the system holds when needed. The platform-named functions adapt caller buffers, sizes and
 * null pointers onto these operations, and begin_transaction keeps the store's mutex locked until
 * end_transaction.
 */
#include "platform/automation/utf8.h"
#include "platform/registry/registry.h"

#include <locale.h>
#include <wctype.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/registry/registry_core.h"
#include "platform/registry/registry_store.h"

namespace {
using namespace kn::registry_store;

// Checked only by delete_tree, when the handle's own contents are cleared.
constexpr REGSAM kDeleteRight = 0x00010000;
constexpr REGSAM kAllKeyRights = KEY_ALL_ACCESS;
// The platform's limits; callers size their enumeration buffers by them.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// ---- case folding ---------------------------------------------------------

// Names compare by their upper-case form, as the platform does. Bytes that
// are not valid UTF-8 are kept as they are.
std::string fold(std::string_view s) {
  // Made once; if the locale cannot be made, newlocale gives a null locale and code points above
  // ASCII are kept unchanged.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // ASCII is folded by hand, so "Software" and "SOFTWARE" compare equal even without the
      // locale.
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t cp = 0;
    // A length of 0 is taken as an invalid sequence: that one byte is copied as it is and the scan
    // moves on by one.
    std::size_t n = kn::utf8::sequence(s.substr(i), &cp);
    if (n == 0) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t up = cp;
    if (utf8 != locale_t{}) {
      wint_t u = towupper_l(static_cast<wint_t>(cp), utf8);
      // A mapping outside the Unicode range or into the surrogate block could not be encoded back,
      // so the original code point is kept.
      if (u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF)) up = static_cast<char32_t>(u);
    }
    kn::utf8::append(out, up);
    i += n;
  }
  return out;
}

// ---- paths ----------------------------------------------------------------

// Splits "A\B\C" into levels. A trailing '\' is allowed; a leading one or an
// empty level is not. Throws ERROR_INVALID_PARAMETER for an over-long level.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> levels;
  // An empty path means the key itself: no levels.
  if (path.empty()) return levels;
  if (path.front() == '\\') fail(ERROR_BAD_PATHNAME);
  // Only one trailing separator is dropped: "A\" gives the single level "A", while "A\\" still
  // ends in an empty level and fails.
  if (path.back() == '\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    // For the last level npos as the length takes the rest of the path.
    std::string_view level = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (level.empty()) fail(ERROR_BAD_PATHNAME);
    if (level.size() > kMaxKeyNameLength) fail(ERROR_INVALID_PARAMETER);
    if (level.find('\0') != std::string_view::npos) fail(ERROR_INVALID_PARAMETER);
    levels.push_back(level);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return levels;
}

void check_value_name(std::string_view name) {
  if (name.size() > kMaxValueNameLength || name.find('\0') != std::string_view::npos)
    fail(ERROR_INVALID_PARAMETER);
}

// 100 ns units since 1601-01-01, as the platform keeps key write times.
std::int64_t now_filetime() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Dividing the nanoseconds by 100 gives the platform's ticks before the constant offset is
  // added.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100 +
         116444736000000000LL;
}

REGSAM map_access(REGSAM sam) {
  // Key and standard rights pass through; generic and maximum requests widen to the matching key
  // rights. GENERIC_READ alone maps to KEY_READ, so a handle opened that way fails
  // require(KEY_SET_VALUE).
  REGSAM rights = sam & (kAllKeyRights | STANDARD_RIGHTS_REQUIRED);
  if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) rights |= kAllKeyRights;
  if (sam & GENERIC_READ) rights |= KEY_READ;
  if (sam & GENERIC_WRITE) rights |= KEY_WRITE;
  return rights;
}

std::string_view view(LPCSTR s) {
  // A null platform string is treated as empty, which split_path reads as the key itself and the
  // value functions as the default value.
  return s ? std::string_view(s) : std::string_view();
}
// ---- key and value primitives ---------------------------------------------

bool key_exists(store& s, layer l, std::int64_t id) {
  return s.prepare(l, "SELECT 1 FROM kn_keys WHERE id = ?1").bind(1, id).step();
}

struct child_key {
  std::int64_t id;
  std::string name;
};

std::optional<child_key> child(store& s, layer l, std::int64_t parent, std::string_view name) {
  // The match is on the folded name, so lookup ignores case, while the stored name keeps the
  // spelling it was created with.
  statement q = s.prepare(l, "SELECT id, name FROM kn_keys WHERE parent = ?1 AND fold = ?2");
  q.bind(1, parent).bind(2, fold(name));
  if (!q.step()) return std::nullopt;
  return child_key{q.integer(0), q.text(1)};
}

// The id of the key at `levels` below `start` in one layer; 0 when a level is missing there (or
// start is 0: the layer does not hold the key to start from).
template <class Levels>
std::int64_t walk(store& s, layer l, std::int64_t start, const Levels& levels) {
  std::int64_t id = start;
  for (const auto& level : levels) {
    // A missing level ends the walk. With no levels the start id is returned as it is, even 0.
    if (id == 0) return 0;
    auto next = child(s, l, id, level);
    id = next ? next->id : 0;
  }
  return id;
}

// A handle resolved: the key's path and its ids in each layer (0: not there).
struct located {
  std::int64_t root;
  const std::vector<std::string>* levels;
  std::int64_t user;
  std::int64_t system;
  REGSAM access;
  handle_entry* entry;  // null for a root handle
};

// The key a handle stands for. Ids are looked up again by path when the layer's key went away or
// was not there, so that a copy made through another handle (or a system-wide install) shows.
located resolve(store& s, HKEY h) {
  // Static, so a root handle's located can point its levels at a vector that outlives the call.
  static const std::vector<std::string> no_levels;
  auto n = reinterpret_cast<std::uintptr_t>(h);
  // Root handles are kRootCount consecutive numbers from kFirstRootHandle, and map to key ids from
  // 1 in both layers: kFirstRootHandle itself is key 1. The system id counts only while a system
  // database is open.
  if (n >= kFirstRootHandle && n < kFirstRootHandle + kRootCount) {
    auto id = static_cast<std::int64_t>(n - kFirstRootHandle + 1);
    return {id, &no_levels, id, s.has_system() ? id : 0, kAllKeyRights, nullptr};
  }
  auto it = s.handles.find(n);
  if (it == s.handles.end()) fail(ERROR_INVALID_HANDLE);
  handle_entry& e = it->second;
  // A handle once found dead stays dead, even if a key is later made again at its path.
  if (e.dead) fail(ERROR_KEY_DELETED);
  // Each layer's id is checked again, because another handle may have deleted the row; a missing
  // system id is looked up again by path.
  bool user_there = e.user != 0 && key_exists(s, layer::user, e.user);
  if (s.has_system()) {
    if (e.system == 0 || !key_exists(s, layer::system, e.system))
      e.system = walk(s, layer::system, e.root, e.levels);
    // A key gone from the user's database lives on while the system holds it.
    if (!user_there && e.system != 0) {
      e.user = walk(s, layer::user, e.root, e.levels);
      user_there = e.user != 0;
    }
  }
  // A stale user id is cleared so later calls skip the user's layer.
  if (!user_there) e.user = 0;
  if (e.user == 0 && e.system == 0) {
    // Neither layer holds the key any longer, so the handle is marked and every later call through
    // it fails at once.
    e.dead = true;
    fail(ERROR_KEY_DELETED);
  }
  // The entry is returned so writers can store the user id they create in it.
  return {e.root, &e.levels, e.user, e.system, e.access, &e};
}

void touch(store& s, std::int64_t id) {
  s.prepare("UPDATE kn_keys SET mtime = ?2 WHERE id = ?1")
      .bind(1, id)
      .bind(2, now_filetime())
      .run();
}

// A handle on the key at `levels` below a root: the root handle itself for a root reached from
// it, as the platform gives back the predefined handle.
HKEY handle_for(store& s, HKEY origin, std::int64_t root, std::vector<std::string> levels,
                std::int64_t user, std::int64_t system, REGSAM access) {
  auto o = reinterpret_cast<std::uintptr_t>(origin);
  // A root reached with an empty path gives back the predefined handle itself, which RegCloseKey
  // ignores; any other open gets a fresh number.
  if (levels.empty() && o >= kFirstRootHandle && o < kFirstRootHandle + kRootCount) return origin;
  std::uintptr_t n = s.next_handle;
  // Numbers step by 4, and every open gets its own entry, even for a key already open, so each
  // handle needs its own close.
  s.next_handle += 4;
  s.handles.emplace(n, handle_entry{root, std::move(levels), user, system, access});
  return reinterpret_cast<HKEY>(n);
}

// The handle's path followed by `below`.
std::vector<std::string> extend(const located& k, const std::vector<std::string_view>& below) {
  std::vector<std::string> levels = *k.levels;
  levels.insert(levels.end(), below.begin(), below.end());
  return levels;
}

void require(const located& k, REGSAM rights) {
  // Every bit asked for must be present in the handle's access, or the call fails with
  // ERROR_ACCESS_DENIED.
  if ((k.access & rights) != rights) fail(ERROR_ACCESS_DENIED);
}

// The user's key at `levels` below `start` (a key of the user's database), made with every
// missing level; `system_start` is the same key in the system's database (0: not there), whose
// spelling a copied level keeps. `created` tells whether a level was added.
template <class Levels>
std::int64_t make_user_path(store& s, std::int64_t start, std::int64_t system_start,
                            const Levels& levels, bool* created = nullptr) {
  std::int64_t id = start;
  std::int64_t sys = system_start;
  bool inserted = false;
  for (const auto& level : levels) {
    std::string_view name = level;
    std::optional<child_key> theirs;
    // The system's path is followed in step, so a copied level takes the system's spelling: a
    // level asked for as "software" is stored as "Software" when the system holds it so.
    if (sys != 0) {
      theirs = child(s, layer::system, sys, level);
      sys = theirs ? theirs->id : 0;
      if (theirs) name = theirs->name;
    }
    // Levels the user already has are reused without change.
    if (auto next = child(s, layer::user, id, level)) {
      id = next->id;
      continue;
    }
    s.prepare("INSERT INTO kn_keys(parent, name, fold, mtime) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, id)
        .bind(2, name)
        .bind(3, fold(name))
        .bind(4, now_filetime())
        .run();
    // Only the existing key that gains the first new child has its write time bumped; every new
    // level gets its time when inserted.
    if (!inserted) touch(s, id);
    // The new row's id becomes the parent of the next level, so this must read the connection the
    // insert ran on.
    id = sqlite3_last_insert_rowid(s.db());
    inserted = true;
  }
  if (created) *created = inserted;
  return id;
}

// The user's copy of a key, made (with its path) when only the system holds it.
std::int64_t user_copy(store& s, const located& k) {
  if (k.user != 0) return k.user;
  // With no user key the copy starts at the root, whose id is the same in both layers, and follows
  // the handle's whole path.
  return make_user_path(s, k.root, k.root, *k.levels);
}

struct stored_value {
  std::string name;
  DWORD type;
  std::vector<BYTE> data;
};

std::optional<stored_value> find_value(store& s, layer l, std::int64_t key, std::string_view name) {
  statement q = s.prepare(l, "SELECT name, type, data FROM kn_values WHERE key = ?1 AND fold = ?2");
  q.bind(1, key).bind(2, fold(name));
  if (!q.step()) return std::nullopt;
  return stored_value{q.text(0), static_cast<DWORD>(q.integer(1)), q.blob(2)};
}

// A value of the key: the user's when the user's key has it, else the system's.
std::optional<stored_value> find_value(store& s, const located& k, std::string_view name) {
  std::optional<stored_value> v;
  if (k.user != 0) v = find_value(s, layer::user, k.user, name);
  // The user's value wins; the system is asked only when the user's key lacks the name.
  if (!v && k.system != 0) v = find_value(s, layer::system, k.system, name);
  return v;
}

struct listed_key {
  std::string name;
  std::string fold;
  std::int64_t mtime;
};

std::vector<listed_key> list_subkeys(store& s, layer l, std::int64_t id) {
  std::vector<listed_key> out;
  if (id == 0) return out;
  statement q =
      s.prepare(l, "SELECT name, fold, mtime FROM kn_keys WHERE parent = ?1 ORDER BY fold");
  q.bind(1, id);
  while (q.step()) out.push_back({q.text(0), q.text(1), q.integer(2)});
  return out;
}

// The subkeys of both layers in order of their folded names, each once as the user spells it.
std::vector<listed_key> merged_subkeys(store& s, const located& k) {
  std::vector<listed_key> mine = list_subkeys(s, layer::user, k.user);
  if (k.system == 0) return mine;
  std::vector<listed_key> theirs = list_subkeys(s, layer::system, k.system);
  std::vector<listed_key> out;
  out.reserve(mine.size() + theirs.size());
  auto a = mine.begin(), b = theirs.begin();
  while (a != mine.end() || b != theirs.end()) {
    // Both lists are sorted by fold. On a tie the user's entry is taken and the system's skipped,
    // so a key both layers hold is listed once. User [A, C] and system [B, C] give A, B, C, with C
    // in the user's spelling and write time.
    if (b == theirs.end() || (a != mine.end() && a->fold <= b->fold)) {
      if (b != theirs.end() && a->fold == b->fold) ++b;
      out.push_back(std::move(*a++));
    } else {
      out.push_back(std::move(*b++));
    }
  }
  return out;
}

// The value names of both layers: the user's in write order, then those of the system's the user
// does not have, in theirs.
std::vector<std::string> merged_value_names(store& s, const located& k) {
  std::vector<std::string> out;
  // Names are kept apart by their folded form, so a system value whose name the user holds in any
  // case is left out.
  std::unordered_set<std::string> folds;
  for (layer l : {layer::user, layer::system}) {
    std::int64_t id = l == layer::user ? k.user : k.system;
    if (id == 0) continue;
    // ORDER BY id lists values in the order they were first written; an overwrite through ON
    // CONFLICT keeps the row and so its place.
    statement q = s.prepare(l, "SELECT name, fold FROM kn_values WHERE key = ?1 ORDER BY id");
    q.bind(1, id);
    while (q.step())
      if (folds.insert(q.text(1)).second) out.push_back(q.text(0));
  }
  return out;
}

std::vector<BYTE> normalise(DWORD type, const BYTE* data, std::size_t size) {
  std::vector<BYTE> d(data, data + size);
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // A string lacking its zero gains one: the 2 bytes "ab" are stored as 3.
    if (d.empty() || d.back() != 0) d.push_back(0);
  } else if (type == REG_MULTI_SZ) {
    // A lone zero is the empty list; otherwise the list ends in two zeros.
    if (d.empty()) {
      d.push_back(0);
    } else if (d.back() != 0) {
      d.push_back(0);
      d.push_back(0);
    } else if (d.size() >= 2 && d[d.size() - 2] != 0) {
      d.push_back(0);
    }
  }
  return d;
}

// Copies a name into a caller buffer of *capacity chars (zero included).
LONG copy_name(const std::string& name, LPSTR buffer, LPDWORD capacity) {
  if (!buffer || !capacity) return ERROR_INVALID_PARAMETER;
  // The capacity counts the zero while the count written back does not: the name "Run" needs 4 and
  // leaves *capacity at 3.
  if (name.size() + 1 > *capacity) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *capacity = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void delete_below(store& s, std::int64_t id, bool keep_top) {
  // UNION (not UNION ALL) so that a damaged file with a cycle still ends.
  s.prepare(
       "DELETE FROM kn_values WHERE key IN (WITH RECURSIVE sub(id) AS (SELECT ?1 UNION "
       "SELECT k.id FROM kn_keys k JOIN sub ON k.parent = sub.id) SELECT id FROM sub)")
      .bind(1, id)
      .run();
  // With keep_top false, ?2 is 0, the id that means missing throughout this code, so every key of
  // the subtree is removed.
  s.prepare(
       "DELETE FROM kn_keys WHERE id IN (WITH RECURSIVE sub(id) AS (SELECT ?1 UNION "
       "SELECT k.id FROM kn_keys k JOIN sub ON k.parent = sub.id) SELECT id FROM sub) AND id <> ?2")
      .bind(1, id)
      .bind(2, keep_top ? id : std::int64_t{0})
      .run();
}

std::int64_t parent_of(store& s, std::int64_t id) {
  statement q = s.prepare("SELECT parent FROM kn_keys WHERE id = ?1");
  q.bind(1, id);
  // 0 when the row is gone.
  return q.step() ? q.integer(0) : 0;
}

// The user's key at `below` a handle's key, for deleting it: ERROR_FILE_NOT_FOUND when neither
// layer holds it, ERROR_ACCESS_DENIED when only the system does.
std::int64_t user_key_to_delete(store& s, const located& k,
                                const std::vector<std::string_view>& below) {
  // Only the user's layer is walked for the key to delete; with an empty path this is the handle's
  // own user key.
  std::int64_t mine = walk(s, layer::user, k.user, below);
  if (mine != 0) return mine;
  // A key only the system holds cannot be removed through the user's database.
  if (walk(s, layer::system, k.system, below) != 0) fail(ERROR_ACCESS_DENIED);
  fail(ERROR_FILE_NOT_FOUND);
}

void write_filetime(std::int64_t mtime, PFILETIME out) {
  if (!out) return;
  auto t = static_cast<std::uint64_t>(mtime);
  // Low half first, matching the order of the two 32-bit halves of FILETIME.
  std::uint32_t halves[2] = {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32)};
  std::memcpy(static_cast<void*>(out), halves, sizeof halves);
}

}  // namespace

// ---- operations -------------------------------------------------------------

namespace kn::registry_core {

LONG open_key(HKEY parent, std::string_view path, REGSAM sam, HKEY* result) noexcept {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return guarded([&](store& s) -> LONG {
    located p = resolve(s, parent);
    auto below = split_path(path);
    // The key opens if either layer holds it, and the handle records the id in each layer, 0 where
    // it is missing.
    std::int64_t mine = walk(s, layer::user, p.user, below);
    std::int64_t theirs = walk(s, layer::system, p.system, below);
    if (mine == 0 && theirs == 0) return ERROR_FILE_NOT_FOUND;
    *result = handle_for(s, parent, p.root, extend(p, below), mine, theirs, map_access(sam));
    return ERROR_SUCCESS;
  });
}

LONG create_key(HKEY parent, std::string_view path, REGSAM sam, HKEY* result,
                DWORD* disposition) noexcept {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return guarded([&](store& s) -> LONG {
    located p = resolve(s, parent);
    auto below = split_path(path);
    // Commit is reached only when no step threw; the handle is made after it, so a failed create
    // leaves no handle behind.
    write_scope w(s);
    std::int64_t mine = walk(s, layer::user, p.user, below);
    std::int64_t theirs = walk(s, layer::system, p.system, below);
    // A key either layer holds is opened as it is; only a new one goes into the user's database,
    // with the user's copy of the path above it.
    bool created = mine == 0 && theirs == 0;
    if (created) {
      // KEY_CREATE_SUB_KEY is checked only when something must be made; opening an existing key
      // through create needs no such right.
      require(p, KEY_CREATE_SUB_KEY);
      // With a user copy of the parent, the new levels go below it and follow the system's ids for
      // spelling; without one, the whole path is copied from the root.
      mine = p.user != 0 ? make_user_path(s, p.user, p.system, below)
                         : make_user_path(s, p.root, p.root, extend(p, below));
    }
    w.commit();
    *result = handle_for(s, parent, p.root, extend(p, below), mine, theirs, map_access(sam));
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LONG query_value(HKEY key, std::string_view name, DWORD* type, std::vector<BYTE>* data) noexcept {
  return guarded([&](store& s) -> LONG {
    located k = resolve(s, key);
    require(k, KEY_QUERY_VALUE);
    check_value_name(name);
    auto v = find_value(s, k, name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    if (data) *data = std::move(v->data);
    return ERROR_SUCCESS;
  });
}

LONG set_value(HKEY key, std::string_view name, DWORD type, const BYTE* data,
               std::size_t size) noexcept {
  // Fixed-size types must come with exactly their size: a REG_DWORD of 3 bytes is refused before
  // the store is touched.
  if (!data && size != 0) return ERROR_INVALID_PARAMETER;
  if ((type == REG_DWORD && size != 4) || (type == REG_QWORD && size != 8))
    return ERROR_INVALID_PARAMETER;
  return guarded([&](store& s) -> LONG {
    located k = resolve(s, key);
    require(k, KEY_SET_VALUE);
    check_value_name(name);
    std::vector<BYTE> bytes = normalise(type, data, size);
    write_scope w(s);
    // Writes always go to the user's database; a key only the system holds first gets a user copy
    // of its path.
    std::int64_t id = user_copy(s, k);
    // A value whose name matches in any case is overwritten in place, keeping its stored spelling
    // and its place in enumeration.
    s.prepare(
         "INSERT INTO kn_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data")
        .bind(1, id)
        .bind(2, name)
        .bind(3, fold(name))
        .bind(4, static_cast<std::int64_t>(type))
        .bind_blob(5, bytes)
        .run();
    touch(s, id);
    w.commit();
    // The handle remembers the user copy, so the next resolve finds it without a walk.
    if (k.entry) k.entry->user = id;
    return ERROR_SUCCESS;
  });
}

LONG delete_value(HKEY key, std::string_view name) noexcept {
  return guarded([&](store& s) -> LONG {
    located k = resolve(s, key);
    require(k, KEY_SET_VALUE);
    check_value_name(name);
    if (k.user != 0) {
      write_scope w(s);
      s.prepare("DELETE FROM kn_values WHERE key = ?1 AND fold = ?2")
          .bind(1, k.user)
          .bind(2, fold(name))
          .run();
      // sqlite3_changes shows whether a user row existed; with none, the scope is left without a
      // commit.
      if (sqlite3_changes(s.db()) != 0) {
        touch(s, k.user);
        w.commit();
        return ERROR_SUCCESS;
      }
    }
    // A value only the system holds cannot be deleted.
    if (k.system != 0 && find_value(s, layer::system, k.system, name)) return ERROR_ACCESS_DENIED;
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG subkey_names(HKEY key, std::vector<std::string>* names) noexcept {
  if (!names) return ERROR_INVALID_PARAMETER;
  return guarded([&](store& s) -> LONG {
    located k = resolve(s, key);
    require(k, KEY_ENUMERATE_SUB_KEYS);
    std::vector<std::string> out;
    for (auto& sub : merged_subkeys(s, k)) out.push_back(std::move(sub.name));
    *names = std::move(out);
    return ERROR_SUCCESS;
  });
}

LONG value_names(HKEY key, std::vector<std::string>* names) noexcept {
  if (!names) return ERROR_INVALID_PARAMETER;
  return guarded([&](store& s) -> LONG {
    located k = resolve(s, key);
    require(k, KEY_QUERY_VALUE);
    *names = merged_value_names(s, k);
    return ERROR_SUCCESS;
  });
}

LONG delete_key(HKEY key, std::string_view path) noexcept {
  return guarded([&](store& s) -> LONG {
    located k = resolve(s, key);
    auto below = split_path(path);
    write_scope w(s);
    // A root key itself cannot be deleted.
    if (below.empty() && k.levels->empty()) return ERROR_ACCESS_DENIED;  // a root
    std::int64_t id = user_key_to_delete(s, k, below);
    // Only a key with no subkeys in the user's database is deleted; any child row gives
    // ERROR_ACCESS_DENIED.
    if (s.prepare("SELECT 1 FROM kn_keys WHERE parent = ?1").bind(1, id).step())
      return ERROR_ACCESS_DENIED;
    // The parent is read before its child's row goes, so its write time can be bumped after the
    // delete.
    std::int64_t parent = parent_of(s, id);
    delete_below(s, id, false);
    touch(s, parent);
    w.commit();
    return ERROR_SUCCESS;
  });
}

LONG delete_tree(HKEY key, std::string_view path) noexcept {
  return guarded([&](store& s) -> LONG {
    located k = resolve(s, key);
    auto below = split_path(path);
    // Clearing a handle's own contents needs the delete, enumerate and query rights; naming a
    // subkey checks none of them.
    if (below.empty()) require(k, kDeleteRight | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
    write_scope w(s);
    std::int64_t id = user_key_to_delete(s, k, below);
    // An empty path empties the key but keeps it and bumps its own write time; otherwise the
    // subkey goes with everything below it and its parent is bumped.
    bool keep = below.empty();
    std::int64_t parent = parent_of(s, id);
    delete_below(s, id, keep);
    touch(s, keep ? id : parent);
    w.commit();
    return ERROR_SUCCESS;
  });
}

LONG begin_transaction() noexcept {
  store& s = the_store();
  // The mutex stays locked until end_transaction, so the transaction holds the store for its whole
  // length; it is released at once if the start fails.
  s.mutex.lock();
  LONG rc = guarded([](store& st) -> LONG {
    // Autocommit means no transaction is open, so the outermost level starts one with BEGIN
    // IMMEDIATE and nested levels become savepoints; user_levels records which kind, for
    // end_transaction.
    bool outer = sqlite3_get_autocommit(st.db()) != 0;
    st.exec(outer ? "BEGIN IMMEDIATE" : "SAVEPOINT kn_user");
    st.user_levels.push_back(outer);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) s.mutex.unlock();
  return rc;
}

LONG end_transaction(bool commit) noexcept {
  store& s = the_store();
  LONG rc = guarded([&](store& st) -> LONG {
    // An end with no matching begin returns ERROR_INVALID_PARAMETER.
    if (st.user_levels.empty()) return ERROR_INVALID_PARAMETER;
    bool outer = st.user_levels.back();
    st.user_levels.pop_back();
    sqlite3* h = st.db();
    if (!commit) {
      // ROLLBACK TO undoes the savepoint's changes but leaves it open, so RELEASE follows to
      // remove it.
      sqlite3_exec(h, outer ? "ROLLBACK" : "ROLLBACK TO kn_user; RELEASE kn_user", nullptr, nullptr,
                   nullptr);
      return ERROR_SUCCESS;
    }
    int result = sqlite3_exec(h, outer ? "COMMIT" : "RELEASE kn_user", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
      std::string path = st.path();
      // A failed outermost COMMIT is rolled back so the connection leaves the transaction; the
      // path read before it goes into fail_sqlite's error.
      if (outer) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
      fail_sqlite(h, result, path);
    }
    return ERROR_SUCCESS;
  });
  // Unlocked on every outcome, pairing the lock taken in begin_transaction.
  s.mutex.unlock();
  return rc;
}

void throw_error(LONG code, std::string_view context, HRESULT hr) {
  // For I/O and corruption codes the store's last failure text is preferred, with the fixed text
  // as fallback when it is empty.
  std::string text = code == ERROR_REGISTRY_IO_FAILED || code == ERROR_REGISTRY_CORRUPT
                         ? registry_last_failure()
                         : std::string();
  if (text.empty()) text = registry_error_text(code);
  // The context leads the message: "Cannot open the registry key 'X': Access is denied."
  if (!context.empty()) text = std::string(context) + ": " + text;
  throw registry_error(code, text, hr);
}

}  // namespace kn::registry_core

// ---- the platform-named functions --------------------------------------------

using namespace kn::registry_core;

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) noexcept {
  return open_key(hKey, view(lpSubKey), samDesired, phkResult);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) noexcept {
  return create_key(hKey, view(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) noexcept {
  // The reserved pointer must be null, and data asked for needs a size to go with it.
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  std::vector<BYTE> data;
  LONG rc = query_value(hKey, view(lpValueName), &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (lpType) *lpType = type;
  if (!lpcbData) return ERROR_SUCCESS;
  // The needed size is reported whenever lpcbData is given: with no buffer the call is a size
  // query and succeeds; with a buffer of 8 for 10 bytes it returns ERROR_MORE_DATA with *lpcbData
  // set to 10.
  DWORD capacity = *lpcbData;
  *lpcbData = static_cast<DWORD>(data.size());
  if (!lpData) return ERROR_SUCCESS;
  if (data.size() > capacity) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(lpData, data.data(), data.size());
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) noexcept {
  return set_value(hKey, view(lpValueName), dwType, lpData, cbData);
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) noexcept {
  return delete_value(hKey, view(lpValueName));
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) noexcept {
  if (lpReserved || !lpName || !lpcchName || (lpClass && !lpcchClass))
    return ERROR_INVALID_PARAMETER;
  return guarded([&](store& s) -> LONG {
    located k = resolve(s, hKey);
    require(k, KEY_ENUMERATE_SUB_KEYS);
    std::string name;
    std::int64_t mtime = 0;
    if (k.system == 0) {
      // One layer: the database finds the n-th subkey without listing them all.
      statement q = s.prepare(
          "SELECT name, mtime FROM kn_keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
      q.bind(1, k.user).bind(2, static_cast<std::int64_t>(dwIndex));
      if (!q.step()) return ERROR_NO_MORE_ITEMS;
      name = q.text(0);
      mtime = q.integer(1);
    } else {
      // Both layers are listed and merged again on every call, and the index counts into that
      // merged order.
      std::vector<listed_key> all = merged_subkeys(s, k);
      if (dwIndex >= all.size()) return ERROR_NO_MORE_ITEMS;
      name = std::move(all[dwIndex].name);
      mtime = all[dwIndex].mtime;
    }
    // A class buffer of zero chars cannot hold even the empty class, so the call fails before the
    // name is copied.
    if (lpClass && *lpcchClass == 0) return ERROR_MORE_DATA;
    LONG rc = copy_name(name, lpName, lpcchName);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpClass) {
      // Keys keep no class, so an empty one is returned.
      lpClass[0] = '\0';
      *lpcchClass = 0;
    }
    write_filetime(mtime, lpftLastWriteTime);
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) noexcept {
  if (lpReserved || !lpValueName || !lpcchValueName || (lpData && !lpcbData))
    return ERROR_INVALID_PARAMETER;
  return guarded([&](store& s) -> LONG {
    located k = resolve(s, hKey);
    require(k, KEY_QUERY_VALUE);
    std::optional<stored_value> v;
    if (k.system == 0) {
      statement q = s.prepare(
          "SELECT name, type, data FROM kn_values WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
      q.bind(1, k.user).bind(2, static_cast<std::int64_t>(dwIndex));
      if (q.step()) v = stored_value{q.text(0), static_cast<DWORD>(q.integer(1)), q.blob(2)};
    } else {
      std::vector<std::string> names = merged_value_names(s, k);
      if (dwIndex < names.size()) {
        v = find_value(s, k, names[dwIndex]);
        if (v) v->name = std::move(names[dwIndex]);
      }
    }
    if (!v) return ERROR_NO_MORE_ITEMS;
    bool data_fits = !lpData || v->data.size() <= *lpcbData;
    // When the name or the data does not fit, only the data size is reported; *lpcchValueName is
    // left as the caller gave it.
    if (v->name.size() + 1 > *lpcchValueName || !data_fits) {
      if (lpcbData) *lpcbData = static_cast<DWORD>(v->data.size());
      return ERROR_MORE_DATA;
    }
    // The name is known to fit at this point, so the result is not checked.
    copy_name(v->name, lpValueName, lpcchValueName);
    if (lpType) *lpType = v->type;
    if (lpcbData) *lpcbData = static_cast<DWORD>(v->data.size());
    if (lpData && !v->data.empty()) std::memcpy(lpData, v->data.data(), v->data.size());
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) noexcept {
  // A null subkey is refused here rather than meaning the key itself, as it does for
  // RegDeleteTreeA.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return delete_key(hKey, lpSubKey);
}

LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) noexcept {
  return delete_tree(hKey, view(lpSubKey));
}

LONG RegCloseKey(HKEY hKey) noexcept {
  auto n = reinterpret_cast<std::uintptr_t>(hKey);
  // Root handles are never in the table, and closing one always succeeds.
  if (n >= kFirstRootHandle && n < kFirstRootHandle + kRootCount) return ERROR_SUCCESS;
  store& s = the_store();
  std::lock_guard lock(s.mutex);
  // A number closed twice or never given out yields ERROR_INVALID_HANDLE.
  return s.handles.erase(n) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
// ---- opening, transactions and texts ---------------------------------------------

namespace kn {

void registry_open() {
  LONG rc = guarded([](store& s) -> LONG {
    // Asking for the connection opens the databases; a failure comes back as a code and is thrown
    // with no context.
    s.db();
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) registry_core::throw_error(rc, {});
}

registry_transaction::registry_transaction() {
  LONG rc = registry_core::begin_transaction();
  if (rc != ERROR_SUCCESS) registry_core::throw_error(rc, "Cannot start a registry transaction");
}

registry_transaction::~registry_transaction() {
  // A transaction that was not committed is rolled back when the object goes out of scope.
  if (open_) registry_core::end_transaction(false);
}

void registry_transaction::commit() {
  // open_ is cleared first, so that if commit fails and throws, the destructor does not end the
  // same level a second time.
  open_ = false;
  LONG rc = registry_core::end_transaction(true);
  if (rc != ERROR_SUCCESS) registry_core::throw_error(rc, "Cannot commit a registry transaction");
}

// Fixed texts for the codes this registry returns; any other code gets its number in the text.
std::string registry_error_text(LONG code) {
  switch (code) {
    case ERROR_SUCCESS:
      return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case ERROR_INVALID_DATA:
      return "The data is invalid.";
    case ERROR_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_BAD_PATHNAME:
      return "The specified path is invalid.";
    case ERROR_MORE_DATA:
      return "More data is available.";
    case ERROR_NO_MORE_ITEMS:
      return "No more data is available.";
    case ERROR_REGISTRY_CORRUPT:
      return "The configuration registry database is corrupt.";
    case ERROR_REGISTRY_IO_FAILED:
      return "An I/O operation initiated by the registry failed unrecoverably.";
    case ERROR_KEY_DELETED:
      return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case ERROR_UNSUPPORTED_TYPE:
      return "Data of this type is not supported.";
    default:
      return "Registry error " + std::to_string(code) + ".";
  }
}

}  // namespace kn
