/*
 * Supports the GUI tests with windows, scratch directories, external commands, picture files and
 * thread counts. Run is the base of the command helpers: it passes a line to the shell, gathers
 * its output and reports whether it exited with 0. ScreenDifference, PngRgb and HaveTool build
 * their command lines and leave the rest to it. Arguments are joined unquoted, so paths must not
 * contain spaces or shell characters.
 */
#include "gui_helpers.h"

#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace gui_test {

// The window class is registered on the first call only, through the static's initialiser. A popup
// has no frame, so the client area has the full size asked for.
HWND MakeWindow(int x, int y, int width, int height) {
  static const ATOM registered = [] {
    WNDCLASSA c{};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "Kr4GuiTest";
    return RegisterClassA(&c);
  }();
  (void)registered;
  return CreateWindowExA(0, "Kr4GuiTest", "test", WS_POPUP | WS_VISIBLE, x, y, width, height, 0, 0,
                         nullptr, nullptr);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kr4gui.XXXXXX").string();
  // mkdtemp replaces the X characters inside pattern itself. On failure the path stays empty, and
  // the destructor then removes nothing.
  path_ = mkdtemp(pattern.data()) ? pattern : "";
}

TempDir::~TempDir() {
  // Selects the overload that reports errors instead of throwing, which a destructor must not do.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ScreenDifference(const std::string& probe, const std::string& size,
                             const std::string& desktop, const std::string& screen) {
  // The X screen is the desktop's size, so the borderless SDL window covers it; xvfb-run -a
  // races for a display number.
  const std::string command = "KR4_PRESENT=sdl KR4_DISPLAY=" + size +
                              "+0+0 ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s '-screen 0 " + size +
                              "x24' " + probe + " " + desktop + " 'import -window root " + screen +
                              "'";
  std::string log;
  bool shown = false;
  // Up to three attempts; the log is cleared before each, so a final failure returns only the last
  // one's output.
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    log.clear();
    shown = Run(command, &log);
  }
  if (!shown) return log;
  log.clear();
  // The result of Run is ignored because compare also exits nonzero when the pictures merely
  // differ; the count it prints is the answer.
  Run("compare -metric AE " + desktop + " " + screen + " null:", &log);
  return log;
}

// Each thread has a numeric entry in this directory; names starting with a dot are skipped. Gives
// 0 if the directory can't be opened.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// Polls because a thread that has been joined can remain listed for a moment; gives up after 120
// seconds.
bool ThreadsComeTo(int count) {
  const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (ThreadCount() != count) {
    if (std::chrono::steady_clock::now() > hang) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string PngRgb(const std::string& png, const RECT& area) {
  std::string rgb;
  // The crop filter takes width, height, x, y: the area {10, 20, 110, 70} becomes 100:50:10:20 and
  // yields 100 * 50 * 3 = 15000 bytes.
  Run("ffmpeg -v error -i " + png + " -vf crop=" + std::to_string(area.right - area.left) + ":" +
          std::to_string(area.bottom - area.top) + ":" + std::to_string(area.left) + ":" +
          std::to_string(area.top) + " -pix_fmt rgb24 -f rawvideo -",
      &rgb);
  return rgb;
}

bool HaveTool(const char* program) { return Run(std::string("command -v ") + program, nullptr); }

bool Run(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t n;
  // The pipe is read to its end even without an output string, so the command isn't blocked or cut
  // off while writing.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    if (output) output->append(buffer, n);
  return pclose(pipe) == 0;
}

std::string BmpFile(const BITMAPINFO* info, const void* bits) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  size_t colors = h.biBitCount == 8 ? (h.biClrUsed ? h.biClrUsed : 256) : 0;
  // Rows are padded to 4 bytes: 5 pixels of 8 bits give (40 + 31) / 32 = 2 words, or 8 bytes.
  size_t stride = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
  size_t image = stride * size_t(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  size_t headers = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD);
  BITMAPFILEHEADER file{0x4D42, DWORD(headers + image), 0, 0, DWORD(headers)};
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
  // Copies the header and the palette in one go, so the colours must directly follow the header in
  // memory.
  bytes.append(reinterpret_cast<const char*>(info), headers - sizeof file);
  bytes.append(static_cast<const char*>(bits), image);
  return bytes;
}

}  // namespace gui_test
