/*
 * Implements the in-memory IStream behind CreateStreamOnHGlobal and make_memory_stream, and reads
 * any IStream back into a vector. Each stream object holds a byte vector through a shared_ptr plus
 * its own position, so clones see each other's writes but seek independently. Every path that can
 * grow the vector checks memory_stream_max_size first, so a refused request changes nothing. Work
 * that may allocate runs inside kn::guard, whose result the noexcept methods return.
 */
#include "platform/com/stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/com/implements.h"

namespace {
using buffer = std::vector<BYTE>;

class CMemoryStream final : public kn::implements<CMemoryStream, IStream> {
 public:
  // The position argument lets Clone start a new object where this one stands; position_ may lie
  // past the end of the data.
  explicit CMemoryStream(std::shared_ptr<buffer> data, ULONGLONG position = 0)
      : data_(std::move(data)), position_(position) {}

  HRESULT Read(void* out, ULONG bytes, ULONG* read) noexcept override {
    if (read) *read = 0;
    if (!out && bytes) return STG_E_INVALIDPOINTER;
    const ULONGLONG size = data_->size();
    // Reads what is left, up to bytes: with size 10 and position 8, asking 5 gives n = 2; at
    // position 12 n is 0 and Read still returns S_OK.
    const ULONG n =
        position_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(bytes, size - position_));
    if (n) std::memcpy(out, data_->data() + position_, n);
    position_ += n;
    if (read) *read = n;
    return S_OK;
  }

  HRESULT Write(const void* in, ULONG bytes, ULONG* written) noexcept override {
    if (written) *written = 0;
    if (!in && bytes) return STG_E_INVALIDPOINTER;
    // A zero-byte write changes nothing, not even the size when the position lies past the end.
    if (!bytes) return S_OK;
    // position_ never exceeds the limit, so the sum cannot wrap.
    const ULONGLONG end = position_ + bytes;
    if (end > kn::memory_stream_max_size) return STG_E_MEDIUMFULL;
    return kn::guard(source(), [&] {
      // Growing through resize zero-fills any gap: size 4, position 10, writing 2 bytes gives size
      // 12 with bytes 4 to 9 zero.
      if (end > data_->size()) data_->resize(end);
      std::memcpy(data_->data() + position_, in, bytes);
      position_ = end;
      if (written) *written = bytes;
      return S_OK;
    });
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) noexcept override {
    // Reporting the old position first means a failed seek still returns the unchanged position.
    if (new_position) new_position->QuadPart = position_;
    LONGLONG from = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        from = 0;
        break;
      case STREAM_SEEK_CUR:
        from = static_cast<LONGLONG>(position_);
        break;
      case STREAM_SEEK_END:
        from = static_cast<LONGLONG>(data_->size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    // Both operands are far from the limits of LONGLONG except move; check before adding.
    const auto limit = static_cast<LONGLONG>(kn::memory_stream_max_size);
    // With from = 100, a move of -150 fails because it would end below 0, and any move above limit
    // - 100 fails because it would pass the limit.
    if (move.QuadPart < -from || move.QuadPart > limit - from) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(from + move.QuadPart);
    if (new_position) new_position->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) noexcept override {
    if (size.QuadPart > kn::memory_stream_max_size) return STG_E_MEDIUMFULL;
    return kn::guard(source(), [&] {
      // The position is kept even when the stream shrinks below it; Read then returns 0 bytes
      // until the stream grows again.
      data_->resize(size.QuadPart);
      return S_OK;
    });
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read,
                 ULARGE_INTEGER* written) noexcept override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    return kn::guard(source(), [&] {
      const ULONGLONG size = data_->size();
      const ULONGLONG n = position_ >= size ? 0 : std::min(bytes.QuadPart, size - position_);
      // A snapshot keeps the copy right when the target shares our memory.
      const buffer chunk(data_->begin() + static_cast<std::ptrdiff_t>(position_),
                         data_->begin() + static_cast<std::ptrdiff_t>(position_ + n));
      position_ += n;
      if (read) read->QuadPart = n;
      ULONG done = 0;
      // n never exceeds the size, and the size never exceeds memory_stream_max_size, so the cast
      // to ULONG keeps every byte.
      HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(n), &done);
      if (written) written->QuadPart = done;
      return hr;
    });
  }

  HRESULT Commit(DWORD) noexcept override { return S_OK; }
  HRESULT Revert() noexcept override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override {
    return E_NOTIMPL;
  }

  HRESULT Stat(STATSTG* stat, DWORD) noexcept override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data_->size();
    return S_OK;
  }

  HRESULT Clone(IStream** out) noexcept override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    return kn::guard(source(), [&] {
      *out = kn::make<CMemoryStream>(data_, position_).detach();
      return S_OK;
    });
  }

 private:
  std::shared_ptr<buffer> data_;
  ULONGLONG position_;
};
}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL, LPSTREAM* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Only a null handle is accepted; the stream always allocates its own memory.
  if (global) return E_INVALIDARG;
  return kn::guard({}, [&] {
    *out = kn::make<CMemoryStream>(std::make_shared<buffer>()).detach();
    return S_OK;
  });
}

namespace kn {
com_ptr<IStream> make_memory_stream(std::span<const BYTE> bytes) {
  if (bytes.size() > memory_stream_max_size) throw hresult_error(STG_E_MEDIUMFULL);
  return make<CMemoryStream>(std::make_shared<buffer>(bytes.begin(), bytes.end()));
}

std::vector<BYTE> stream_bytes(IStream* stream) {
  if (!stream) throw hresult_error(E_POINTER);
  ULARGE_INTEGER at{};
  // Saves the caller's position, then rewinds, so the bytes come from the start.
  check(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at));
  check(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr));
  // Grows with what actually arrives, whatever size the stream claims.
  std::vector<BYTE> out;
  HRESULT hr = S_OK;
  for (;;) {
    const std::size_t old = out.size();
    out.resize(old + 65536);
    ULONG got = 0;
    hr = stream->Read(out.data() + old, 65536, &got);
    // On a failed read the chunk is dropped, and a read of 0 bytes ends the loop.
    out.resize(old + (SUCCEEDED(hr) ? got : 0));
    if (FAILED(hr) || got == 0) break;
  }
  // The position is restored even after a read error, and the read error is reported ahead of the
  // seek's.
  HRESULT back =
      stream->Seek(LARGE_INTEGER{static_cast<LONGLONG>(at.QuadPart)}, STREAM_SEEK_SET, nullptr);
  check(hr);
  check(back);
  return out;
}
}  // namespace kn
