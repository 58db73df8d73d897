// What tests and presenters see: the desktop's pixels read back, and PNG files.
//
// The presenter is chosen by KR4_PRESENT when a window is made and none runs: "sdl" shows
// the desktop in an SDL2 window at its own place and size, "png:FILE" writes it to FILE each
// second and as it stops (Kr4StopPresenter, gui/user.h); unset (or a presenter that cannot
// start, which says so once on stderr) leaves the layer headless.
#pragma once

#include <cstdint>
#include <vector>

#include "gui/types.h"
#include "win32/types.h"

// Pixels as 32-bit 0x00RRGGBB values (BGRX bytes), rows top-down.
struct Kr4Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> bgrx;
};

Kr4Pixels Kr4ReadDesktop();  // the bounding box of the monitors
BOOL Kr4ReadMonitor(HMONITOR monitor, Kr4Pixels* pixels);
BOOL Kr4ReadWindow(HWND window, Kr4Pixels* pixels);  // its client area
// RGB, 8 bits a channel; FALSE when the file cannot be written.
BOOL Kr4WritePng(const char* path, const Kr4Pixels& pixels);
// Returns once the presenter has shown the desktop as it is now (at once when headless).
void Kr4PresentNow();
