// Where the front ends put labels' values: an aligned table or comma-separated values on a
// stream, or a workbook through the registered spreadsheet adapter. A source (a Rapid Block file,
// the instrument) only produces typed columns; the sink decides how they are written.
#pragma once

#include <cstddef>
#include <iostream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/error.h"
#include "platform/data/transfer.h"

namespace kn::client {

struct output_options {
  bool csv = false;
  std::string xlsx;  // a workbook path; empty: text on the stream
  bool xlsx_given = false;
  std::string cell = "A1";
  bool cell_given = false;
  bool new_sheet = false;
  std::string sheet;              // the worksheet to write into; empty: the active one
  bool overwrite = false;         // write over cells of the sheet that hold something
  bool truncate = false;          // cut labels that run past the sheet's last row
  bool drop_unsupported = false;  // write over what an existing workbook holds that is not kept
  std::string vcd;                // a value change dump's path ("-": out); excludes csv and xlsx
  bool vcd_bits = false;          // the dump's buses as one-bit wires, one a bit
  std::string sr;                 // a sigrok session file's path; excludes the other outputs
  std::string format = "dec";     // integers of a table or CSV: dec, hex or bin
  int precision = -1;             // significant digits of a table's or CSV's doubles; -1: the
                                  // default (7 for a table, exact for CSV)
};

// A source first opens the sink with the labels it will send, in order, and the number of rows
// of the longest; then sends each label's column through put_data (which the file reader does
// for the handles the sink selects); close completes the output. Failures throw: the workbook's
// with the failing object's error information (see describe_current_error).
class column_sink : public raw_data_destination {
 public:
  // Throws when the output cannot take that many rows (the workbook: the labels do not fit on
  // the worksheet from the start cell).
  virtual void open(const std::vector<std::string>& labels, std::size_t rows) = 0;
  // The label's width in bits, when the source knows it (before its put_data).
  virtual void set_width(const std::string& /*label*/, int /*bits*/) {}
  // The label holds signed integers, when the source knows it (before its put_data).
  virtual void set_signed(const std::string& /*label*/) {}
  // Whether a label the source declares as text should come as text; false: as its integers.
  virtual bool wants_label_text() const { return true; }
  virtual void close() = 0;
  // A sink takes each label as a column: an array a source handed over is converted here, once.
  void put_data(const std::string& handle, const label_data& data) override {
    put_data(handle, data.column());
  }
  virtual void put_data(const std::string& handle, const typed_column& data) = 0;
  // The rows of each label the output keeps (after open): fewer than sent when it cut them.
  virtual std::size_t row_limit() const { return static_cast<std::size_t>(-1); }
  // Where the output went, for the summary line: "stdout", a file's name, "a.xlsx (Sheet2!B2)"
  // for a workbook (after close).
  virtual std::string destination() const { return "the output"; }
};

// A table or CSV on out (written at close: a table's column widths need every value), the
// workbook of options.xlsx (values put as they come, saved at close), the value change dump of
// options.vcd (written at close, the file replaced only when complete; "-" writes it on out), or
// the sigrok session of options.sr (likewise; its analog labels left out, said on notices). A text
// sink that got no column of the labels it opened with writes nothing. The dump and the session
// also select the handles "Time" and "State Number" for their time axis: a source sends them when
// it has them; a "Time" label that is the axis is not written again as a label.
// An existing workbook is kept: the labels go into its active sheet (or the sheet options.sheet
// or a "Sheet!C3" cell names, made after the last sheet when there is none) at the cell, or onto
// a new sheet after the last, and every other sheet and cell stays. It is read here, before any
// data is fetched, and refused when it is not a regular file or not a workbook, or when it holds
// what a save would not keep (unless options.drop_unsupported). open refuses, before anything is
// written, labels that would land on a cell holding something (unless options.overwrite; the
// first such cell is named) and labels longer than the sheet has rows below the start cell
// (unless options.truncate; the counts are named). Values cut at the last row are reported on
// notices, per label, with how many were written and how many were not.
// Throws std::runtime_error with a one-line message for options that do nothing together (--vcd
// or --sr with another output, --csv with --xlsx, --cell, --sheet, --new-sheet, --overwrite,
// --truncate or --drop-unsupported without --xlsx, --sheet with --new-sheet or another sheet in
// --cell, --vcd-bits without --vcd, an empty --xlsx, --format other than dec or --precision with
// --xlsx, --vcd or --sr, a precision outside 1..17) and for a workbook refused as above.
std::unique_ptr<column_sink> make_column_sink(const output_options& options, std::ostream& out,
                                              std::ostream& notices = std::cerr);

// 65535 -> "65,535".
std::string grouped(std::size_t n);

// The description of the automation error being handled, for a one-line message. Call in catch.
std::string describe_current_error();

// Runs a subcommand's body, turning an automation failure into its one-line description.
template <class F>
void described(F&& body) {
  try {
    body();
  } catch (const hresult_error&) {
    throw std::runtime_error(describe_current_error());
  }
}

}  // namespace kn::client
