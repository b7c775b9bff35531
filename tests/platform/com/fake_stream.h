// A stream over a memory stream that misbehaves on request, for the readers' and writers' faults.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/com/implements.h"
#include "platform/com/stream.h"

namespace kn::test {
class fake_stream final : public implements<fake_stream, IStream> {
 public:
  explicit fake_stream(std::vector<BYTE> bytes = {}) : inner_(make_memory_stream(bytes)) {}

  ULONG read_piece = 0xFFFFFFFF;  // at most this many bytes per Read
  bool can_tell = true;           // Seek and Stat work
  ULONG write_room = 0xFFFFFFFF;  // bytes the stream still takes
  HRESULT full_result = S_OK;     // what a Write beyond the room returns (S_OK: a short count)
  ULONG largest_read = 0;         // largest Read asked for
  int writes = 0;                 // Write calls

  HRESULT Read(void* out, ULONG bytes, ULONG* read) noexcept override {
    largest_read = std::max(largest_read, bytes);
    return inner_->Read(out, std::min(bytes, read_piece), read);
  }
  HRESULT Write(const void* in, ULONG bytes, ULONG* written) noexcept override {
    ++writes;
    if (written) *written = 0;
    const ULONG n = std::min(bytes, write_room);
    if (n < bytes && FAILED(full_result)) return full_result;
    write_room -= n;
    return inner_->Write(in, n, written);
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) noexcept override {
    if (!can_tell) return E_NOTIMPL;
    return inner_->Seek(move, origin, at);
  }
  HRESULT SetSize(ULARGE_INTEGER size) noexcept override { return inner_->SetSize(size); }
  HRESULT CopyTo(IStream* to, ULARGE_INTEGER n, ULARGE_INTEGER* r,
                 ULARGE_INTEGER* w) noexcept override {
    return inner_->CopyTo(to, n, r, w);
  }
  HRESULT Commit(DWORD f) noexcept override { return inner_->Commit(f); }
  HRESULT Revert() noexcept override { return inner_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Stat(STATSTG* st, DWORD f) noexcept override {
    if (!can_tell) return E_NOTIMPL;
    return inner_->Stat(st, f);
  }
  HRESULT Clone(IStream** out) noexcept override { return inner_->Clone(out); }

  std::vector<BYTE> bytes() const { return stream_bytes(inner_.get()); }
  // Where the reader is, whether or not the stream tells it.
  ULONGLONG position() const {
    ULARGE_INTEGER at{};
    inner_->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at);
    return at.QuadPart;
  }

 private:
  com_ptr<IStream> inner_;
};
}  // namespace kn::test
