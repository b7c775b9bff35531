// The control's images: each reads as a picture of its size; enlarged PNGs of them are written
// into the build tree for a look.
#include "Controls/KNLumenDataCtl/Icons.h"

#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_table.h"

namespace {
TEST(Icons, EachImageReadsAtItsSize) {
  int argc = 1;
  char name[] = "icons_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  const kn::test::table<std::string, const char* const*, int, int> rows = {
      {__LINE__, "toolbar_mark", kn::lumen::toolbar_mark_image(), 16, 16},
      {__LINE__, "trigger_marker", kn::lumen::trigger_marker_image(), 9, 9},
      {__LINE__, "about_logo", kn::lumen::about_logo_image(), 32, 32},
  };
  kn::test::for_each_row(
      rows, [](const std::string& file, const char* const* xpm, int width, int height) {
        QImage image(xpm);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), width);
        EXPECT_EQ(image.height(), height);
        EXPECT_TRUE(image.hasAlphaChannel());
        image.scaled(width * 4, height * 4)
            .save(QString::fromStdString(std::string(KN_UI_PNG_DIR) + "/" + file + ".png"));
      });
}
}  // namespace
