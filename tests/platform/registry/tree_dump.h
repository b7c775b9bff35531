// Lists a registry subtree as "path = value" lines, for comparing whole trees.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/reg_key.h"

namespace kn::test {

// One line per key ("Key\Sub") and per value ("Key\Sub [name] = text"; the
// default value has an empty name). Strings print as text, DWORDs in decimal,
// anything else as its size.
inline void dump_tree(const reg_key& key, const std::string& path, std::vector<std::string>& out) {
  out.push_back(path);
  for (const auto& name : key.value_names()) {
    auto v = key.get_value(name);
    std::string text;
    if (v->type == REG_SZ || v->type == REG_EXPAND_SZ) {
      text = '"' + *key.get_string(name) + '"';
    } else if (v->type == REG_DWORD) {
      text = std::to_string(*key.get_dword(name));
    } else {
      text = "<" + std::to_string(v->data.size()) + " bytes>";
    }
    out.push_back(path + " [" + name + "] = " + text);
  }
  for (const auto& sub : key.subkey_names())
    dump_tree(*key.open_subkey(sub), path + "\\" + sub, out);
}

inline std::vector<std::string> dump_tree(HKEY root, const std::string& path) {
  std::vector<std::string> out;
  if (auto key = reg_key::open(root, path)) dump_tree(*key, path, out);
  return out;
}

}  // namespace kn::test
