// Stream persistence: IPersist, IPersistStream, IPersistStreamInit, and the persisted value
// encoding that every stream the controls write is made of.
#pragma once

#include <string>
#include <string_view>

#include "platform/automation/bstr.h"
#include "platform/automation/variant.h"
#include "platform/com/stream.h"
#include "platform/com/unknown.h"

struct IPersist : IUnknown {
  static constexpr IID iid = kn::make_guid("{0000010C-0000-0000-C000-000000000046}");
  using base = IUnknown;
  virtual HRESULT GetClassID(CLSID* clsid) noexcept = 0;
};

struct IPersistStream : IPersist {
  static constexpr IID iid = kn::make_guid("{00000109-0000-0000-C000-000000000046}");
  using base = IPersist;
  // S_OK when there are unsaved changes, S_FALSE otherwise.
  virtual HRESULT IsDirty() noexcept = 0;
  virtual HRESULT Load(IStream* stream) noexcept = 0;
  virtual HRESULT Save(IStream* stream, BOOL clear_dirty) noexcept = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept = 0;
};

struct IPersistStreamInit : IPersist {
  static constexpr IID iid = kn::make_guid("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
  using base = IPersist;
  virtual HRESULT IsDirty() noexcept = 0;
  virtual HRESULT Load(IStream* stream) noexcept = 0;
  virtual HRESULT Save(IStream* stream, BOOL clear_dirty) noexcept = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept = 0;
  virtual HRESULT InitNew() noexcept = 0;
};

// The persisted value encoding, all integers little-endian, each item at the stream's current
// position:
// - variant value: 2 bytes variant type, then the value: nothing for VT_EMPTY and VT_NULL;
//   1 byte for VT_I1, VT_UI1; 2 for VT_I2, VT_UI2, VT_BOOL; 4 for VT_I4, VT_UI4, VT_R4, VT_INT,
//   VT_UINT, VT_ERROR; 8 for VT_R8, VT_CY, VT_DATE, VT_I8, VT_UI8; a string value for VT_BSTR.
// - string value: 4 bytes n = the length in bytes + 2, then the UTF-16 characters and a zero
//   character; a null string is n = 0 alone, so null and empty stay apart.
// - extent block: 4 bytes version 0x00000300, then width and height (HIMETRIC), 4 bytes each.
//
// Writers hand each item to the stream in one Write (asking again for the rest only when a
// stream takes part of it) and return the stream's failure, or STG_E_WRITEFAULT when it takes
// nothing more. Other variant types (arrays, references, interfaces, VT_DECIMAL) are refused
// with DISP_E_BADVARTYPE before anything is written.
//
// Readers check every length against the bytes that are left before reading or allocating (when
// the stream cannot tell, memory grows only with the bytes that arrive; a Read that delivers
// nothing is the end of the data) and give: STG_E_READFAULT when the data ends inside an item;
// DISP_E_BADVARTYPE for a variant type outside the list above; E_FAIL for a malformed string (an
// odd n, n = 1, or no zero character at its end) and for an extent block version above 0x300; the
// stream's own failure otherwise. After a failure the position is somewhere inside the bad item and
// out-parameters hold no value (VT_EMPTY, null).
namespace kn {
struct extent {
  LONG width = 0;
  LONG height = 0;
};
inline constexpr DWORD extent_block_version = 0x0300;

HRESULT write_variant(IStream* stream, const VARIANT& value) noexcept;
HRESULT read_variant(IStream* stream, VARIANT* value) noexcept;
// A VT_I4 variant value; reading another type gives DISP_E_TYPEMISMATCH.
HRESULT write_i4(IStream* stream, LONG value) noexcept;
HRESULT read_i4(IStream* stream, LONG* value) noexcept;
HRESULT write_string(IStream* stream, BSTR value) noexcept;
HRESULT read_string(IStream* stream, BSTR* value) noexcept;
HRESULT write_extent(IStream* stream, const extent& value) noexcept;
HRESULT read_extent(IStream* stream, extent* value) noexcept;

// Copies exactly `count` bytes from the position of `from` to the position of `to` (a view state
// embedded in a control stream): STG_E_READFAULT when `from` ends first, STG_E_WRITEFAULT when
// `to` takes fewer, or the streams' own failure. Both positions advance by what was moved.
HRESULT copy_bytes(IStream* from, IStream* to, ULONGLONG count) noexcept;

// ---- Blocks of a control's stream, every failure told with its place

// message + "in File: " + source + ", Line: " + line, as they stand (no blank before "in").
std::string describe_failure(std::string_view message, std::string_view source, int line);

// Who writes or reads an item: the failure message ("CClass::Member failed in Call") and the
// source name.
struct persist_site {
  std::string_view message;
  std::string_view source;
};
// The failure of one item: an automation error E_FAIL described by describe_failure, reported
// against IPersistStreamInit.
[[noreturn]] void persist_failure(const persist_site& site, int line = __builtin_LINE());
// Throws persist_failure when hr is a failure.
void persist_check(HRESULT hr, const persist_site& site, int line = __builtin_LINE());

// The items of the encoding above; each throws persist_failure when the stream's call fails.
void save_i4(IStream* stream, LONG value, const persist_site& site, int line = __builtin_LINE());
LONG load_i4(IStream* stream, const persist_site& site, int line = __builtin_LINE());
void save_string(IStream* stream, BSTR value, const persist_site& site,
                 int line = __builtin_LINE());
bstr load_string(IStream* stream, const persist_site& site, int line = __builtin_LINE());
// A variant value of type VT_BSTR; reading any other type fails as well.
void save_text(IStream* stream, const bstr& text, const persist_site& site,
               int line = __builtin_LINE());
bstr load_text(IStream* stream, const persist_site& site, int line = __builtin_LINE());
}  // namespace kn
