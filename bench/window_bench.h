// What the window benchmarks share: an application whose message boxes are answered with their
// default button and printed instead of shown, and a fresh temporary folder.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

namespace kn::bench {

inline void run_windows_unattended() {
  kn::ui::ensure_application();
  kn::ui::set_message_box_responder([](const kn::ui::message_box_request& box) {
    std::fprintf(stderr, "message box \"%s\": %s\n", box.caption.c_str(), box.text.c_str());
    return kn::ui::default_answer(box.type);
  });
}

// A new folder "<temp>/<name>-XXXXXX"; empty when none can be made.
inline std::filesystem::path make_temp_folder(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace kn::bench
