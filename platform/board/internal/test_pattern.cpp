/*
 * Draws colour bars that move left four pixels a frame, with the low 16 bits of the frame number
 * written over them as black and white cells. render fills the whole picture from one line before
 * burnCode overwrites its band, and readFrameCode recovers the number from luma alone.
 */
#include "board/internal/video_source.h"

#include <cstring>

namespace board {
namespace {

struct Colour {
  uint8_t y, cb, cr;
};
// 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Colour kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                             {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

class TestPattern : public VideoSource {
 public:
  // Every line is the same: the first is drawn, the others copied from it.
  void render(uint64_t frame, Picture422& p) override {
    const int shift = static_cast<int>(frame * 4 % uint64_t(p.width));
    const size_t half = size_t(p.width / 2);
    for (int x = 0; x < p.width; ++x) {
      // Multiplying before dividing spreads the eight bars over the whole width: at width 720 and
      // frame 1, x = 86 gives 90 * 8 / 720 = 1, so yellow starts four pixels earlier than in frame
      // 0.
      const Colour& c = kBars[((x + shift) % p.width) * 8 / p.width];
      p.y[size_t(x)] = c.y;
      if (x % 2 == 0) {
        p.cb[size_t(x / 2)] = c.cb;
        p.cr[size_t(x / 2)] = c.cr;
      }
    }
    for (int line = 1; line < p.height; ++line) {
      std::memcpy(&p.y[size_t(line) * p.width], p.y.data(), size_t(p.width));
      std::memcpy(&p.cb[line * half], p.cb.data(), half);
      std::memcpy(&p.cr[line * half], p.cr.data(), half);
    }
    burnCode(static_cast<uint32_t>(frame), p);
  }

 private:
  static void burnCode(uint32_t code, Picture422& p) {
    for (int line = kCodeFirstLine; line < kCodeFirstLine + kCodeLines && line < p.height; ++line) {
      for (int bit = 0; bit < kCodeBits; ++bit) {
        uint8_t value = (code >> (kCodeBits - 1 - bit)) & 1 ? 235 : 16;
        int x0 = kCodeFirstColumn + bit * kCodeCellWidth;
        for (int x = x0; x < x0 + kCodeCellWidth && x < p.width; ++x) {
          p.y[size_t(line) * p.width + x] = value;
          p.cb[size_t(line) * (p.width / 2) + x / 2] = 128;
          p.cr[size_t(line) * (p.width / 2) + x / 2] = 128;
        }
      }
    }
  }
};

}  // namespace

std::unique_ptr<VideoSource> makeTestPattern() { return std::make_unique<TestPattern>(); }

uint32_t readFrameCode(const uint8_t* luma, int width) {
  const uint8_t* line = luma + size_t(kCodeFirstLine + kCodeLines / 2) * width;
  uint32_t code = 0;
  for (int bit = 0; bit < kCodeBits; ++bit) {
    code = code << 1 | (line[kCodeFirstColumn + bit * kCodeCellWidth + kCodeCellWidth / 2] > 128);
  }
  return code;
}

}  // namespace board
