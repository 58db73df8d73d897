// The desktop: its monitors and the one framebuffer that covers them (internal).
#pragma once

#include <mutex>
#include <vector>

#include "gui/internal/surface.h"
#include "gui/user.h"

namespace gui {

struct Monitor {
  RECT rect;
  HMONITOR handle;
};

class Desktop {
 public:
  // Made on first use.
  static Desktop& Get();

  const std::vector<Monitor>& Monitors() const { return monitors_; }
  const Monitor& Primary() const { return monitors_[primary_]; }
  // The bounding box of the monitors, in desktop coordinates.
  const RECT& Bounds() const { return bounds_; }
  // The framebuffer, BGRX; its pixel (0, 0) is the bounding box's top-left corner.
  // Hold Lock() while touching the pixels.
  Surface Pixels() {
    return Surface{reinterpret_cast<BYTE*>(pixels_.data()), Width() * 4, Width(), Height(), 32};
  }
  std::mutex& Lock() { return lock_; }
  int Width() const { return bounds_.right - bounds_.left; }
  int Height() const { return bounds_.bottom - bounds_.top; }

 private:
  Desktop();

  std::vector<Monitor> monitors_;
  size_t primary_ = 0;
  RECT bounds_{};
  std::mutex lock_;
  std::vector<uint32_t> pixels_;
};

// The monitor behind a handle; null with ERROR_INVALID_HANDLE.
const Monitor* FindMonitor(HMONITOR handle);

// Starts the presenter KR4_PRESENT names unless one runs (presenter.cpp); a window made.
void StartPresenter();

bool Intersect(const RECT& a, const RECT& b, RECT* out);
inline bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace gui
