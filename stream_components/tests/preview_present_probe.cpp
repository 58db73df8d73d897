// Shows a DirectDraw preview of a colour ramp in a window through the presenter KR4_PRESENT
// names, writes the read-back desktop to DESKTOP.png and then runs COMMAND (a screenshot)
// while the picture stands still on screen: the probe of the preview's screen test.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gui/tests/gui_helpers.h"
#include "media_files/board_layout.h"
#include "stream_components/tests/render_fixture.h"

namespace {

constexpr int kWidth = 720, kHeight = 576;

std::vector<std::uint8_t> Ramp() {
  const std::size_t luma = std::size_t(kWidth) * kHeight;
  std::vector<std::uint8_t> planes(2 * luma), board(2 * luma);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      planes[std::size_t(y) * kWidth + x] = std::uint8_t(16 + (x + y) * 219 / (kWidth + kHeight));
      if (x % 2) continue;
      const std::size_t chroma = luma + std::size_t(y) * (kWidth / 2) + x / 2;
      planes[chroma] = std::uint8_t(16 + x * 224 / kWidth);
      planes[chroma + luma / 2] = std::uint8_t(16 + y * 224 / kHeight);
    }
  media::PackBoardLayout(planes.data(), planes.data() + luma, planes.data() + luma + luma / 2,
                         kWidth, kHeight, true, board.data());
  return board;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: preview_present_probe DESKTOP.png COMMAND\n");
    return 2;
  }
  HWND parent = gui_test::MakeWindow(100, 80, 640, 480);
  int status = 1;
  {
    render_test::RenderUnderTest render;
    render.SetBool(u"Show Both Fields", 1);
    render.Start(parent);
    const std::vector<std::uint8_t> ramp = Ramp();
    for (LONGLONG frame = 0; frame < 4; ++frame)
      render.Deliver(render_test::BoardPacket(kWidth, kHeight, frame, &ramp));
    Kr4PresentNow();
    if (!Kr4WritePng(argv[1], Kr4ReadDesktop())) {
      std::fprintf(stderr, "preview_present_probe: cannot write %s\n", argv[1]);
    } else {
      status = std::system(argv[2]) == 0 ? 0 : 1;
    }
  }
  DestroyWindow(parent);
  Kr4StopPresenter();
  return status;
}
