// The data set transfer behind the Get Data dialog's OK: the destination's validation, the
// progress dialog, "<Data Info>", the labels of the file's data set or of the instrument's module,
// and the settings saved afterwards.
#include <cstdio>

#include "Controls/KNLumenDataCtl/FileErrors.h"
#include "Controls/KNLumenDataCtl/GetDataDlg.h"
#include "Controls/KNLumenDataCtl/InstrumentSource/instrument_source.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/view_destination.h"
#include "platform/sys/system_info.h"

namespace kn::lumen {
namespace {
// "<Data Info>" when the destination selected it: the first such handle gets the four strings.
void send_data_info(kn::view_destination& destination, const std::string& container,
                    const std::string& source, const transfer_context& context) {
  // Only the first handle equal to kDataInfoHandle gets the strings; with no such handle nothing
  // is sent.
  for (const std::string& handle : destination.selected_data_handles()) {
    if (handle != kDataInfoHandle) continue;
    // context.now supplies the time when it is set; otherwise the system's local time is used.
    const std::tm now = context.now ? context.now() : kn::sys::local_time_now();
    destination.put_data(handle, kn::typed_column(data_info_strings(container, source, now)));
    return;
  }
}
}  // namespace

std::vector<std::string> data_info_strings(const std::string& container, const std::string& source,
                                           const std::tm& now) {
  // Each field is reduced modulo 100 to fit two digits; e.g. tm_hour 9, tm_min 5 and tm_sec 7 give
  // "09:05:07", and tm_year 124 gives the year field "24".
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", (now.tm_mon + 1) % 100, now.tm_mday % 100,
                (now.tm_year + 1900) % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.tm_hour % 100, now.tm_min % 100,
                now.tm_sec % 100);
  return {container, source, date, time};
}

bool CGetDataDlg::RunTransfer(const std::string& source, LONG start_sample, LONG sample_count,
                              const transfer_context& context) {
  if (!context.destination) throw kn::hresult_error(E_POINTER);
  kn::view_destination destination(
      kn::com_ptr<IKNTransferRawDataType>::copy_from(context.destination));
  // The handle count times the transferred sample count sets the progress total; e.g. 3 handles
  // and 1000 samples give 3000.
  const auto handles = static_cast<double>(destination.selected_data_handles().size());

  VARIANT hardError;
  VariantInit(&hardError);
  hardError.vt = VT_BOOL;
  hardError.boolVal = VARIANT_FALSE;
  VARIANT_BOOL valid = VARIANT_FALSE;
  kn::check(context.destination->Validate(sample_count, hardError, &valid));
  // When validation declines, false is returned before any progress dialog or data.
  if (valid != VARIANT_TRUE) return false;

  LONG count = sample_count;
  LONG most = 0;
  kn::check(context.destination->get_MaxDataPoints(&most));
  // The count is lowered to the destination's maximum; e.g. 5000 asked with a maximum of 4096
  // transfers 4096.
  if (most < count) count = most;

  std::unique_ptr<kn::transfer_progress> progress =
      context.make_progress ? context.make_progress() : nullptr;
  // Without a progress factory, or when it yields nothing, E_POINTER is thrown before anything is
  // sent.
  if (!progress) throw kn::hresult_error(E_POINTER);
  progress->set_total(handles * count);
  // The file side is tried first; with neither source set nothing is sent, but the settings are
  // still saved and true is returned.
  if (file_) {
    transfer_from_file(source, start_sample, count, context, *progress);
  } else if (instrument_) {
    transfer_from_instrument(source, start_sample, count, context, *progress);
  }
  // The settings keep what the user asked for, not the destination's lowered count.
  save_source_settings(kn::bstr(source), start_sample, sample_count, context.broker);
  return true;
}

void CGetDataDlg::transfer_from_file(const std::string& data_set, LONG start, LONG count,
                                     const transfer_context& context,
                                     kn::transfer_progress& progress) {
  kn::view_destination destination(
      kn::com_ptr<IKNTransferRawDataType>::copy_from(context.destination));
  // "<Data Info>" is sent before the data set's own columns.
  send_data_info(destination, file_->file_name(), data_set, context);
  raise_file_errors([&] { file_->transfer(destination, data_set, start, count, &progress); });
}

void CGetDataDlg::transfer_from_instrument(const std::string& module_name, LONG start, LONG count,
                                           const transfer_context& context,
                                           kn::transfer_progress& progress) {
  const kn::instrument_source source(instrument_);
  kn::com_ptr<IModule> module = source.module(module_name);
  // A module that the source cannot find sends nothing and is not treated as an error; the
  // settings are still saved.
  if (!module) return;
  kn::view_destination destination(
      kn::com_ptr<IKNTransferRawDataType>::copy_from(context.destination));
  send_data_info(destination, source.connection_name(), module_name, context);
  source.transfer(destination, module.get(), module_name, start, count, &progress);
}
}  // namespace kn::lumen
