// Draws a pattern on the desktop, shows it through the presenter KR4_PRESENT names and
// writes the read-back desktop to DESKTOP.png, then runs COMMAND (a screenshot) while the
// picture is on screen: the presenter test's probe.
#include <cstdio>
#include <cstdlib>

#include "gui_helpers.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gui_present_probe DESKTOP.png COMMAND\n");
    return 2;
  }
  HWND window = gui_test::MakeWindow(100, 50, 300, 200);
  HDC dc = GetDC(window);
  RECT all{0, 0, 300, 200}, inner{20, 30, 180, 120};
  FillRect(dc, &all, HBRUSH(GetStockObject(GRAY_BRUSH)));
  HBRUSH red = CreateSolidBrush(RGB(220, 30, 40));
  FillRect(dc, &inner, red);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 0));
  TextOutA(dc, 30, 140, "Presented", 9);
  ReleaseDC(window, dc);
  DeleteObject(red);
  Kr4PresentNow();
  if (!Kr4WritePng(argv[1], Kr4ReadDesktop())) {
    std::fprintf(stderr, "gui_present_probe: cannot write %s\n", argv[1]);
    return 1;
  }
  int status = std::system(argv[2]);
  DestroyWindow(window);
  Kr4StopPresenter();
  return status == 0 ? 0 : 1;
}
