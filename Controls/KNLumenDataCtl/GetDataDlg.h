// The Get Data dialog's object: the remembered per-source settings of the connected file and
// instrument, kept for the control's life and saved in the control's stream, and the transfer that
// its OK runs. The dialog's window fills its widgets from this state and hands its values back.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "Controls/KNLumenDataCtl/GetDataDlgInfo.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"
#include "platform/data/transfer.h"
#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "instrument/KNInstrumentSvr.h"

class QWidget;

namespace kn::lumen {
inline constexpr std::string_view kDataInfoHandle = kn::data_info_handle;

// The four strings sent under "<Data Info>": the container (file name or connection), the source
// (data set or module), the date as MM/DD/YY and the time as HH:MM:SS of `now`.
std::vector<std::string> data_info_strings(const std::string& container, const std::string& source,
                                           const std::tm& now);

// What a transfer needs of the dialog's window.
struct transfer_context {
  // The destination view (the broker's current view).
  IKNTransferRawDataType* destination = nullptr;
  // The hosted broker, whose stream persistence keeps the view state of a source.
  IUnknown* broker = nullptr;
  // Creates and shows the progress dialog; it is destroyed when the transfer ends.
  std::function<std::unique_ptr<kn::transfer_progress>()> make_progress;
  // The local time for "<Data Info>".
  std::function<std::tm()> now;
};

// What the control's stream holds of the Get Data dialog.
struct get_data_settings {
  kn::bstr file_key;  // the file the file settings belong to
  kn::bstr current_data_set;
  CDlgInfoCollection file_settings;
  kn::bstr instrument_key;  // the connection the instrument settings belong to
  kn::bstr current_module;
  CDlgInfoCollection instrument_settings;

  // The Get Data block at the stream's position. Throw the failure of the item that failed.
  void save(IStream* stream) const;
  static get_data_settings read(IStream* stream);
};

class CGetDataDlg : public remembers<get_data_settings> {
 public:
  // Makes the file the source; another file than the one the file settings belong to empties them.
  void SetFile(kn::rapid_block_file* file);
  // Makes the instrument the source; another connection name than the one the instrument settings
  // belong to empties them. Throws hresult_error when the name cannot be read.
  void SetInstrument(IInstrument* instrument);
  kn::rapid_block_file* file() const noexcept { return file_; }
  // The host document (the workbook) that the broker hands to the adapter; held while set.
  void SetContainer(IUnknown* container) {
    container_ = kn::com_ptr<IUnknown>::copy_from(container);
  }
  IUnknown* container() const noexcept { return container_.get(); }

  // Shows the dialog modally over owner: 1 after a transfer, 2 on Cancel, 0 when it could not
  // open (its error shown).
  int DoModal(QWidget* owner);
  // The GetData method: the dialog created hidden, its OK steps run on the remembered settings,
  // and the dialog destroyed. True when the transfer ran; false when the user must see the dialog.
  bool run_ok_steps_hidden(QWidget* owner);
  IInstrument* instrument() const noexcept { return instrument_.get(); }

  // Remembers the range and the broker's view state for the current source (the current data set
  // or module, or `selected` when there is none) of the connected side. Throws the persistence
  // failure of the step that failed.
  void save_source_settings(const kn::bstr& selected, LONG start, LONG count, IUnknown* broker);
  // Lets the broker load the record's view state, when it has one. Throws hresult_error.
  static void restore_view_state(const CDlgInfo& record, IUnknown* broker);
  // The data set a non-empty catalogue opens with for a name: the last one of that name, else the
  // first (also for an empty name).
  static std::size_t choose_data_set(const std::vector<kn::data_set_entry>& catalogue,
                                     const kn::bstr& name);

  // The transfer of the OK button, after the dialog's own checks: source is the data set or
  // module, start_sample and sample_count the values of the dialog's edits. False when the
  // destination's validation declined (nothing sent). Throws on every failure; what was sent
  // before stays with the destination.
  bool RunTransfer(const std::string& source, LONG start_sample, LONG sample_count,
                   const transfer_context& context);

 private:
  void transfer_from_file(const std::string& data_set, LONG start, LONG count,
                          const transfer_context& context, kn::transfer_progress& progress);
  void transfer_from_instrument(const std::string& module_name, LONG start, LONG count,
                                const transfer_context& context, kn::transfer_progress& progress);

  kn::rapid_block_file* file_ = nullptr;
  kn::com_ptr<IInstrument> instrument_;
  kn::com_ptr<IUnknown> container_;
};
}  // namespace kn::lumen
