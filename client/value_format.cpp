/*
 * Turns automation values and errors into one-line text in a plain or a JSON style. format_value
 * gives the VARIANT to a writer. The writer follows VT_BYREF|VT_VARIANT links, prints a scalar
 * through scalar(), or walks a locked SAFEARRAY one dimension at a time through array() and
 * elements(). VT_VARIANT elements recurse back into variant(), and one depth count is carried
 * through every level. A value that cannot be read throws kn::hresult_error, and the text the
 * writer had built is lost with it. json_string, plain_quoted and one_line make control characters
 * and malformed UTF-8 visible so the result stays on one line.
 */
#include "client/value_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/automation/array_data.h"
#include "platform/automation/text.h"

namespace kn::client {
namespace {

// Arrays of variants may hold arrays of variants; a bound keeps hostile nesting off the stack.
constexpr int max_depth = 32;

// Every refusal uses the same code, DISP_E_BADVARTYPE, and only the message tells the cases apart.
[[noreturn]] void unreadable(const std::string& why) {
  throw kn::hresult_error(DISP_E_BADVARTYPE, why);
}

// Returns nullptr for a base type with no name here, and vt_name then prints the number instead.
const char* base_name(VARTYPE base) {
  switch (base) {
    case VT_EMPTY:
      return "VT_EMPTY";
    case VT_NULL:
      return "VT_NULL";
    case VT_I2:
      return "VT_I2";
    case VT_I4:
      return "VT_I4";
    case VT_R4:
      return "VT_R4";
    case VT_R8:
      return "VT_R8";
    case VT_CY:
      return "VT_CY";
    case VT_DATE:
      return "VT_DATE";
    case VT_BSTR:
      return "VT_BSTR";
    case VT_DISPATCH:
      return "VT_DISPATCH";
    case VT_ERROR:
      return "VT_ERROR";
    case VT_BOOL:
      return "VT_BOOL";
    case VT_VARIANT:
      return "VT_VARIANT";
    case VT_UNKNOWN:
      return "VT_UNKNOWN";
    case VT_DECIMAL:
      return "VT_DECIMAL";
    case VT_I1:
      return "VT_I1";
    case VT_UI1:
      return "VT_UI1";
    case VT_UI2:
      return "VT_UI2";
    case VT_UI4:
      return "VT_UI4";
    case VT_I8:
      return "VT_I8";
    case VT_UI8:
      return "VT_UI8";
    case VT_INT:
      return "VT_INT";
    case VT_UINT:
      return "VT_UINT";
    case VT_VOID:
      return "VT_VOID";
    case VT_HRESULT:
      return "VT_HRESULT";
    default:
      return nullptr;
  }
}

// Bytes of one value of a readable type; 0 for a type that has no value to show.
std::size_t size_of(VARTYPE base) {
  return kn::element_size_of(base);
}

// memcpy reads a T from any address without relying on p's alignment or on reading through a cast
// pointer.
template <class T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Escapes the UTF-8 bytes after conversion, so bytes of 0x80 and above pass through unchanged and
// only ASCII controls, quotes and backslashes change; for example, a tab inside the text becomes
// \t.
std::string plain_quoted(std::u16string_view text) {
  std::string utf8 = kn::to_utf8(text);
  std::string out = "\"";
  for (char c : utf8) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + '"';
}

// Currency is a 64-bit count of ten-thousandths: its exact text, trailing zeros dropped.
std::string currency_text(LONGLONG v) {
  // The magnitude is negated in unsigned arithmetic so that the most negative value does not
  // overflow; for example, -12345 gives -1.2345.
  unsigned long long magnitude =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  std::string out = v < 0 ? "-" : "";
  out += std::to_string(magnitude / 10000);
  unsigned frac = static_cast<unsigned>(magnitude % 10000);
  // For example, 15000 gives frac 5000 and ".5000", and trimming makes it 1.5; a whole amount
  // prints no point at all.
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%04u", frac);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out;
}

// An automation date: whole days since 1899-12-30, the fraction the time of day (its magnitude,
// also for dates before the epoch). Outside the years 100..9999 the number itself is shown.
std::string date_text(DATE d) {
  if (!(d > -657435.0 && d < 2958466.0)) return shortest_text(d);
  // For example, 1.25 gives day 1 and 21600 seconds, 1899-12-31T06:00:00; -1.25 gives day -1 with
  // the same time, 1899-12-29T06:00:00.
  double whole = std::trunc(d);
  long long days = static_cast<long long>(whole);
  long long secs = std::llround(std::fabs(d - whole) * 86400.0);
  // A fraction that rounds up to a full day becomes midnight of the following day, so the output
  // never shows 24:00:00.
  if (secs >= 86400) {
    secs = 0;
    ++days;
  }
  // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
  long long z = days - 25569 + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y, month, day,
                secs / 3600, secs / 60 % 60, secs % 60);
  return buf;
}

std::string non_finite_text(double d) {
  if (std::isnan(d)) return "NaN";
  return d < 0 ? "-Infinity" : "Infinity";
}

// Collects the output of one value in out_; json_ is fixed at construction and picks between the
// two styles at every step.
class writer {
 public:
  explicit writer(output_style style) : json_(style == output_style::json) {}
  std::string take() { return std::move(out_); }

  // A whole value: `VT_I4 5` or {"vt":"VT_I4","value":5}.
  void variant(const VARIANT& v, int depth) {
    // Depth counts nested variants across arrays as well as byref links, so a chain or a cycle of
    // links ends in an error.
    if (depth > max_depth) unreadable("values nested too deeply to show");
    const VARIANT* p = &v;
    while (p->vt == (VT_BYREF | VT_VARIANT)) {
      if (!p->pvarVal) unreadable("a VT_BYREF|VT_VARIANT value refers to nothing");
      p = p->pvarVal;
      if (++depth > max_depth) unreadable("values nested too deeply to show");
    }
    VARTYPE vt = p->vt;
    bool byref = (vt & VT_BYREF) != 0;
    VARTYPE bare = static_cast<VARTYPE>(vt & ~VT_BYREF);
    // Checked after the links are followed, so a null byref pointer is never read through.
    if (byref && !p->byref) unreadable(vt_name(vt) + " value refers to nothing");

    if (bare & VT_ARRAY) {
      // A byref array is reached through pparray and shown like the array it points to.
      array(bare, byref ? *p->pparray : p->parray, depth);
      return;
    }
    // Empty and null carry no value part: plain prints the bare name and JSON prints {"vt":...}
    // without "value".
    if (bare == VT_EMPTY || bare == VT_NULL) {
      if (byref) unreadable("bad variant type " + vt_name(vt));
      open(bare);
      close();
      return;
    }
    // size_of returning 0 rejects unknown or valueless types; a bare VT_VARIANT is rejected
    // because a variant can only hold another by reference.
    if (size_of(bare) == 0 || bare == VT_VARIANT) unreadable("bad variant type " + vt_name(vt));
    // A value stored in place starts at the union's first member, so &llVal is the address for
    // every scalar type.
    const void* value = byref ? p->byref : static_cast<const void*>(&p->llVal);
    // Interface pointers are never called; only whether they are null is shown, as Nothing or
    // "value":null.
    if (bare == VT_DISPATCH || bare == VT_UNKNOWN) {
      bool null = load<void*>(value) == nullptr;
      if (json_) {
        out_ += "{\"vt\":\"" + vt_name(bare) + "\"";
        if (null) out_ += ",\"value\":null";
        out_ += '}';
      } else {
        out_ += vt_name(bare);
        if (null) out_ += " Nothing";
      }
      return;
    }
    open(bare);
    out_ += json_ ? ",\"value\":" : " ";
    scalar(bare, value, depth);
    close();
  }

 private:
  void open(VARTYPE vt) {
    if (json_) out_ += "{\"vt\":\"";
    out_ += vt_name(vt);
    if (json_) out_ += '"';
  }
  void close() {
    if (json_) out_ += '}';
  }

  // The value part of one scalar; elements of VT_VARIANT arrays are whole values.
  void scalar(VARTYPE base, const void* p, int depth) {
    switch (base) {
      case VT_I1:
        out_ += std::to_string(load<signed char>(p));
        return;
      case VT_UI1:
        out_ += std::to_string(load<BYTE>(p));
        return;
      case VT_I2:
        out_ += std::to_string(load<SHORT>(p));
        return;
      case VT_UI2:
        out_ += std::to_string(load<USHORT>(p));
        return;
      case VT_I4:
      case VT_INT:
        out_ += std::to_string(load<LONG>(p));
        return;
      case VT_UI4:
      case VT_UINT:
        out_ += std::to_string(load<ULONG>(p));
        return;
      case VT_I8:
        // 64-bit integers become JSON strings so that values beyond 2^53 keep every digit for
        // readers that parse numbers as doubles.
        text(std::to_string(load<LONGLONG>(p)));
        return;
      case VT_UI8:
        text(std::to_string(load<ULONGLONG>(p)));
        return;
      case VT_R4: {
        float f = load<float>(p);
        // JSON has no NaN or Infinity literal, so those become strings while finite values stay
        // bare numbers.
        std::isfinite(f) ? void(out_ += shortest_text(f)) : text(non_finite_text(f));
        return;
      }
      case VT_R8: {
        double d = load<double>(p);
        std::isfinite(d) ? void(out_ += shortest_text(d)) : text(non_finite_text(d));
        return;
      }
      case VT_CY:
        out_ += currency_text(load<CY>(p).int64);
        return;
      case VT_DATE:
        text(date_text(load<DATE>(p)));
        return;
      case VT_DECIMAL:
        text(kn::decimal_text(load<DECIMAL>(p)));
        return;
      case VT_BOOL:
        out_ += load<VARIANT_BOOL>(p) ? (json_ ? "true" : "True") : (json_ ? "false" : "False");
        return;
      case VT_ERROR:
        text(hresult_text(load<SCODE>(p)));
        return;
      case VT_BSTR: {
        BSTR s = load<BSTR>(p);
        // A null BSTR is shown as the empty string, since SysStringLen returns 0 for it.
        std::u16string_view view(s ? s : u"", SysStringLen(s));
        out_ += json_ ? json_string(kn::to_utf8(view)) : plain_quoted(view);
        return;
      }
      // Elements of a VT_VARIANT array print as whole values with their own vt, one level deeper.
      case VT_VARIANT:
        variant(*static_cast<const VARIANT*>(p), depth + 1);
        return;
      case VT_DISPATCH:
      case VT_UNKNOWN: {
        // A temporary variant gives interface elements the same output as a scalar interface
        // value; it takes no reference and is not cleared.
        VARIANT v;
        VariantInit(&v);
        v.vt = base;
        v.punkVal = load<IUnknown*>(p);
        variant(v, depth + 1);
        return;
      }
      default:
        unreadable("bad variant type " + vt_name(base));
    }
  }

  // Text that JSON shows as a string (exact decimals, dates, codes) and plain shows bare.
  void text(const std::string& s) { out_ += json_ ? json_string(s) : s; }

  void array(VARTYPE vt, SAFEARRAY* psa, int depth) {
    // The element type is the base type without the VT_ARRAY and VT_BYREF flags, for example VT_I4
    // for VT_ARRAY|VT_I4.
    VARTYPE elem = static_cast<VARTYPE>(vt & VT_TYPEMASK);
    if (size_of(elem) == 0) unreadable("bad array type " + vt_name(vt));
    if (!psa) {
      out_ += json_ ? "{\"vt\":\"" + vt_name(vt) + "\",\"value\":null}" : vt_name(vt) + " null";
      return;
    }
    UINT dims = SafeArrayGetDim(psa);
    if (dims == 0) unreadable(vt_name(vt) + " value has no dimensions");
    VARTYPE own = VT_EMPTY;
    // The check applies only when the array can report its own type; arrays that cannot report one
    // pass and are checked by element size alone.
    if (SUCCEEDED(SafeArrayGetVartype(psa, &own)) && own != elem)
      unreadable(vt_name(vt) + " value holds an array of " + vt_name(own));
    if (SafeArrayGetElemsize(psa) != size_of(elem))
      unreadable(vt_name(vt) + " value holds elements of the wrong size");

    std::vector<LONG> lower(dims), upper(dims);
    // Dimension numbers start at 1 in the SafeArray calls but at 0 in lower and upper.
    for (UINT d = 0; d < dims; ++d) {
      if (FAILED(SafeArrayGetLBound(psa, d + 1, &lower[d])) ||
          FAILED(SafeArrayGetUBound(psa, d + 1, &upper[d])))
        unreadable(vt_name(vt) + " value has unreadable bounds");
    }
    // The lock is held until array returns, and so it covers every element read in elements().
    const auto locked = kn::array_data::try_access(psa);
    if (!locked) unreadable(vt_name(vt) + " value cannot be locked");

    if (json_) {
      out_ += "{\"vt\":\"" + vt_name(vt) + "\",\"lbound\":";
      // For example, a 2x3 array with lower bounds 0 shows in plain style as "VT_ARRAY|VT_I4 (0 to
      // 1, 0 to 2) [[a, b, c], [d, e, f]]", and in JSON its "lbound" is [0,0].
      if (dims == 1) {
        out_ += std::to_string(lower[0]);
      } else {
        for (UINT d = 0; d < dims; ++d) out_ += (d ? "," : "[") + std::to_string(lower[d]);
        out_ += ']';
      }
      out_ += ",\"value\":";
    } else {
      out_ += vt_name(vt) + " (";
      for (UINT d = 0; d < dims; ++d)
        out_ += (d ? ", " : "") + std::to_string(lower[d]) + " to " + std::to_string(upper[d]);
      out_ += ") ";
    }
    std::vector<LONG> index(dims);
    elements(psa, elem, lower, upper, index, 0, depth);
    close();
  }

  void elements(SAFEARRAY* psa, VARTYPE elem, const std::vector<LONG>& lower,
                const std::vector<LONG>& upper, std::vector<LONG>& index, std::size_t dim,
                int depth) {
    out_ += '[';
    const char* sep = json_ ? "," : ", ";
    // A long long counter cannot overflow when upper is the largest LONG, and an upper bound below
    // the lower bound prints [].
    for (long long i = lower[dim]; i <= upper[dim]; ++i) {
      if (i != lower[dim]) out_ += sep;
      index[dim] = static_cast<LONG>(i);
      // Each deeper level fixes one more index, and an element is read only once every index from
      // left to right is set.
      if (dim + 1 < index.size()) {
        elements(psa, elem, lower, upper, index, dim + 1, depth);
        continue;
      }
      void* p = nullptr;
      if (FAILED(SafeArrayPtrOfIndex(psa, index.data(), &p)) || !p)
        unreadable("array element cannot be read");
      scalar(elem, p, depth);
    }
    out_ += ']';
  }

  bool json_;
  std::string out_;
};

// Line breaks and other control characters of a plain error line, made visible.
std::string one_line(std::string_view text) {
  // Trailing line ends and spaces are trimmed first, and a CRLF pair becomes a single \n; for
  // example, "a\r\nb\n" gives a\nb.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') {
      out += "\\n";
    } else if (text[i] == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Length of the valid UTF-8 sequence at s, or 0 when it is malformed (overlong, surrogate,
// beyond U+10FFFF, truncated).
std::size_t utf8_sequence(std::string_view s) {
  // Called only with a first byte of 0x80 or above; cont checks the length, so a truncated
  // sequence returns 0 instead of reading past the end.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  // Lead bytes 0x80 to 0xC1 and 0xF5 and above fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // E0 needs a second byte of at least A0 to rule out overlong forms, and ED with a second byte
    // of A0 or more would encode a surrogate.
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) >= 0xA0) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

// Flags come first, then the base; for example, 0x6003 gives VT_BYREF|VT_ARRAY|VT_I4.
std::string vt_name(VARTYPE vt) {
  std::string out;
  if (vt & VT_BYREF) out += "VT_BYREF|";
  if (vt & VT_ARRAY) out += "VT_ARRAY|";
  VARTYPE base = static_cast<VARTYPE>(vt & VT_TYPEMASK);
  if (const char* name = base_name(base)) {
    out += name;
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "VT_0x%04X", static_cast<unsigned>(base));
    out += buf;
  }
  return out;
}

// A new writer is used for each call, so an exception leaves nothing behind for the next call.
std::string format_value(const VARIANT& v, output_style style) {
  writer w(style);
  w.variant(v, 0);
  return w.take();
}

std::string format_error(const kn::error_details& e, output_style style) {
  // JSON keeps the source and description whole, including line breaks, because json_string
  // escapes them; only plain style passes them through one_line.
  if (style == output_style::json) {
    return "{\"error\":{\"hresult\":\"" + hresult_text(e.hr) +
           "\",\"source\":" + json_string(e.source) +
           ",\"description\":" + json_string(e.description) + "}}";
  }
  std::string out = "error " + hresult_text(e.hr);
  if (!e.source.empty()) out += " (" + one_line(e.source) + ")";
  std::string description = one_line(e.description);
  if (!description.empty()) out += ": " + description;
  return out;
}

// The cast makes a negative HRESULT print as eight hex digits rather than with a sign.
std::string hresult_text(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x80) {
      switch (s[i]) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
          } else {
            out += s[i];
          }
      }
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence(s.substr(i));
    // Only one byte is replaced and skipped, so decoding starts again at the next byte; a lone
    // 0xC3 followed by "A" gives the replacement character and then A.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out + '"';
}

// std::to_chars without a format gives the shortest text that reads back exactly, and 40 bytes
// holds its longest form.
std::string shortest_text(double d) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Formatting as float keeps float precision, so 0.1f prints as 0.1 and not as the longer digits of
// its double widening.
std::string shortest_text(float f) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

}  // namespace kn::client
