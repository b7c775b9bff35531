// Byte streams: ISequentialStream, IStream, and the growable in-memory stream that stands in for
// the platform's stream on global memory.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

using BOOL = int;
inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
using HGLOBAL = void*;

struct LARGE_INTEGER {
  LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
};
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGC : DWORD {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
  STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
  STGC_CONSOLIDATE = 8,
};
enum LOCKTYPE : DWORD { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 };

struct STATSTG {
  LPOLESTR pwcsName;  // freed by the caller with CoTaskMemFree; null for unnamed streams
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  static constexpr IID iid = kn::make_guid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
  using base = IUnknown;
  // read may be null. Fewer bytes than asked mean the end of the data was reached.
  virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) noexcept = 0;
  virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) noexcept = 0;
};

struct IStream : ISequentialStream {
  static constexpr IID iid = kn::make_guid("{0000000C-0000-0000-C000-000000000046}");
  using base = ISequentialStream;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) noexcept = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) noexcept = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read,
                         ULARGE_INTEGER* written) noexcept = 0;
  virtual HRESULT Commit(DWORD flags) noexcept = 0;
  virtual HRESULT Revert() noexcept = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD type) noexcept = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes,
                               DWORD type) noexcept = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) noexcept = 0;
  virtual HRESULT Clone(IStream** out) noexcept = 0;
};
using LPSTREAM = IStream*;

// A new, empty, growable in-memory stream. The memory is always the stream's own: `global` must
// be null (E_INVALIDARG otherwise) and `delete_on_release` is accepted for either value.
//
// What the memory stream does, as the platform's does for memory:
// - Read past the end returns S_OK with the shorter count (0 at or beyond the end).
// - Seek may go past the end; the gap reads as nothing until a Write fills it with zero bytes.
//   A position before 0 or beyond the size limit fails with STG_E_INVALIDFUNCTION and leaves the
//   position unchanged.
// - Write and SetSize fail with STG_E_MEDIUMFULL beyond kn::memory_stream_max_size, changing
//   nothing. SetSize keeps the seek position.
// - CopyTo copies what is left when the data ends first (S_OK, with the counts saying so) and
//   advances the position by the bytes read; regions of the same memory may overlap.
// - Commit and Revert succeed and do nothing; LockRegion/UnlockRegion are E_NOTIMPL
//   (grfLocksSupported is 0).
// - Stat gives no name, type STGTY_STREAM and cbSize.
// - Clone shares the memory and starts at the same position; each has its own position.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL delete_on_release, LPSTREAM* out);

namespace kn {
// Every stored size and length the controls write is 32 bits wide, so a memory stream never
// grows beyond what 32 bits can announce.
inline constexpr ULONGLONG memory_stream_max_size = 0xFFFFFFFFull;

// A memory stream holding a copy of bytes, positioned at 0. Throws hresult_error.
com_ptr<IStream> make_memory_stream(std::span<const BYTE> bytes = {});
// All bytes of any stream from its start; the seek position is restored. Throws hresult_error.
std::vector<BYTE> stream_bytes(IStream* stream);
}  // namespace kn
