#include <cstring>

#include "board/video_source.h"

namespace board {
namespace {

// Display line -> stored line: a frame of more than 288 lines keeps its fields apart.
int storedLine(int line, int height) {
  if (height <= 288) return line;
  return (line % 2 == 0) ? line / 2 : height / 2 + line / 2;
}

}  // namespace

void packBoardLayout(const Picture422 &picture, uint8_t *out) {
  const int w = picture.width;
  for (int line = 0; line < picture.height; ++line) {
    uint8_t *dst = out + size_t(storedLine(line, picture.height)) * w * 2;
    const uint8_t *y = picture.y.data() + size_t(line) * w;
    const uint8_t *cb = picture.cb.data() + size_t(line) * (w / 2);
    const uint8_t *cr = picture.cr.data() + size_t(line) * (w / 2);
    for (int x = 0; x + 16 <= w; x += 16, dst += 32) {
      std::memcpy(dst, y + x, 16);
      std::memcpy(dst + 16, cb + x / 2, 8);
      std::memcpy(dst + 24, cr + x / 2, 8);
    }
  }
}

}  // namespace board
