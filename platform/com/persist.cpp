/*
 * Encodes single variants, strings and extent blocks to and from IStreams in a little-endian
 * format. It also wraps those readers and writers in throwing save and load helpers for a
 * control's stream. Writers build each item in a byte vector with put_le and hand it to write_all;
 * readers pull fixed headers through read_all and decode them with get_le. value_size is the one
 * table write_variant and read_variant share to decide how many value bytes follow a type, so both
 * sides agree on lengths. The throwing helpers send each failed HRESULT through persist_check to
 * persist_failure, whose message ends with the source name and line.
 */
#include "platform/com/persist.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/automation/hresult_error.h"
#include "platform/com/server.h"

namespace {
using bytes = std::vector<BYTE>;

void put_le(bytes& out, ULONGLONG v, unsigned size) {
  // Least significant byte first: put_le(b, 0x0302, 2) appends 0x02, then 0x03.
  for (unsigned i = 0; i < size; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
ULONGLONG get_le(const BYTE* in, unsigned size) {
  ULONGLONG v = 0;
  // Reverses put_le: bytes 0x02, 0x03 give 0x0302.
  for (unsigned i = 0; i < size; ++i) v |= ULONGLONG{in[i]} << (8 * i);
  return v;
}

// Bytes the value of a variant type takes, 0 for none, -1 for a string value, -2 for a type the
// encoding does not carry.
int value_size(VARTYPE vt) {
  // -1 and -2 are sentinels that callers test before using the result as a byte count; any
  // unlisted type, VT_BYREF and VT_ARRAY combinations included, falls to the default.
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      return 0;
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_BSTR:
      return -1;
    default:
      return -2;
  }
}

// A short count is taken as the end of the room (or of the data); a stream that hands over
// less than asked but more than nothing is asked again for the rest.
HRESULT write_all(IStream* s, const bytes& b) {
  std::size_t at = 0;
  while (at < b.size()) {
    ULONG done = 0;
    HRESULT hr = s->Write(b.data() + at, static_cast<ULONG>(b.size() - at), &done);
    if (FAILED(hr)) return hr;
    // A Write that succeeds but takes zero bytes would loop forever, so it ends the write as a
    // fault.
    if (done == 0) return STG_E_WRITEFAULT;
    // min keeps at within the vector even if the stream claims more bytes than it was handed.
    at += std::min<std::size_t>(done, b.size() - at);
  }
  return S_OK;
}

HRESULT read_all(IStream* s, BYTE* out, ULONG n) {
  ULONG at = 0;
  while (at < n) {
    ULONG got = 0;
    HRESULT hr = s->Read(out + at, n - at, &got);
    if (FAILED(hr)) return hr;
    // A Read that succeeds with zero bytes is the end of the data, inside the item.
    if (got == 0) return STG_E_READFAULT;
    at += std::min(got, n - at);
  }
  return S_OK;
}

// The bytes left after the position, when the stream can tell.
bool bytes_left(IStream* s, ULONGLONG* left) {
  ULARGE_INTEGER at{};
  STATSTG st{};
  // Position first, then size; if either call fails, the caller goes on without the length check.
  if (FAILED(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at))) return false;
  if (FAILED(s->Stat(&st, STATFLAG_NONAME))) return false;
  if (st.pwcsName) CoTaskMemFree(st.pwcsName);
  *left = st.cbSize.QuadPart > at.QuadPart ? st.cbSize.QuadPart - at.QuadPart : 0;
  return true;
}

HRESULT append_string(bytes& out, BSTR s) {
  if (!s) {
    // A null BSTR is n = 0 with no characters; an empty one is n = 2 with only the terminator, so
    // the two stay apart.
    put_le(out, 0, 4);
    return S_OK;
  }
  const ULONGLONG chars = SysStringLen(s);
  // Example: a two-character string gives n = 2 * 2 + 2 = 6, four bytes of text plus the zero
  // character.
  const ULONGLONG n = chars * 2 + 2;
  // n must fit the 4-byte length field.
  if (n > 0xFFFFFFFFull) return E_INVALIDARG;
  out.reserve(out.size() + 4 + n);
  put_le(out, n, 4);
  for (ULONGLONG i = 0; i < chars; ++i) put_le(out, s[i], 2);
  put_le(out, 0, 2);
  return S_OK;
}

HRESULT read_string_value(IStream* s, BSTR* out) {
  BYTE head[4];
  HRESULT hr = read_all(s, head, 4);
  if (FAILED(hr)) return hr;
  const ULONG n = static_cast<ULONG>(get_le(head, 4));
  // n = 0 is the null string; *out is left as the caller set it.
  if (n == 0) return S_OK;
  // An odd n cannot hold whole UTF-16 units; this also refuses n = 1.
  if (n % 2 != 0) return E_FAIL;
  ULONGLONG left = 0;
  // When the stream can tell its size, a length longer than what remains is refused before
  // anything is allocated.
  if (bytes_left(s, &left) && n > left) return STG_E_READFAULT;
  // Read in pieces so that memory follows the bytes that actually arrive even when the stream
  // cannot tell its size.
  bytes data;
  constexpr ULONG piece = 1 << 16;
  while (data.size() < n) {
    const ULONG want = std::min<ULONG>(piece, n - static_cast<ULONG>(data.size()));
    const std::size_t at = data.size();
    data.resize(at + want);
    hr = read_all(s, data.data() + at, want);
    if (FAILED(hr)) return hr;
  }
  // Example: n = 6 gives 2 characters, with the terminator at byte offset 4.
  const ULONG chars = n / 2 - 1;
  if (get_le(data.data() + 2 * chars, 2) != 0) return E_FAIL;
  // With a null source, SysAllocStringLen allocates room for chars units plus its own terminator;
  // the loop below fills it.
  BSTR b = SysAllocStringLen(nullptr, chars);
  if (!b) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < chars; ++i) b[i] = static_cast<OLECHAR>(get_le(data.data() + 2 * i, 2));
  *out = b;
  return S_OK;
}
}  // namespace

namespace kn {
HRESULT write_variant(IStream* stream, const VARIANT& value) noexcept {
  if (!stream) return E_POINTER;
  const int size = value_size(value.vt);
  // Unsupported types are refused before anything reaches the stream.
  if (size == -2) return DISP_E_BADVARTYPE;
  return guard({}, [&] {
    bytes b;
    // The 2-byte type comes first; a string value then follows with its own 4-byte length.
    put_le(b, value.vt, 2);
    if (size == -1) {
      HRESULT hr = append_string(b, value.bstrVal);
      if (FAILED(hr)) return hr;
    } else if (size > 0) {
      // Every member of the value union starts at its first byte.
      ULONGLONG v = 0;
      switch (size) {
        case 1:
          v = value.bVal;
          break;
        case 2: {
          std::uint16_t x;
          // memcpy takes the raw bits, so VT_BOOL, VT_R4 or VT_ERROR values are stored as their
          // bit patterns, not converted.
          std::memcpy(&x, &value.iVal, 2);
          v = x;
          break;
        }
        case 4: {
          std::uint32_t x;
          std::memcpy(&x, &value.lVal, 4);
          v = x;
          break;
        }
        default:
          std::memcpy(&v, &value.llVal, 8);
          break;
      }
      put_le(b, v, static_cast<unsigned>(size));
    }
    return write_all(stream, b);
  });
}

HRESULT read_variant(IStream* stream, VARIANT* value) noexcept {
  if (!value) return E_POINTER;
  // value is emptied before the stream check, so every failure path leaves it VT_EMPTY.
  VariantInit(value);
  if (!stream) return E_POINTER;
  return guard({}, [&] {
    // Holds the 2-byte type first, then a value of up to 8 bytes.
    BYTE head[8];
    HRESULT hr = read_all(stream, head, 2);
    if (FAILED(hr)) return hr;
    const auto vt = static_cast<VARTYPE>(get_le(head, 2));
    const int size = value_size(vt);
    if (size == -2) return DISP_E_BADVARTYPE;
    VARIANT v;
    VariantInit(&v);
    if (size == -1) {
      hr = read_string_value(stream, &v.bstrVal);
    } else if (size > 0) {
      hr = read_all(stream, head, static_cast<ULONG>(size));
      if (SUCCEEDED(hr)) {
        const ULONGLONG x = get_le(head, static_cast<unsigned>(size));
        switch (size) {
          case 1:
            v.bVal = static_cast<BYTE>(x);
            break;
          case 2: {
            const auto y = static_cast<std::uint16_t>(x);
            std::memcpy(&v.iVal, &y, 2);
            break;
          }
          case 4: {
            const auto y = static_cast<std::uint32_t>(x);
            std::memcpy(&v.lVal, &y, 4);
            break;
          }
          default:
            std::memcpy(&v.llVal, &x, 8);
            break;
        }
      }
    }
    if (FAILED(hr)) return hr;
    // vt is set only after the value is complete, so a failure returns with *value still VT_EMPTY.
    v.vt = vt;
    *value = v;
    return S_OK;
  });
}

HRESULT write_i4(IStream* stream, LONG value) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return write_variant(stream, v);
}

HRESULT read_i4(IStream* stream, LONG* value) noexcept {
  if (!value) return E_POINTER;
  *value = 0;
  VARIANT v;
  HRESULT hr = read_variant(stream, &v);
  if (FAILED(hr)) return hr;
  // A well-formed variant of another type, a string for one, is cleared before the mismatch is
  // reported.
  if (v.vt != VT_I4) {
    VariantClear(&v);
    return DISP_E_TYPEMISMATCH;
  }
  *value = v.lVal;
  return S_OK;
}

HRESULT write_string(IStream* stream, BSTR value) noexcept {
  if (!stream) return E_POINTER;
  return guard({}, [&] {
    bytes b;
    HRESULT hr = append_string(b, value);
    return FAILED(hr) ? hr : write_all(stream, b);
  });
}

HRESULT read_string(IStream* stream, BSTR* value) noexcept {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!stream) return E_POINTER;
  return guard({}, [&] { return read_string_value(stream, value); });
}

HRESULT write_extent(IStream* stream, const extent& value) noexcept {
  if (!stream) return E_POINTER;
  return guard({}, [&] {
    bytes b;
    put_le(b, extent_block_version, 4);
    // The uint32 casts keep a negative width or height as its two's-complement bits.
    put_le(b, static_cast<std::uint32_t>(value.width), 4);
    put_le(b, static_cast<std::uint32_t>(value.height), 4);
    return write_all(stream, b);
  });
}

HRESULT read_extent(IStream* stream, extent* value) noexcept {
  if (!value) return E_POINTER;
  *value = extent{};
  if (!stream) return E_POINTER;
  BYTE b[12];
  HRESULT hr = read_all(stream, b, 4);
  if (FAILED(hr)) return hr;
  // Versions up to 0x300 are accepted; a higher one fails before the size fields are read.
  if (get_le(b, 4) > extent_block_version) return E_FAIL;
  hr = read_all(stream, b + 4, 8);
  if (FAILED(hr)) return hr;
  // The reverse of the writer: the 32-bit pattern becomes a signed LONG again.
  value->width = static_cast<LONG>(static_cast<std::uint32_t>(get_le(b + 4, 4)));
  value->height = static_cast<LONG>(static_cast<std::uint32_t>(get_le(b + 8, 4)));
  return S_OK;
}

HRESULT copy_bytes(IStream* from, IStream* to, ULONGLONG count) noexcept {
  if (!from || !to) return E_POINTER;
  ULARGE_INTEGER read{}, written{};
  // CopyTo reports how much it read and wrote; a short count becomes the read or write fault.
  HRESULT hr = from->CopyTo(to, ULARGE_INTEGER{count}, &read, &written);
  if (FAILED(hr)) return hr;
  if (read.QuadPart < count) return STG_E_READFAULT;
  return written.QuadPart < count ? STG_E_WRITEFAULT : S_OK;
}

std::string describe_failure(std::string_view message, std::string_view source, int line) {
  std::string s(message);
  s += "in File: ";
  s += source;
  s += ", Line: ";
  s += std::to_string(line);
  return s;
}

void persist_failure(const persist_site& site, int line) {
  throw hresult_error(E_FAIL, describe_failure(site.message, site.source, line),
                      IPersistStreamInit::iid);
}

void persist_check(HRESULT hr, const persist_site& site, int line) {
  if (FAILED(hr)) persist_failure(site, line);
}

void save_i4(IStream* stream, LONG value, const persist_site& site, int line) {
  persist_check(write_i4(stream, value), site, line);
}

LONG load_i4(IStream* stream, const persist_site& site, int line) {
  LONG n = 0;
  persist_check(read_i4(stream, &n), site, line);
  return n;
}

void save_string(IStream* stream, BSTR value, const persist_site& site, int line) {
  persist_check(write_string(stream, value), site, line);
}

bstr load_string(IStream* stream, const persist_site& site, int line) {
  bstr s;
  persist_check(read_string(stream, s.put()), site, line);
  return s;
}

void save_text(IStream* stream, const bstr& text, const persist_site& site, int line) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text.get();
  persist_check(write_variant(stream, v), site, line);
}

bstr load_text(IStream* stream, const persist_site& site, int line) {
  variant v;
  persist_check(read_variant(stream, &v), site, line);
  // A non-string variant is reported with the same site and line as a stream failure.
  if (v.vt != VT_BSTR) persist_failure(site, line);
  // The string is taken out of v, so v's destructor does not free what the returned bstr now owns.
  return bstr::attach(std::exchange(v.bstrVal, nullptr));
}
}  // namespace kn
