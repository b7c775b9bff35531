// The file reader's errors as the control shows them: automation errors E_FAIL described by the
// reader's text, so that the handlers show the text under their own caption.
#pragma once

#include "Controls/KNLumenDataCtl/RapidBlockFile/rb_stream.h"
#include "Controls/common/ErrorReporting.h"

namespace kn::lumen {
// Runs f and returns what it returns; a Rapid Block file error becomes RaiseDescribed(its text).
template <class F>
decltype(auto) raise_file_errors(F&& f) {
  try {
    return f();
  } catch (const kn::rapid_block_error& e) {
    kn::controls::RaiseDescribed(e.what());
  }
}
}  // namespace kn::lumen
