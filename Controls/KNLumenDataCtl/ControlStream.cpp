#include "Controls/KNLumenDataCtl/ControlStream.h"

namespace kn::lumen {

namespace {
constexpr std::string_view kSource = "Controls\\KNLumenDataCtl\\KNLumenData";
}  // namespace

void SaveControlStream(IStream* stream, const CConnectDlg& connect, const CGetDataDlg& getData,
                       const kn::extent& extent) {
  kn::save_i4(stream, 1, {"CKNLumenData::Save failed in CComVariant::WriteToStream", kSource}, 511);
  connect.Save(stream);
  getData.Save(stream);
  if (HRESULT hr = kn::write_extent(stream, extent); FAILED(hr))
    throw kn::hresult_error(hr, "CKNLumenData::Save failed in writing the control's extent",
                            IPersistStreamInit::iid);
}

void LoadControlStream(IStream* stream, CConnectDlg& connect, CGetDataDlg& getData,
                       kn::extent& extent) {
  // version: not checked
  load_i4(stream, {"CKNLumenData::Load failed in CComVariant::WriteToStream", kSource}, 543);
  CConnectDlg::Settings connectSettings = CConnectDlg::Settings::Read(stream);
  CGetDataDlg::Settings getDataSettings = CGetDataDlg::Settings::Read(stream);
  kn::extent loaded;
  if (HRESULT hr = kn::read_extent(stream, &loaded); FAILED(hr))
    throw kn::hresult_error(hr, "CKNLumenData::Load failed in reading the control's extent",
                            IPersistStreamInit::iid);
  connect.settings() = std::move(connectSettings);
  getData.settings() = std::move(getDataSettings);
  extent = loaded;
}
}  // namespace kn::lumen
