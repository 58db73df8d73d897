// What the layer's tests share: windows to draw in, temporary folders, outside tools.
#pragma once

#include <string>

#include "gui/internal/gui.h"

namespace gui_test {

// A visible popup window with no frame at the desktop position, drawn by DefWindowProc.
HWND MakeWindow(int x, int y, int width, int height);

// A new empty folder under the system's temporary folder, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// True when the program is on the PATH (outside tools the tests use as judges).
bool HaveTool(const char* program);
// Runs a shell command; its standard output (stderr too) and whether it exited with 0.
bool Run(const std::string& command, std::string* output);

// Runs `probe DESKTOP 'import -window root SCREEN'` with the SDL presenter on a virtual X
// screen of `size` (WxH, the desktop's one monitor), again when the X server fails to start;
// then ImageMagick's count of the pixels where the screen differs from the read-back desktop
// ("0" when none), or the output of the run that failed.
std::string ScreenDifference(const std::string& probe, const std::string& size,
                             const std::string& desktop, const std::string& screen);

// The threads of this process.
int ThreadCount();
// Whether the process's threads come to `count` before only a hang would pass: the kernel
// drops a joined thread from the process's list a moment after the join returns.
bool ThreadsComeTo(int count);

// The RGB bytes of a rectangle of a PNG file as ffmpeg reads them; ffmpeg's complaint (of
// another length) when it cannot.
std::string PngRgb(const std::string& png, const RECT& area);

// A BMP file of the DIB (header, colour table, rows as stored).
std::string BmpFile(const BITMAPINFO* info, const void* bits);

}  // namespace gui_test
