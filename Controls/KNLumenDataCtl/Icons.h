// The control's images, drawn here as XPM so that a window can make a pixmap of each without
// files or plugins: the toolbar's mark (face bitmap 208, toolbox bitmap 101), the trigger marker
// of the Get Data dialog (214) and the About box's logo (218).
#pragma once

namespace kn::lumen {
const char* const* toolbar_mark_image();
const char* const* trigger_marker_image();
const char* const* about_logo_image();
}  // namespace kn::lumen
