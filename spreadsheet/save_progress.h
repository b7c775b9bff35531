// What a long save tells its caller as it goes, so that a program can show how far it got and
// keep its windows alive meanwhile.
#pragma once

#include <cstdint>
#include <functional>

namespace kn::spreadsheet {

// The rows between two reports.
inline constexpr int save_report_rows = 4096;

class save_progress {
 public:
  virtual ~save_progress() = default;
  // After each block of rows and at the end: the rows written so far of all the rows to write
  // (every worksheet's up to its last used row). Called on the saving thread; what it throws
  // ends the save as a failure, and the file already there stays as it was.
  virtual void rows_saved(std::uint64_t done, std::uint64_t total) = 0;
  // The last step of the save, compressing the file, which touches nothing of the workbook and
  // may run on any thread: runs step and returns once it has ended, throwing what it threw. By
  // default it runs here.
  virtual void finish(const std::function<void()>& step) { step(); }
};

}  // namespace kn::spreadsheet
