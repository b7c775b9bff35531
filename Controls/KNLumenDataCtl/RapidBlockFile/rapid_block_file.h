// The Rapid Block data file reader: opens and checks a file, catalogues its data
// sets and transfers the selected labels of one data set into a destination view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rb_stream.h"
#include "platform/data/transfer.h"
#include "platform/data/typed_column.h"

namespace kn {

// One data set of a file, in file order.
struct data_set_entry {
  std::string name;
  // Label names in file order, then "Time" when the abscissa carries times, then
  // "State Number".
  std::vector<std::string> label_names;
  // The labels whose values are bit fields (not analog), with the field's width in bits: a label
  // of a one-bit field is one bit wide whatever the elements of the array it is packed in.
  std::vector<std::pair<std::string, int>> field_widths;
  std::int32_t closing_value = 0;
  std::int32_t sample_count = 0;  // S: rows acquired
  std::int32_t trigger_row = 0;   // T: row of sample number 0
};

// The label send step for a column of the file: announces the label on the progress display,
// hands the column to the destination, then destroys it and advances progress_done by its size.
// progress may be null.
void send_label(raw_data_destination& destination, transfer_progress* progress,
                const std::string& label_name, typed_column&& array, double& progress_done);

class rapid_block_file {
 public:
  static constexpr std::size_t default_buffer_bytes = 256 * 1024;

  // buffer_bytes: the read buffer of a pass (tests use tiny ones).
  explicit rapid_block_file(std::size_t buffer_bytes = default_buffer_bytes);
  ~rapid_block_file();
  rapid_block_file(const rapid_block_file&) = delete;
  rapid_block_file& operator=(const rapid_block_file&) = delete;

  // Checks path, then makes it the open file. On failure the previous file stays
  // open.
  void open(const std::string& path);
  // Throws rapid_block_error unless path names a readable file whose first line
  // begins with the magic text.
  static void check(const std::string& path);
  // The data sets of the open file, scanned again when the file changed since the
  // last scan. A failed scan throws and leaves the previous catalogue in place.
  const std::vector<data_set_entry>& catalogue();
  // Sends the labels of data set data_set_name that the destination selects, in file
  // order, for sample_count samples from sample number start_sample (relative to the
  // trigger). Stops early, without error, when progress reports a cancel. Labels
  // already sent stay with the destination when an error ends the transfer.
  void transfer(raw_data_destination& destination, const std::string& data_set_name,
                std::int32_t start_sample, std::int32_t sample_count, transfer_progress* progress);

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
  void scan(std::vector<data_set_entry>& catalogue);

  std::size_t buffer_bytes_;
  std::string file_name_;
  int fd_ = -1;
  change_stamp stamp_;  // all zero: the catalogue must be built
  std::vector<data_set_entry> catalogue_;
};

}  // namespace kn
