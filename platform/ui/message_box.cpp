/*
 * Decides how each message box is answered and, when a person answers, shows it. message_box tries
 * the installed responder first, then the logged path (a stderr line plus the next word of
 * $KN_UI_ANSWERS), then a QMessageBox. offers and default_answer read a type's low four bits as
 * its buttons for both of the last two paths. The responder and the answer queue are
 * function-local statics shared by every box of the process, so answers are used in the order
 * boxes are asked.
 */
#include "platform/ui/message_box.h"

#include <QMessageBox>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/application.h"

namespace kn::ui {
namespace {
// Built on first use; an empty function means no responder is installed, which is how
// set_message_box_responder with an empty one restores the normal path.
message_box_responder& responder() {
  static message_box_responder r;
  return r;
}

// The answers of $KN_UI_ANSWERS not yet used; read again whenever the variable changes.
struct answer_queue {
  // The variable's text the words were last split from; when the variable differs, the queue
  // restarts at its first word.
  std::string source;
  std::vector<std::string> words;
  std::size_t next = 0;
};

std::string next_answer() {
  static answer_queue q;
  const char* env = std::getenv("KN_UI_ANSWERS");
  std::string now = env ? env : "";
  if (now != q.source) {
    q = answer_queue{now, {}, 0};
    std::size_t start = 0;
    // An unset or empty variable leaves no words at all; otherwise each comma starts a new word,
    // so "ok, Yes,,no" gives ok, yes, an empty word and no, and the empty one later counts as no
    // answer.
    while (start <= now.size() && !now.empty()) {
      std::size_t comma = now.find(',', start);
      // With no comma left the length is npos, which takes the rest of the text.
      std::string word = now.substr(start, comma == std::string::npos ? comma : comma - start);
      // Blanks around a word are ignored; case is not significant.
      std::size_t a = word.find_first_not_of(" \t"), b = word.find_last_not_of(" \t");
      word = a == std::string::npos ? "" : word.substr(a, b - a + 1);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      q.words.push_back(word);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // Once the words run out, each further box gets an empty word and so its default button.
  return q.next < q.words.size() ? q.words[q.next++] : std::string();
}

bool offers(UINT type, int answer) {
  // The low four bits name the buttons; a set not listed here offers nothing, so any logged answer
  // falls back to the default.
  switch (type & 0xF) {
    case MB_OK:
      return answer == IDOK;
    case MB_OKCANCEL:
      return answer == IDOK || answer == IDCANCEL;
    case MB_YESNO:
      return answer == IDYES || answer == IDNO;
    case MB_YESNOCANCEL:
      return answer == IDYES || answer == IDNO || answer == IDCANCEL;
    default:
      return false;
  }
}

int logged_answer(const message_box_request& box) {
  std::fprintf(stderr, "message box \"%s\": %s\n", box.caption.c_str(), box.text.c_str());
  std::fflush(stderr);
  std::string word = next_answer();
  int answer = word == "ok"       ? IDOK
               : word == "cancel" ? IDCANCEL
               : word == "yes"    ? IDYES
               : word == "no"     ? IDNO
                                  : 0;
  // For example, a Yes/No box given "cancel" maps it to IDCANCEL, which it does not offer, so it
  // answers IDYES.
  return offers(box.type, answer) ? answer : default_answer(box.type);
}

int shown_answer(const message_box_request& box) {
  QMessageBox m(box.owner.get());
  m.setWindowTitle(QString::fromStdString(box.caption));
  m.setText(QString::fromStdString(box.text));
  // Bits 4 to 7 choose the icon; any other value shows none.
  switch (box.type & 0xF0) {
    case MB_ICONERROR:
      m.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      m.setIcon(QMessageBox::Question);
      break;
    case MB_ICONWARNING:
      m.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      m.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  struct button {
    QMessageBox::StandardButton qt;
    int answer;
  };
  std::vector<button> buttons;
  switch (box.type & 0xF) {
    case MB_OKCANCEL:
      buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
      break;
    case MB_YESNOCANCEL:
      buttons = {
          {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    default:
      buttons = {{QMessageBox::Ok, IDOK}};
      break;
  }
  QMessageBox::StandardButtons all;
  for (const button& b : buttons) all |= b.qt;
  m.setStandardButtons(all);
  // The first button is the default, matching default_answer: OK or Yes.
  m.setDefaultButton(buttons.front().qt);
  // exec returns the standard button pressed, which the loop below maps back to the platform's
  // answer.
  auto pressed = static_cast<QMessageBox::StandardButton>(m.exec());
  for (const button& b : buttons)
    if (b.qt == pressed) return b.answer;
  // Closed without a button: the platform answers Cancel where there is one, else the default.
  return offers(box.type, IDCANCEL) ? IDCANCEL : default_answer(box.type);
}
}  // namespace

int default_answer(UINT type) {
  UINT buttons = type & 0xF;
  return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
}

message_box_responder set_message_box_responder(message_box_responder r) {
  // Swapping leaves the old responder in r, which is returned so a caller can put it back.
  std::swap(responder(), r);
  return r;
}

int message_box(HWND owner, std::string_view text, std::string_view caption, UINT type) {
  message_box_request box{owner, std::string(text), std::string(caption), type};
  if (responder()) return responder()(box);
  // A responder answers before this check, so a box it handles is never logged, even headless.
  if (std::getenv("KN_UI_LOG") || headless()) return logged_answer(box);
  // QMessageBox needs an application object, which exists only after this.
  ensure_application();
  return shown_answer(box);
}
}  // namespace kn::ui
