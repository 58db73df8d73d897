// Message boxes: nobody is there to answer, so each is recorded and takes the first answer.
#include <mutex>

#include "gui/dialog.h"

namespace gui {

namespace {

std::mutex& BoxLock() {
  static std::mutex lock;
  return lock;
}
std::vector<Kr4MessageBoxRecord>& Boxes() {
  static std::vector<Kr4MessageBoxRecord> boxes;
  return boxes;
}

}  // namespace

}  // namespace gui

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::lock_guard<std::mutex> hold(gui::BoxLock());
  gui::Boxes().push_back({owner, text ? text : "", caption ? caption : "Error", type});
  return (type & 0xFu) == MB_YESNO ? IDYES : IDOK;
}

std::vector<Kr4MessageBoxRecord> Kr4TakeMessageBoxes() {
  std::lock_guard<std::mutex> hold(gui::BoxLock());
  std::vector<Kr4MessageBoxRecord> taken;
  taken.swap(gui::Boxes());
  return taken;
}
