#include "Controls/KNLumenDataCtl/GetDataDlg.h"

#include "platform/com/persist.h"

namespace kn::lumen {

namespace {

constexpr std::string_view kSource = "Controls\\KNLumenDataCtl\\GetDataDlg";
constexpr persist_site kSave{"CGetDataDlg::Save failed in CComVariant::WriteToStream", kSource};
constexpr persist_site kLoad{"CGetDataDlg::Load failed in CComVariant::WriteToStream", kSource};
}  // namespace

void GetDataSettings::Save(IStream* stream) const {
  persist_check(kn::write_i4(stream, 1), kSave, 123);
  save_text(stream, fileKey, kSave, 129);
  save_text(stream, currentDataSet, kSave, 133);
  fileSettings.Save(stream);
  save_text(stream, instrumentKey, kSave, 143);
  save_text(stream, currentModule, kSave, 147);
  instrumentSettings.Save(stream);
}

GetDataSettings GetDataSettings::Read(IStream* stream) {
  GetDataSettings s;
  load_i4(stream, kLoad, 162);  // version: not checked
  s.fileKey = load_text(stream, kLoad, 166);
  s.currentDataSet = load_text(stream, kLoad, 171);
  s.fileSettings.Load(stream);
  s.instrumentKey = load_text(stream, kLoad, 181);
  s.currentModule = load_text(stream, kLoad, 186);
  s.instrumentSettings.Load(stream);
  return s;
}

void CGetDataDlg::SetFile(kn::rapid_block_file* file) {
  file_ = file;
  instrument_ = nullptr;
  kn::bstr name(file ? file->file_name() : std::string());
  if (!(name == settings_.fileKey)) {
    settings_.fileSettings.Clear();
    settings_.currentDataSet = kn::bstr();
  }
  settings_.fileKey = std::move(name);
}

void CGetDataDlg::SetInstrument(IInstrument* instrument) {
  file_ = nullptr;
  instrument_ = kn::com_ptr<IInstrument>::copy_from(instrument);
  kn::bstr name;
  if (instrument) kn::check(instrument->get_ConnectionName(name.put()));
  if (!(name == settings_.instrumentKey)) {
    settings_.instrumentSettings.Clear();
    settings_.currentModule = kn::bstr();
  }
  settings_.instrumentKey = std::move(name);
}

void CGetDataDlg::SaveSourceSettings(const kn::bstr& selected, LONG start, LONG count,
                                     IUnknown* broker) {
  const bool fromFile = file_ != nullptr;
  const kn::bstr& current = fromFile ? settings_.currentDataSet : settings_.currentModule;
  CDlgInfoCollection& records = fromFile ? settings_.fileSettings : settings_.instrumentSettings;
  CDlgInfo& record = records.FindOrCreate(current.empty() ? selected : current);
  record.start = start;
  record.count = count;
  record.centred = 0;
  if (!record.viewState)
    persist_check(CreateStreamOnHGlobal(nullptr, TRUE, record.viewState.put()), kSave, 234);
  // Emptied as well as rewound, so that a shorter state leaves nothing of a longer one behind.
  HRESULT hr = record.viewState->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = record.viewState->SetSize(ULARGE_INTEGER{0});
  persist_check(hr, kSave, 239);
  kn::com_ptr<IPersistStreamInit> persist;
  if (!broker || FAILED(broker->QueryInterface(IPersistStreamInit::iid, persist.put_void())))
    persist_failure(kSave, 243);
  persist_check(persist->Save(record.viewState.get(), TRUE), kSave, 245);
}

void CGetDataDlg::RestoreViewState(const CDlgInfo& record, IUnknown* broker) {
  if (!record.viewState || !broker) return;
  kn::check(record.viewState->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr));
  auto persist = kn::com_ptr<IUnknown>::copy_from(broker).as<IPersistStreamInit>();
  kn::check(persist->Load(record.viewState.get()));
}

std::size_t CGetDataDlg::ChooseDataSet(const std::vector<kn::data_set_entry>& catalogue,
                                       CDlgInfo& record) {
  if (record.name.empty()) {
    if (!catalogue.empty()) record.name = kn::bstr(catalogue.front().name);
    return 0;
  }
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < catalogue.size(); ++i)
    if (kn::bstr(catalogue[i].name) == record.name) chosen = i;
  return chosen;
}
}  // namespace kn::lumen
