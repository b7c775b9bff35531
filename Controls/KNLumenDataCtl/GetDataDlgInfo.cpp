#include "Controls/KNLumenDataCtl/GetDataDlgInfo.h"

#include "Controls/common/ErrorReporting.h"
#include <utility>

#include "platform/com/persist.h"
#include "platform/com/server.h"

namespace kn::lumen {
namespace {
constexpr std::string_view kSource = "Controls\\KNLumenDataCtl\\GetDataDlgInfo";
constexpr persist_site kSave{"CDlgInfoCollection::Save failed in CComVariant::WriteToStream",
                             kSource};
constexpr persist_site kLoad{"CDlgInfoCollection::Load failed in CComVariant::WriteToStream",
                             kSource};
// The copy of a view state into the control stream has no line of its own in the older builds.
constexpr persist_site kCopy{"CDlgInfoCollection::Save failed in IStream::CopyTo", kSource};

ULONGLONG position_of(IStream* stream) {
  ULARGE_INTEGER at{};
  if (FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at))) return ~0ull;
  return at.QuadPart;
}

// Cuts the stream back to `at` after a failed view-state copy; streams that cannot be cut keep
// what they hold, and the save has failed anyway.
void cut_back(IStream* stream, ULONGLONG at) {
  if (at == ~0ull) return;
  if (SUCCEEDED(stream->Seek(LARGE_INTEGER{static_cast<LONGLONG>(at)}, STREAM_SEEK_SET, nullptr)))
    stream->SetSize(ULARGE_INTEGER{at});
}

void save_view_state(IStream* stream, IStream* view) {
  if (!view) {
    kn::save_i4(stream, 0, kSave, 171);
    return;
  }
  STATSTG stat{};
  persist_check(view->Stat(&stat, STATFLAG_NONAME), kSave, 177);
  if (stat.pwcsName) CoTaskMemFree(stat.pwcsName);
  // Every size the controls store is 32 bits wide; memory streams never grow past that.
  if (stat.cbSize.QuadPart > kn::memory_stream_max_size) persist_failure(kSave, 177);
  const ULONGLONG size = stat.cbSize.QuadPart;
  const ULONGLONG before = position_of(stream);
  kn::save_i4(stream, static_cast<LONG>(static_cast<ULONG>(size)), kSave, 181);
  HRESULT hr = view->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) {
    hr = kn::copy_bytes(view, stream, size);
    if (FAILED(hr)) {
      cut_back(stream, before);
      persist_failure(kCopy, 187);
    }
    return;
  }
  cut_back(stream, before);
  persist_failure(kSave, 184);
}

}  // namespace

const CDlgInfo* CDlgInfoCollection::Find(const kn::bstr& name) const noexcept {
  for (const CDlgInfo& r : records_) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

CDlgInfo& CDlgInfoCollection::FindOrCreate(const kn::bstr& name) {
  for (CDlgInfo& r : records_) {
    if (r.name == name) return r;
  }
  CDlgInfo& r = records_.emplace_back();
  r.name = name;
  return r;
}

void CDlgInfoCollection::Save(IStream* stream) const {
  kn::save_i4(stream, 1, kSave, 86);
  kn::save_i4(stream, static_cast<LONG>(records_.size()), kSave, 90);
  for (const CDlgInfo& r : records_) {
    save_text(stream, r.name, kSave, 152);
    kn::save_i4(stream, r.centred, kSave, 156);
    kn::save_i4(stream, r.start, kSave, 160);
    kn::save_i4(stream, r.count, kSave, 164);
    save_view_state(stream, r.view_state.get());
  }
}

void CDlgInfoCollection::Load(IStream* stream) {
  CDlgInfoCollection loaded;
  load_i4(stream, kLoad, 115);  // version: kept for older readers, not checked
  const LONG count = load_i4(stream, kLoad, 119);
  if (count < 0) persist_failure(kLoad, 119);
  // No room is made for `count` records up front: each one must arrive before it is kept.
  for (LONG i = 0; i < count; ++i) {
    CDlgInfo r;
    r.name = load_text(stream, kLoad, 130);
    r.centred = static_cast<SHORT>(static_cast<USHORT>(load_i4(stream, kLoad, 205) & 0xFFFF));
    r.start = load_i4(stream, kLoad, 210);
    r.count = load_i4(stream, kLoad, 215);
    const auto size = static_cast<ULONG>(load_i4(stream, kLoad, 221));
    if (size != 0) {
      kn::com_ptr<IStream> view;
      persist_check(CreateStreamOnHGlobal(nullptr, TRUE, view.put()), kLoad, 229);
      persist_check(view->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), kLoad, 233);
      persist_check(kn::copy_bytes(stream, view.get(), size), kLoad, 239);
      r.view_state = std::move(view);
    }
    // One record per name. Streams of older builds hold a second one for every opening of the
    // dialog on an instrument, with the defaults: the first of a name is the one that took the
    // user's choices, as FindOrCreate finds it, and it stays.
    if (!loaded.Find(r.name)) loaded.records_.push_back(std::move(r));
  }
  records_ = std::move(loaded.records_);
}
}  // namespace kn::lumen
