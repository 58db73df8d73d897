/*
 * Lays out the desktop from KR4_DISPLAY, one rectangle per monitor, and answers monitor, metrics
 * and version queries. Desktop is made once, and its constructor fixes the monitor list, the
 * primary, the bounding box and the framebuffer size. MonitorFromPoint and MonitorFromWindow
 * reduce their input to a rectangle for MonitorFromRect, which takes the largest overlap and
 * otherwise lets the flags decide.
 */
#include "gui/internal/desktop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "win32/error.h"
#include "win32/handles.h"

namespace gui {

namespace {

// What a monitor handle refers to. It holds an index because the monitor vector may move its
// elements while the constructor still adds to it.
class MonitorObject : public Kr4Object {
 public:
  explicit MonitorObject(size_t index) : index(index) {}
  const size_t index;
};

// "WxH+X+Y" separated by ';'; false when any part does not read.
bool ParseDisplay(const char* text, std::vector<RECT>* rects) {
  std::stringstream parts(text);
  std::string part;
  while (std::getline(parts, part, ';')) {
    int w, h, x, y, used = 0;
    // %d takes the sign along, so "800x600+1024+0" reads as 800, 600, 1024, 0 and becomes {1024,
    // 0, 1824, 600}. %n stores how many characters were read, 14 here, and does not count in the
    // result; comparing it with the length rejects trailing text.
    if (std::sscanf(part.c_str(), "%dx%d%d%d%n", &w, &h, &x, &y, &used) != 4 ||
        used != int(part.size()) || w <= 0 || h <= 0 || w > 16384 || h > 16384)
      return false;
    rects->push_back(RECT{x, y, x + w, y + h});
  }
  return !rects->empty();
}

std::vector<RECT> MonitorRects() {
  std::vector<RECT> rects;
  const char* text = std::getenv("KR4_DISPLAY");
  if (text && *text && !ParseDisplay(text, &rects)) {
    std::fprintf(stderr, "KR4_DISPLAY \"%s\" does not read as WxH+X+Y;...: using 1024x768+0+0\n",
                 text);
    // Parts read before the bad one are dropped too, so a bad setting gives the default alone.
    rects.clear();
  }
  if (rects.empty()) rects.push_back(RECT{0, 0, 1024, 768});
  return rects;
}

LONG Overlap(const RECT& a, const RECT& b) {
  RECT common;
  return Intersect(a, b, &common) ? (common.right - common.left) * (common.bottom - common.top) : 0;
}

// The squared distance from a point to the rectangle's nearest pixel, 0 inside. The right and
// bottom edges are exclusive: from {0, 0, 1024, 768} to (1030, 100) dx is 1030 - 1023 = 7 and dy
// 0, giving 49.
LONG DistanceTo(const RECT& r, POINT p) {
  LONG dx = std::max({r.left - p.x, LONG(0), p.x - (r.right - 1)});
  LONG dy = std::max({r.top - p.y, LONG(0), p.y - (r.bottom - 1)});
  return dx * dx + dy * dy;
}

HMONITOR Fallback(const RECT& rect, DWORD flags) {
  const Desktop& desktop = Desktop::Get();
  if (flags == MONITOR_DEFAULTTOPRIMARY) return desktop.Primary().handle;
  if (flags != MONITOR_DEFAULTTONEAREST) return 0;
  POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  const Monitor* best = &desktop.Monitors()[0];
  // The strict comparison keeps the monitor listed first when two are equally near.
  for (const Monitor& m : desktop.Monitors())
    if (DistanceTo(m.rect, centre) < DistanceTo(best->rect, centre)) best = &m;
  return best->handle;
}

}  // namespace

// The result is built in full before it is stored, so out may point to a or b. Rectangles that do
// not meet, or only touch, give all zeros and false.
bool Intersect(const RECT& a, const RECT& b, RECT* out) {
  *out = RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  if (IsEmpty(*out)) *out = RECT{0, 0, 0, 0};
  return !IsEmpty(*out);
}

Desktop::Desktop() {
  std::vector<RECT> rects = MonitorRects();
  // Starting from a real monitor, not from zeros, keeps the origin out of the box when no monitor
  // covers it.
  bounds_ = rects[0];
  bool havePrimary = false;
  for (size_t i = 0; i < rects.size(); ++i) {
    const RECT& r = rects[i];
    bounds_ = RECT{std::min(bounds_.left, r.left), std::min(bounds_.top, r.top),
                   std::max(bounds_.right, r.right), std::max(bounds_.bottom, r.bottom)};
    monitors_.push_back(Monitor{r, Kr4CreateHandle(std::make_shared<MonitorObject>(i))});
    // The first monitor at (0, 0) is the primary; without one, primary_ stays 0, the first listed.
    if (r.left == 0 && r.top == 0 && !havePrimary) primary_ = i, havePrimary = true;
  }
  // Width() and Height() come from bounds_, so this has to follow the loop.
  pixels_.assign(size_t(Width()) * Height(), 0);
}

Desktop& Desktop::Get() {
  static Desktop& desktop = *new Desktop;  // outlives threads still drawing at exit
  return desktop;
}

const Monitor* FindMonitor(HMONITOR handle) {
  std::shared_ptr<MonitorObject> object = Kr4ObjectAs<MonitorObject>(handle);
  // The pointer stays good: the list does not change after construction and the desktop is not
  // destroyed.
  return object ? &Desktop::Get().Monitors()[object->index] : nullptr;
}

}  // namespace gui

using gui::Desktop;

int GetSystemMetrics(int index) {
  const RECT& primary = Desktop::Get().Primary().rect;
  switch (index) {
    case SM_CXSCREEN:
      return primary.right - primary.left;
    case SM_CYSCREEN:
      return primary.bottom - primary.top;
    case SM_CYCAPTION:
      return 19;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 4;
    case SM_CMONITORS:
      return int(Desktop::Get().Monitors().size());
    default:
      return 0;
  }
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (rect == nullptr) return 0;
  const gui::Monitor* best = nullptr;
  // Starting from an area of 0, a monitor has to share at least a pixel to be chosen; on a tie the
  // earlier one stays.
  for (const gui::Monitor& m : Desktop::Get().Monitors())
    if (gui::Overlap(m.rect, *rect) > (best ? gui::Overlap(best->rect, *rect) : 0)) best = &m;
  return best ? best->handle : gui::Fallback(*rect, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  // A rectangle without area would overlap no monitor, so the point becomes one pixel.
  RECT pixel{point.x, point.y, point.x + 1, point.y + 1};
  return MonitorFromRect(&pixel, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  RECT rect;
  // Without a rectangle there is no place to measure from, so even MONITOR_DEFAULTTONEAREST gets
  // the primary.
  if (!GetWindowRect(window, &rect))
    return flags == MONITOR_DEFAULTTONULL ? 0 : Desktop::Get().Primary().handle;
  if (gui::IsEmpty(rect)) rect.right = rect.left + 1, rect.bottom = rect.top + 1;
  return MonitorFromRect(&rect, flags);
}

BOOL GetMonitorInfoA(HMONITOR handle, LPMONITORINFO info) {
  const gui::Monitor* monitor = gui::FindMonitor(handle);
  if (monitor == nullptr) return FALSE;
  if (info == nullptr || info->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = info->rcWork = monitor->rect;
  // Comparing addresses works because both point into the same monitor list.
  info->dwFlags = monitor == &Desktop::Get().Primary() ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Callers are told Windows XP, whatever the host is.
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 2600;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::strcpy(info->szCSDVersion, "Service Pack 2");
  return TRUE;
}
