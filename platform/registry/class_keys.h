// The registry keys of an in-process class, as self-registration writes them,
// and the look-ups that class creation makes through them. Identifiers are
// registry-format text (either hex case accepted, upper case written); a
// malformed one throws registry_error ERROR_INVALID_PARAMETER, a store failure
// registry_error with its reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kn {

struct class_keys {
  std::string clsid;        // "{...}"
  std::string progid;       // "Lib.Class.1"; empty: no ProgID keys
  std::string vi_progid;    // "Lib.Class"; empty: no version-independent key
  std::string description;  // default value of the CLSID key
  // Defaults of the two ProgID keys when they differ from `description`.
  std::optional<std::string> progid_description;
  std::optional<std::string> vi_progid_description;
  std::string server_path;                    // InprocServer32; made absolute when relative
  std::string threading_model = "Apartment";  // empty: no ThreadingModel value
  std::string typelib;                        // "{...}"; empty: no TypeLib key
  bool programmable = true;
  bool control = false;     // "Control" key
  bool insertable = false;  // "Insertable" key
  int toolbox_bitmap = 0;   // > 0: ToolboxBitmap32 = "<server path>, <n>"
  // Not empty: MiscStatus = "0" with MiscStatus\1 = this (the content aspect).
  std::string misc_status;
  std::string version;  // not empty: "Version" key
};

// Writes, in one transaction:
//   HKCR\<progid> = progid description, with CLSID = clsid;
//   HKCR\<vi_progid> = vi description, with CLSID = clsid and CurVer = progid;
//   HKCR\CLSID\{clsid}, replaced whole (what the system-wide registry holds of
//     it stays beneath, overridden value by value): = description, ProgID,
//     VersionIndependentProgID, Programmable, InprocServer32 (+ ThreadingModel),
//     TypeLib, Control, Insertable, ToolboxBitmap32, MiscStatus, Version.
// Whatever else the ProgID keys hold is kept.
void register_class_keys(const class_keys& c);

// Removes the CLSID key and those ProgID keys that still name this class (a
// ProgID another class has taken since stays), in one transaction. Removing
// what is not there is no error.
void unregister_class_keys(std::string_view clsid, std::string_view progid,
                           std::string_view vi_progid);

// ProgID -> class identifier: the ProgID's CLSID value, or for a
// version-independent ProgID the CLSID of the version its CurVer names.
// Nothing when the ProgID is unknown or names no well-formed identifier.
std::optional<std::string> clsid_from_progid_text(std::string_view progid);

// Class identifier -> its versioned ProgID (the CLSID key's ProgID value).
std::optional<std::string> progid_from_clsid_text(std::string_view clsid);

// Class identifier -> InprocServer32 path; nothing when not registered or empty.
std::optional<std::string> inproc_server_path(std::string_view clsid);

struct registered_class {
  std::string clsid;
  std::string description;
  std::string progid;
  std::string server_path;
  std::string threading_model;
};
// Every class with an in-process server, in order of identifier.
std::vector<registered_class> registered_classes();

}  // namespace kn
