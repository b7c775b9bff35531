/*
 * Writes and reads the Get Data block of the control's stream, and keeps the per-source settings
 * in step with the connected source. The block holds a version of 1, then the file key, current
 * data set and file settings, then the same three for the instrument; save and read must keep this
 * order. SetFile and SetInstrument make one side current and drop the other, emptying that side's
 * settings when its source changed. save_source_settings and restore_view_state keep a source's
 * range and the broker's view state in a memory stream on its record.
 */
#include "Controls/KNLumenDataCtl/GetDataDlg.h"

#include "platform/com/persist.h"

namespace kn::lumen {
namespace {
constexpr std::string_view kSource = "Controls\\KNLumenDataCtl\\GetDataDlg";
constexpr persist_site kSave{"CGetDataDlg::Save failed in CComVariant::WriteToStream", kSource};
constexpr persist_site kLoad{"CGetDataDlg::Load failed in CComVariant::WriteToStream", kSource};
}  // namespace

void get_data_settings::save(IStream* stream) const {
  kn::save_i4(stream, 1, kSave, 123);
  save_text(stream, file_key, kSave, 129);
  save_text(stream, current_data_set, kSave, 133);
  file_settings.Save(stream);
  save_text(stream, instrument_key, kSave, 143);
  save_text(stream, current_module, kSave, 147);
  instrument_settings.Save(stream);
}

get_data_settings get_data_settings::read(IStream* stream) {
  get_data_settings s;
  load_i4(stream, kLoad, 162);  // version: not checked
  s.file_key = load_text(stream, kLoad, 166);
  s.current_data_set = load_text(stream, kLoad, 171);
  s.file_settings.Load(stream);
  s.instrument_key = load_text(stream, kLoad, 181);
  s.current_module = load_text(stream, kLoad, 186);
  s.instrument_settings.Load(stream);
  return s;
}

void CGetDataDlg::SetFile(kn::rapid_block_file* file) {
  file_ = file;
  instrument_ = nullptr;
  kn::bstr name(file ? file->file_name() : std::string());
  // The settings are cleared whenever the new name differs from file_key; the key then takes the
  // new name either way.
  if (!(name == settings_.file_key)) {
    settings_.file_settings.Clear();
    settings_.current_data_set = kn::bstr();
  }
  settings_.file_key = std::move(name);
}

void CGetDataDlg::SetInstrument(IInstrument* instrument) {
  file_ = nullptr;
  instrument_ = kn::com_ptr<IInstrument>::copy_from(instrument);
  kn::bstr name;
  // A failed name read throws after file_ and instrument_ have already changed, leaving the key
  // and settings as they were.
  if (instrument) kn::check(instrument->get_ConnectionName(name.put()));
  if (!(name == settings_.instrument_key)) {
    settings_.instrument_settings.Clear();
    settings_.current_module = kn::bstr();
  }
  settings_.instrument_key = std::move(name);
}

void CGetDataDlg::save_source_settings(const kn::bstr& selected, LONG start, LONG count,
                                       IUnknown* broker) {
  const bool from_file = file_ != nullptr;
  const kn::bstr& current = from_file ? settings_.current_data_set : settings_.current_module;
  CDlgInfoCollection& records = from_file ? settings_.file_settings : settings_.instrument_settings;
  // The record is found by the current data set or module, and by selected only when that is
  // empty; a missing record is created.
  CDlgInfo& record = records.FindOrCreate(current.empty() ? selected : current);
  record.start = start;
  record.count = count;
  record.centred = 0;
  // A record's view stream is created on the first save and reused after that.
  if (!record.view_state)
    persist_check(CreateStreamOnHGlobal(nullptr, TRUE, record.view_state.put()), kSave, 234);
  // Emptied as well as rewound, so that a shorter state leaves nothing of a longer one behind.
  HRESULT hr = record.view_state->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = record.view_state->SetSize(ULARGE_INTEGER{0});
  persist_check(hr, kSave, 239);
  kn::com_ptr<IPersistStreamInit> persist;
  // A broker without stream persistence is reported as a save failure; by then the range has
  // already been stored in the record.
  if (!broker || FAILED(broker->QueryInterface(IPersistStreamInit::iid, persist.put_void())))
    persist_failure(kSave, 243);
  persist_check(persist->Save(record.view_state.get(), TRUE), kSave, 245);
}

void CGetDataDlg::restore_view_state(const CDlgInfo& record, IUnknown* broker) {
  // There is nothing to restore without a stream or a broker; the stream is rewound so that Load
  // reads it from its start.
  if (!record.view_state || !broker) return;
  kn::check(record.view_state->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr));
  auto persist = kn::com_ptr<IUnknown>::copy_from(broker).as<IPersistStreamInit>();
  kn::check(persist->Load(record.view_state.get()));
}

std::size_t CGetDataDlg::choose_data_set(const std::vector<kn::data_set_entry>& catalogue,
                                         const kn::bstr& name) {
  std::size_t chosen = 0;
  if (name.empty()) return chosen;
  // Later matches overwrite earlier ones, so the last entry with the name wins and no match keeps
  // 0; e.g. {A, B, A} with A gives 2.
  for (std::size_t i = 0; i < catalogue.size(); ++i)
    if (kn::bstr(catalogue[i].name) == name) chosen = i;
  return chosen;
}
}  // namespace kn::lumen
