// DrawTextA on one line, with a record of what was drawn for tests.
#include <cstring>
#include <mutex>

#include "gui/dialog.h"
#include "gui/gdi.h"

namespace gui {

namespace {

std::mutex& RecordLock() {
  static std::mutex lock;
  return lock;
}
std::vector<Kr4DrawnText>& Record() {
  static std::vector<Kr4DrawnText> record;
  return record;
}

// Where a line of the given extent goes in the rectangle.
POINT Place(const RECT& r, const SIZE& extent, UINT format) {
  // Starts at the top left. DT_RIGHT wins over DT_CENTER when both are set, and DT_VCENTER counts
  // only together with DT_SINGLELINE. Centring a 40-pixel text between 10 and 110 gives (10 + 110
  // - 40) / 2 = 40.
  POINT at{r.left, r.top};
  if (format & DT_RIGHT) at.x = r.right - extent.cx;
  else if (format & DT_CENTER) at.x = (r.left + r.right - extent.cx) / 2;
  if ((format & DT_VCENTER) && (format & DT_SINGLELINE)) at.y = (r.top + r.bottom - extent.cy) / 2;
  return at;
}

}  // namespace

}  // namespace gui

int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) {
  if (text == nullptr || rect == nullptr) return 0;
  if (count < 0) count = int(std::strlen(text));
  SIZE extent{};
  if (!GetTextExtentPoint32A(dc, text, count, &extent)) return 0;
  if (format & DT_CALCRECT) {
    rect->right = rect->left + extent.cx;
    rect->bottom = rect->top + extent.cy;
    return extent.cy;
  }
  const POINT at = gui::Place(*rect, extent, format);
  // The full extent of the text, not cut to the rectangle, so a recorded box can reach past it
  // even when the drawing was clipped.
  const RECT box{at.x, at.y, at.x + extent.cx, at.y + extent.cy};
  const UINT clip = (format & DT_NOCLIP) ? 0 : ETO_CLIPPED;
  // A failed drawing returns before the record is touched.
  if (!ExtTextOutA(dc, at.x, at.y, clip, rect, text, UINT(count), nullptr)) return 0;
  std::lock_guard<std::mutex> hold(gui::RecordLock());
  gui::Record().push_back({std::string(text, size_t(count)), box, format, GetTextColor(dc)});
  return extent.cy;
}

std::vector<Kr4DrawnText> Kr4TakeDrawnText() {
  std::lock_guard<std::mutex> hold(gui::RecordLock());
  std::vector<Kr4DrawnText> taken;
  // Swapping under the lock hands over and empties the record in one step, so no concurrent entry
  // is lost or taken twice.
  taken.swap(gui::Record());
  return taken;
}
