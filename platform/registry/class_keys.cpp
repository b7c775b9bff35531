/*
 * Writes, removes and reads the registry keys of in-process classes under HKEY_CLASSES_ROOT.
 * Identifiers pass through canonical_guid_text first, so keys are written and compared in one text
 * form, and a malformed identifier throws registry_error ERROR_INVALID_PARAMETER. Registration and
 * unregistration run inside a registry_transaction that is committed only after all their steps
 * succeed. The look-ups read default values through default_string and string_value, which ignore
 * non-string data and cut at the first NUL. clsid_from_progid_text follows a ProgID's CurVer chain
 * for a bounded number of hops.
 */
#include "platform/registry/class_keys.h"

#include <filesystem>

#include "platform/registry/guid_text.h"
#include "platform/registry/reg_key.h"

namespace kn {

namespace {

// `what` names the kind of identifier in the message, for example "The type library 'x' is not an
// identifier in registry form."
std::string guid_or_throw(std::string_view text, const char* what) {
  if (auto g = canonical_guid_text(text)) return *g;
  throw registry_error(ERROR_INVALID_PARAMETER, std::string("The ") + what + " '" +
                                                    std::string(text) +
                                                    "' is not an identifier in registry form.");
}

// A ProgID is one key name below the classes root.
void check_progid(std::string_view progid) {
  // Only a backslash is refused; an empty ProgID passes, and callers read empty as "no ProgID
  // key".
  if (progid.find('\\') != std::string_view::npos)
    throw registry_error(ERROR_INVALID_PARAMETER,
                         "The ProgID '" + std::string(progid) + "' contains a '\\'.");
}

// A string value; nothing when missing or of another type.
std::optional<std::string> string_value(const reg_key& key, std::string_view name) {
  auto v = key.get_value(name);
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
  // Cutting at the first NUL turns data stored with its terminator, such as "abc" plus a zero
  // byte, into "abc".
  std::string s(v->data.begin(), v->data.end());
  if (auto zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
  return s;
}

// The default (unnamed) value of parent\sub; nothing when the subkey is missing or its default is
// not a string.
std::optional<std::string> default_string(const reg_key& parent, std::string_view sub) {
  auto key = parent.open_subkey(sub);
  if (!key) return std::nullopt;
  return string_value(*key, "");
}

std::optional<std::string> default_string(std::string_view path) {
  return default_string(reg_key(HKEY_CLASSES_ROOT), path);
}

// An empty path stays empty, and a path std::filesystem cannot make absolute is kept as given;
// "bin/../x.dll" in /opt becomes "/opt/x.dll".
std::string absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

void write_progid(std::string_view progid, const std::string& description, const std::string& clsid,
                  std::string_view curver) {
  // Only the default value, CLSID and, when given, CurVer are written.
  reg_key key = reg_key::create(HKEY_CLASSES_ROOT, progid);
  key.set_string("", description);
  key.create_subkey("CLSID").set_string("", clsid);
  if (!curver.empty()) key.create_subkey("CurVer").set_string("", curver);
}

// True when the ProgID's key still belongs to the class.
bool progid_names(std::string_view progid, const std::string& clsid) {
  // Both sides are in canonical form, so a stored lower-case identifier still matches.
  auto named = default_string(std::string(progid) + "\\CLSID");
  return named && canonical_guid_text(*named) == clsid;
}

// Clears what an earlier registration left in this registry. A registration that only the
// system-wide registry holds cannot be cleared from here: it stays beneath, and what is written
// now stands above it.
void clear_own_keys(const reg_key& parent, std::string_view path) {
  try {
    parent.delete_tree(path);
  } catch (const registry_error& e) {
    // Any other failure propagates and ends the registration before the commit.
    if (e.win32_code() != ERROR_ACCESS_DENIED) throw;
  }
}

}  // namespace

void register_class_keys(const class_keys& c) {
  // All validation comes before the transaction starts, so bad input throws before anything is
  // written.
  std::string clsid = guid_or_throw(c.clsid, "class identifier");
  std::string typelib =
      c.typelib.empty() ? std::string() : guid_or_throw(c.typelib, "type library");
  check_progid(c.progid);
  check_progid(c.vi_progid);
  std::string path = absolute(c.server_path);

  registry_transaction t;
  // The versioned ProgID gets no CurVer; the version-independent one points its CurVer at
  // c.progid, or gets none when that is empty.
  if (!c.progid.empty())
    write_progid(c.progid, c.progid_description.value_or(c.description), clsid, {});
  if (!c.vi_progid.empty())
    write_progid(c.vi_progid, c.vi_progid_description.value_or(c.description), clsid, c.progid);

  reg_key classes = reg_key::create(HKEY_CLASSES_ROOT, "CLSID");
  // Deleting first keeps subkeys of an earlier registration, such as Control or Insertable, from
  // outliving a registration that no longer asks for them.
  clear_own_keys(classes, clsid);
  reg_key key = classes.create_subkey(clsid);
  key.set_string("", c.description);
  if (!c.progid.empty()) key.create_subkey("ProgID").set_string("", c.progid);
  if (!c.vi_progid.empty())
    key.create_subkey("VersionIndependentProgID").set_string("", c.vi_progid);
  if (c.programmable) key.create_subkey("Programmable");
  reg_key server = key.create_subkey("InprocServer32");
  server.set_string("", path);
  if (!c.threading_model.empty()) server.set_string("ThreadingModel", c.threading_model);
  if (!typelib.empty()) key.create_subkey("TypeLib").set_string("", typelib);
  if (c.control) key.create_subkey("Control");
  if (c.insertable) key.create_subkey("Insertable");
  // With path "/opt/x.dll" and toolbox_bitmap 3 the value is "/opt/x.dll, 3"; zero or negative
  // writes nothing.
  if (c.toolbox_bitmap > 0)
    key.create_subkey("ToolboxBitmap32")
        .set_string("", path + ", " + std::to_string(c.toolbox_bitmap));
  if (!c.misc_status.empty()) {
    reg_key misc = key.create_subkey("MiscStatus");
    misc.set_string("", "0");
    misc.create_subkey("1").set_string("", c.misc_status);
  }
  if (!c.version.empty()) key.create_subkey("Version").set_string("", c.version);
  t.commit();
}

void unregister_class_keys(std::string_view clsid_text, std::string_view progid,
                           std::string_view vi_progid) {
  std::string clsid = guid_or_throw(clsid_text, "class identifier");
  check_progid(progid);
  check_progid(vi_progid);
  registry_transaction t;
  reg_key root(HKEY_CLASSES_ROOT);
  // A ProgID whose CLSID value now names a different class, or that has none, is left in place.
  for (std::string_view p : {progid, vi_progid})
    if (!p.empty() && progid_names(p, clsid)) root.delete_tree(p);
  // A missing CLSID root means there is nothing to delete and is no error.
  if (auto classes = reg_key::open(HKEY_CLASSES_ROOT, "CLSID", KEY_ALL_ACCESS))
    classes->delete_tree(clsid);
  t.commit();
}

std::optional<std::string> clsid_from_progid_text(std::string_view progid) {
  // The same test applies to every CurVer target, so a malformed CurVer ends the chain.
  auto usable = [](std::string_view name) {
    return !name.empty() && name.size() <= 255 && name.find('\\') == std::string_view::npos;
  };
  if (!usable(progid)) return std::nullopt;
  std::string name(progid);
  // CurVer leads to the current version; when that is not registered, the
  // key's own CLSID stands. A few hops at most, so a loop of CurVer ends.
  std::optional<std::string> fallback;
  // "Lib.Class" with CLSID A and CurVer "Lib.Class.1", which holds CLSID B: the second hop returns
  // B; were "Lib.Class.1" missing, A would come back as fallback.
  for (int hop = 0; hop < 4; ++hop) {
    auto key = reg_key::open(HKEY_CLASSES_ROOT, name);
    if (!key) return fallback;
    std::optional<std::string> own;
    if (auto text = default_string(*key, "CLSID")) own = canonical_guid_text(*text);
    auto cur = default_string(*key, "CurVer");
    // A CurVer naming its own key ends the chain instead of looping.
    if (!cur || !usable(*cur) || *cur == name) return own ? own : fallback;
    // Later hops overwrite the fallback, so the deepest registered CLSID wins.
    if (own) fallback = own;
    name = *cur;
  }
  // Reached only after four hops, as in a CurVer cycle between two keys.
  return fallback;
}

std::optional<std::string> progid_from_clsid_text(std::string_view clsid) {
  return default_string("CLSID\\" + guid_or_throw(clsid, "class identifier") + "\\ProgID");
}

std::optional<std::string> inproc_server_path(std::string_view clsid) {
  auto path =
      default_string("CLSID\\" + guid_or_throw(clsid, "class identifier") + "\\InprocServer32");
  // An empty InprocServer32 default counts as not registered.
  if (!path || path->empty()) return std::nullopt;
  return path;
}

std::vector<registered_class> registered_classes() {
  std::vector<registered_class> out;
  auto classes = reg_key::open(HKEY_CLASSES_ROOT, "CLSID");
  if (!classes) return out;
  // Names that are not identifiers and keys without InprocServer32 are skipped; missing values
  // become empty strings.
  for (const auto& name : classes->subkey_names()) {
    auto clsid = canonical_guid_text(name);
    if (!clsid) continue;
    auto key = classes->open_subkey(name);
    if (!key) continue;
    auto server = key->open_subkey("InprocServer32");
    if (!server) continue;
    registered_class c;
    c.clsid = *clsid;
    c.description = string_value(*key, "").value_or("");
    c.progid = default_string(*key, "ProgID").value_or("");
    c.server_path = string_value(*server, "").value_or("");
    c.threading_model = string_value(*server, "ThreadingModel").value_or("");
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace kn
