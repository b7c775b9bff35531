/*
 * Returns the XPM arrays included into an anonymous namespace; each pointer lasts for the whole
 * program and can be passed straight to QPixmap.
 */
#include "Controls/KNLumenDataCtl/Icons.h"

namespace {
#include "Controls/KNLumenDataCtl/res/about_logo.xpm"
#include "Controls/KNLumenDataCtl/res/toolbar_mark.xpm"
#include "Controls/KNLumenDataCtl/res/trigger_marker.xpm"
}  // namespace

namespace kn::lumen {
const char* const* toolbar_mark_image() {
  return toolbar_mark_xpm;
}
const char* const* trigger_marker_image() {
  return trigger_marker_xpm;
}
const char* const* about_logo_image() {
  return about_logo_xpm;
}
}  // namespace kn::lumen
