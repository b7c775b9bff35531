// The Rapid Block data file reader: opens and checks a file, catalogues its data
// sets and transfers the selected labels of one data set into a destination view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rb_stream.h"
#include "platform/data/typed_column.h"

namespace kn {

// What the reader needs of a transfer view's raw-data interface. Exceptions thrown
// here pass through the reader unchanged.
class raw_data_destination {
 public:
  virtual ~raw_data_destination() = default;
  // The handles the user chose, in the view's order.
  virtual std::vector<std::string> SelectedDataHandles() = 0;
  // One label's values. The column stays the caller's; more data may follow for the
  // handle (the automation adapter passes moreData = TRUE).
  virtual void Data(const std::string& handleName, const typed_column& data) = 0;
};

// What the reader needs of a progress display.
class transfer_progress {
 public:
  virtual ~transfer_progress() = default;
  virtual void set_text(const std::string& text) = 0;
  // The number of samples the whole transfer will send.
  virtual void set_total(double samples) = 0;
  // Samples sent so far; the display shows them as a share of the total.
  virtual void set_position(double samples) = 0;
  virtual bool cancel_requested() = 0;
  // Something the user should know that does not stop the transfer.
  virtual void notice(const std::string& text) = 0;
};

// The percentage a display shows: (samples / total) x 100, truncated, within 0..100.
int progress_percent(double samples, double total);

// One data set of a file, in file order.
struct DataSetEntry {
  std::string name;
  // Label names in file order, then "Time" when the abscissa carries times, then
  // "State Number".
  std::vector<std::string> labelNames;
  std::int32_t closingValue = 0;
  std::int32_t sampleCount = 0;  // S: rows acquired
  std::int32_t triggerRow = 0;   // T: row of sample number 0
};

// The label send step: announces the label on the progress display, hands the
// column to the destination, then destroys it and advances progressDone by its size.
// progress may be null.
void SendLabel(raw_data_destination& destination, transfer_progress* progress,
               const std::string& labelName, typed_column&& array, double& progressDone);

class CRapidBlockFile {
 public:
  static constexpr std::size_t default_buffer_bytes = 256 * 1024;

  // buffer_bytes: the read buffer of a pass (tests use tiny ones).
  explicit CRapidBlockFile(std::size_t buffer_bytes = default_buffer_bytes);
  ~CRapidBlockFile();
  CRapidBlockFile(const CRapidBlockFile&) = delete;
  CRapidBlockFile& operator=(const CRapidBlockFile&) = delete;

  // Checks fileName, then makes it the open file. On failure the previous file stays
  // open.
  void Open(const std::string& fileName);
  // Throws rapid_block_error unless fileName names a readable file whose first line
  // begins with the magic text.
  static void Check(const std::string& fileName);
  // The data sets of the open file, scanned again when the file changed since the
  // last scan. A failed scan throws and leaves the previous catalogue in place.
  const std::vector<DataSetEntry>& Catalogue();
  // Sends the labels of data set dataSetName that the destination selects, in file
  // order, for sampleCount samples from sample number startSample (relative to the
  // trigger). Stops early, without error, when progress reports a cancel. Labels
  // already sent stay with the destination when an error ends the transfer.
  void Transfer(raw_data_destination& destination, const std::string& dataSetName,
                std::int32_t startSample, std::int32_t sampleCount, transfer_progress* progress);

  const std::string& file_name() const { return file_name_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  struct pass;
  // The status-change time, and what tells apart files changed within one tick of
  // the file system's clock: the file's identity and size.
  struct change_stamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    bool operator==(const change_stamp&) const = default;
  };

  void close_stream();
  // Reopens the file by name when the name now denotes another file than the open
  // one (a file replaced on disk); returns the status-change stamp or nothing.
  bool refresh(change_stamp& stamp);
  void scan(std::vector<DataSetEntry>& catalogue);

  std::size_t buffer_bytes_;
  std::string file_name_;
  int fd_ = -1;
  change_stamp stamp_;  // all zero: the catalogue must be built
  std::vector<DataSetEntry> catalogue_;
};

}  // namespace kn
