// Dialogs from templates: dialog units in pixels of the dialog font, items by id, styles.
#include "platform/ui/dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "tests/platform/ui/ui_test_util.h"

namespace {
using kn::ui::item_kind;

// A template of 200 by 90 dialog units: 205 starts disabled, 214 carries a trailing true and is
// checked below to start without WS_VISIBLE, and 220 has ES_NUMBER while 221 does not, for the
// digits test.
const kn::ui::dialog_template sample{
    200,
    90,
    "Sample",
    "MS Sans Serif",
    8,
    false,
    {
        {201, item_kind::auto_radio_button, "Use Currently Active Worksheet(Sheet1)", 5, 5, 181, 10,
         WS_TABSTOP},
        {209, item_kind::static_text, "Handle Header", 5, 20, 60, 8},
        {204, item_kind::list_box, "", 5, 30, 80, 50,
         LBS_SORT | LBS_MULTIPLESEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP},
        {205, item_kind::push_button, ">", 90, 30, 30, 14, WS_DISABLED},
        {214, item_kind::edit, "", 125, 30, 60, 12, ES_MULTILINE | WS_BORDER, true},
        {1, item_kind::default_push_button, "OK", 145, 70, 50, 14},
        {220, item_kind::edit, "", 5, 82, 40, 8, ES_NUMBER | WS_BORDER},
        {221, item_kind::edit, "", 50, 82, 40, 8, WS_BORDER},
    }};

class Dialog : public kn::test::UiTest {};

TEST_F(Dialog, BaseUnitsComeFromTheFontAndScaleEveryRectangle) {
  QFont font = kn::ui::dialog_font(sample);
  kn::ui::dialog_units u = kn::ui::units_of(font);
  QFontMetrics m(font);
  EXPECT_EQ(u.base_y, m.height());
  // The average letter width, rounded, as the platform takes it.
  EXPECT_NEAR(u.base_x,
              m.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0,
              0.5);
  // Horizontal units are quarters of base_x and vertical ones eighths of base_y: 4 gives one
  // base_x, 8 gives one base_y, 40 gives 10 * base_x and 16 gives 2 * base_y.
  EXPECT_EQ(u.to_pixels(4, 8, 40, 16), QRect(u.base_x, u.base_y, 10 * u.base_x, 2 * u.base_y));
  // Odd units are cut, not rounded, as the platform's conversion does.
  kn::ui::dialog_units fixed{6, 13};
  // 5 * 6 / 4 is 7.5, which is cut to 7; 5 * 13 / 8 is 8.125, giving 8.
  EXPECT_EQ(fixed.to_x(5), 7);
  EXPECT_EQ(fixed.to_y(5), 8);
}

TEST_F(Dialog, ItemsAreFoundByIdPlacedInPixelsAndKeepTheirStyle) {
  std::unique_ptr<QWidget> dialog(kn::ui::create_dialog(sample));
  kn::ui::dialog_units u = kn::ui::units_of(kn::ui::dialog_font(sample));
  // The window's size is the template's 200 by 90 units through the same conversion as the items.
  EXPECT_EQ(dialog->size(), QSize(u.to_x(200), u.to_y(90)));
  EXPECT_EQ(dialog->windowTitle(), "Sample");

  auto* radio = qobject_cast<QRadioButton*>(kn::ui::find_item(dialog.get(), 201));
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->geometry(), u.to_pixels(5, 5, 181, 10));
  EXPECT_EQ(kn::ui::window_text(radio), "Use Currently Active Worksheet(Sheet1)");
  ASSERT_NE(qobject_cast<QLabel*>(kn::ui::find_item(dialog.get(), 209)), nullptr);
  auto* list = qobject_cast<QListWidget*>(kn::ui::find_item(dialog.get(), 204));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::MultiSelection);
  // An id that no item has gives null.
  EXPECT_EQ(kn::ui::find_item(dialog.get(), 999), nullptr);

  // The style as made, with the live visibility and enabled state.
  QWidget* button = kn::ui::find_item(dialog.get(), 205);
  QWidget* edit = kn::ui::find_item(dialog.get(), 214);
  ASSERT_NE(qobject_cast<QPlainTextEdit*>(edit), nullptr);
  // Only these three bits are compared: LBS_SORT comes from the template, and WS_VISIBLE and
  // WS_CHILD from the state of the made window.
  EXPECT_EQ(kn::ui::window_style(list) & (LBS_SORT | WS_VISIBLE | WS_CHILD),
            LBS_SORT | WS_VISIBLE | WS_CHILD);
  EXPECT_TRUE(kn::ui::window_style(button) & WS_DISABLED);
  EXPECT_FALSE(kn::ui::window_style(edit) & WS_VISIBLE);
  // Showing the edit and enabling the button must change what window_style reports, so the style
  // cannot be one kept from creation.
  edit->show();
  button->setEnabled(true);
  EXPECT_TRUE(kn::ui::window_style(edit) & WS_VISIBLE);
  EXPECT_FALSE(kn::ui::window_style(button) & WS_DISABLED);
  EXPECT_TRUE(qobject_cast<QPushButton*>(kn::ui::find_item(dialog.get(), 1))->isDefault());

  // The list is filled before the picture is saved, so the image shows it with items.
  list->addItems({"alpha", "Beta", "gamma"});
  EXPECT_TRUE(kn::ui::save_png(dialog.get(), kn::test::png_path("sample_dialog")));
}
// A dialog keeps the size its template gives, so that no item is ever cut off; a child dialog is
// sized by its host.
TEST_F(Dialog, ADialogKeepsItsSizeAndAChildDialogFollowsItsHost) {
  std::unique_ptr<QWidget> dialog(kn::ui::create_dialog(sample));
  const QSize size = dialog->size();
  // Minimum and maximum both equal the template size, which is why the doubled resize below leaves
  // the dialog unchanged.
  EXPECT_EQ(dialog->minimumSize(), size);
  EXPECT_EQ(dialog->maximumSize(), size);
  dialog->resize(size * 2);
  EXPECT_EQ(dialog->size(), size);

  kn::ui::dialog_template child = sample;
  // Only the child flag differs from the sample, so the free resize below comes from that flag
  // alone.
  child.child = true;
  std::unique_ptr<QWidget> face(kn::ui::create_dialog(child));
  face->resize(size * 2);
  EXPECT_EQ(face->size(), size * 2);
}

// A number edit takes digits, typed or pasted, and refuses anything else; a plain edit takes all.
TEST_F(Dialog, ANumberEditTakesDigitsOnly) {
  std::unique_ptr<QWidget> dialog(kn::ui::create_dialog(sample));
  auto* number = qobject_cast<QLineEdit*>(kn::ui::find_item(dialog.get(), 220));
  auto* plain = qobject_cast<QLineEdit*>(kn::ui::find_item(dialog.get(), 221));
  ASSERT_NE(number, nullptr);
  ASSERT_NE(plain, nullptr);
  // Of "1a-2 .3" only the digits 1, 2 and 3 are kept, giving "123".
  QTest::keyClicks(number, "1a-2 .3");
  QTest::keyClicks(plain, "1a-2");
  EXPECT_EQ(number->text(), "123");
  EXPECT_EQ(plain->text(), "1a-2");
  const struct {
    const char* clipboard;
    const char* after;
  } pastes[] = {{"45", "12345"}, {"6x", "12345"}, {"-7", "12345"}, {"1e3", "12345"}};
  for (const auto& p : pastes) {
    QApplication::clipboard()->setText(p.clipboard);
    // The cursor moves to the end without selecting, so a paste adds to the text rather than
    // replacing a selection.
    number->end(false);
    number->paste();
    EXPECT_EQ(number->text(), p.after) << p.clipboard;
  }
}
}  // namespace
