/*
 * Writes and reads the control's whole stream: a version of 1, the Connect block, the Get Data
 * block and the extent. Loading reads every block into locals first. They are assigned to the
 * dialogs and the extent only after the last read succeeds, so a failure anywhere leaves all three
 * unchanged.
 */
#include "Controls/KNLumenDataCtl/ControlStream.h"

namespace kn::lumen {
namespace {
constexpr std::string_view kSource = "Controls\\KNLumenDataCtl\\KNLumenData";
}  // namespace

void save_control_stream(IStream* stream, const CConnectDlg& connect, const CGetDataDlg& get_data,
                         const kn::extent& extent) {
  kn::save_i4(stream, 1, {"CKNLumenData::Save failed in CComVariant::WriteToStream", kSource}, 511);
  connect.Save(stream);
  get_data.Save(stream);
  // An extent failure is thrown with the IPersistStreamInit interface id after both dialog blocks
  // were already written.
  if (HRESULT hr = kn::write_extent(stream, extent); FAILED(hr))
    throw kn::hresult_error(hr, "CKNLumenData::Save failed in writing the control's extent",
                            IPersistStreamInit::iid);
}

void load_control_stream(IStream* stream, CConnectDlg& connect, CGetDataDlg& get_data,
                         kn::extent& extent) {
  // version: not checked
  load_i4(stream, {"CKNLumenData::Load failed in CComVariant::WriteToStream", kSource}, 543);
  connect_settings connect_state = connect_settings::read(stream);
  get_data_settings get_data_state = get_data_settings::read(stream);
  kn::extent loaded;
  if (HRESULT hr = kn::read_extent(stream, &loaded); FAILED(hr))
    throw kn::hresult_error(hr, "CKNLumenData::Load failed in reading the control's extent",
                            IPersistStreamInit::iid);
  // The dialogs and the extent are replaced only here, after every read has succeeded.
  connect.settings() = std::move(connect_state);
  get_data.settings() = std::move(get_data_state);
  extent = loaded;
}
}  // namespace kn::lumen
