// Where each control is on the screen, for programs that drive the windows from outside (tests
// at a real display): with $KN_UI_PLACES naming a file, the application keeps in it one line per
// visible control of every shown window, "TITLE<TAB>NAME<TAB>X<TAB>Y<TAB>WIDTH<TAB>HEIGHT" in
// screen pixels. NAME is the control's caption without its mnemonic '&' (buttons, check boxes,
// labels; a combo box's current text), "#ID" for its dialog item id, its object name, and
// "window" for the window itself; a control with several of them has a line for each. Each
// visible row of a list box has a line by its text. The file is written anew (whole, by rename)
// whenever a place changes. Without the variable nothing happens.
#pragma once

namespace kn::ui {
// Starts keeping the file when $KN_UI_PLACES is set; call once a QApplication exists (again is
// harmless).
void keep_places_from_env();
}  // namespace kn::ui
