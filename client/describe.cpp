/*
 * Builds a text listing of an automation object's members from its first type information. Each
 * member becomes a row of dispatch id, kind, Basic-style signature and help. All rows are
 * collected first, so column widths can be measured over every row, and are then printed under a
 * head line. The helpers above turn variant types, invoke kinds and default values into the words
 * a signature uses.
 */
#include "client/describe.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "client/value_format.h"
#include "platform/automation/guid.h"
#include "platform/com/type_info.h"

namespace kn::client {
namespace {

std::string type_text(VARTYPE vt) {
  // An array parameter does not declare its element type.
  if ((vt & VT_ARRAY) && (vt & VT_TYPEMASK) == VT_EMPTY)
    return (vt & VT_BYREF) ? "VT_BYREF|VT_ARRAY" : "VT_ARRAY";
  return vt_name(vt);
}

std::string kind_text(INVOKEKIND k) {
  switch (k) {
    case INVOKE_PROPERTYGET:
      return "propget";
    case INVOKE_PROPERTYPUT:
      return "propput";
    case INVOKE_PROPERTYPUTREF:
      return "propputref";
    case INVOKE_FUNC:
      break;
  }
  // INVOKE_FUNC, and any kind the switch does not list, is written as a method.
  return "method";
}

// A default value as Basic writes a literal: 1, "Hello", False.
std::string default_text(const VARIANT& v) {
  std::string shown = format_value(v, output_style::plain);
  // Everything through the first space of the plain text is dropped; a text without a space is
  // returned whole.
  std::size_t space = shown.find(' ');
  return space == std::string::npos ? shown : shown.substr(space + 1);
}

// Name(a As VT_BSTR, [out] b As VT_BYREF|VT_ARRAY, [c As VT_I4 = 1]) As VT_I4
std::string signature(const kn::described_member& m) {
  std::string out = m.name;
  // A property get without parameters is written bare (Count As VT_I4); every other member gets
  // parentheses, even empty ones (Refresh()).
  if (!m.params.empty() || m.kind != INVOKE_PROPERTYGET) {
    out += "(";
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const kn::described_param& param = m.params[i];
      const USHORT flags = param.flags;
      std::string p;
      if (flags & PARAMFLAG_FOUT) p += (flags & PARAMFLAG_FIN) ? "[in, out] " : "[out] ";
      // A parameter without a name is called by its position: the third one, unnamed, reads arg3.
      p += (param.name.empty() ? "arg" + std::to_string(i + 1) : param.name) + " As " +
           type_text(param.vt);
      if ((flags & PARAMFLAG_FHASDEFAULT) && param.default_value)
        p += " = " + default_text(*param.default_value);
      // The brackets of an optional parameter enclose its default too: [c As VT_I4 = 1].
      if (flags & PARAMFLAG_FOPT) p = "[" + p + "]";
      out += (i ? ", " : "") + p;
    }
    out += ")";
  }
  if (m.result != VT_VOID) out += " As " + type_text(m.result);
  return out;
}

struct member_line {
  MEMBERID id;
  std::string kind, signature, help;
};

}  // namespace

std::string describe_object(IDispatch* object, const std::string& what) {
  UINT count = 0;
  kn::com_ptr<ITypeInfo> info;
  // A failing call, a type information count of zero and a null info all give this one message.
  if (FAILED(object->GetTypeInfoCount(&count)) || count == 0 ||
      FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put())) || !info)
    throw std::runtime_error(what + ": the object offers no type information");
  const kn::described_type type = kn::describe_type(info.get());

  std::vector<member_line> lines;
  for (const kn::described_member& m : type.members) {
    member_line line{m.id, kind_text(m.kind), signature(m), m.help};
    auto note = [&](const char* text) {
      line.help += (line.help.empty() ? "" : " ") + std::string(text);
    };
    // Both notes go after the help string, joined by a space, so they land in the help column.
    if (m.id == DISPID_VALUE) note("(default member)");
    if (m.hidden) note("(hidden)");
    lines.push_back(std::move(line));
  }

  // The id column is at least two characters wide; ids are right-aligned in it.
  std::size_t id_width = 2, kind_width = 0, signature_width = 0;
  for (const member_line& l : lines) {
    id_width = std::max(id_width, std::to_string(l.id).size());
    kind_width = std::max(kind_width, l.kind.size());
    signature_width = std::max(signature_width, l.signature.size());
  }
  // A very long signature does not push every help string off the screen.
  signature_width = std::min<std::size_t>(signature_width, 48);

  std::string out = type.name + " " + kn::guid_to_string(type.iid) + " (" + what + "), " +
                    std::to_string(lines.size()) + (lines.size() == 1 ? " member" : " members") +
                    "\n";
  for (const member_line& l : lines) {
    std::string id = std::to_string(l.id);
    std::string row = "  " + std::string(id_width - id.size(), ' ') + id + "  " + l.kind +
                      std::string(kind_width - l.kind.size(), ' ') + "  " + l.signature;
    if (!l.help.empty()) {
      // A signature longer than the cap gets no padding, so its help follows two blanks after it;
      // rows without help are never padded.
      if (l.signature.size() < signature_width)
        row += std::string(signature_width - l.signature.size(), ' ');
      row += "  ' " + l.help;
    }
    out += row + "\n";
  }
  return out;
}

}  // namespace kn::client
