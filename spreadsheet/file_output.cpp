/*
 * Wraps sys::pending_file so that each sys::save_error from construction (caught by the
 * function-try-block), commit or fail comes out as sheet_error carrying the same message.
 */
#include "spreadsheet/file_output.h"

#include "spreadsheet/sheet_error.h"

namespace kn::spreadsheet {

pending_file::pending_file(const std::filesystem::path& target) try : file_(target) {
} catch (const sys::save_error& e) {
  throw sheet_error(error_code::application, e.what());
}

void pending_file::commit() {
  try {
    file_.commit();
  } catch (const sys::save_error& e) {
    throw sheet_error(error_code::application, e.what());
  }
}

void pending_file::fail(const std::string& reason) const {
  try {
    file_.fail(reason);
  } catch (const sys::save_error& e) {
    throw sheet_error(error_code::application, e.what());
  }
}

}  // namespace kn::spreadsheet
