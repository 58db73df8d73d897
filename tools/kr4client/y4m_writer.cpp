/*
 * Unpacks each board frame into Y, Cb and Cr planes and appends them after a FRAME line. The open
 * call stores the size and allocates the one plane buffer that later writes fill again, so it has
 * to come first.
 */
#include "tools/kr4client/y4m_writer.h"

#include <cstring>

namespace kr4client {

Y4mWriter::~Y4mWriter() { close(); }

bool Y4mWriter::open(const char *path, int width, int height) {
  file_ = std::fopen(path, "wb");
  if (!file_) return false;
  width_ = width;
  height_ = height;
  planes_.resize(size_t(width) * height * 2);
  // The rate is chosen by height alone: 480 or 240 lines give 30000:1001, other heights 25:1.
  const char *rate = height == 480 || height == 240 ? "30000:1001" : "25:1";
  return std::fprintf(file_, "YUV4MPEG2 W%d H%d F%s It A1:1 C422\n", width, height, rate) > 0;
}

bool Y4mWriter::write(const uint8_t *frame) {
  const size_t lumaBytes = size_t(width_) * height_, chromaWidth = size_t(width_) / 2;
  uint8_t *y = planes_.data(), *cb = y + lumaBytes, *cr = cb + lumaBytes / 2;
  for (int line = 0; line < height_; ++line) {
    // Above 288 lines the board keeps the first field's lines, then the second's.
    const int stored = height_ > 288 ? (line % 2 ? height_ / 2 + line / 2 : line / 2) : line;
    const uint8_t *src = frame + size_t(stored) * width_ * 2;
    for (int x = 0; x + 16 <= width_; x += 16, src += 32) {
      std::memcpy(y + size_t(line) * width_ + x, src, 16);
      std::memcpy(cb + size_t(line) * chromaWidth + x / 2, src + 16, 8);
      std::memcpy(cr + size_t(line) * chromaWidth + x / 2, src + 24, 8);
    }
  }
  return std::fputs("FRAME\n", file_) >= 0 && std::fwrite(planes_.data(), 1, planes_.size(), file_) == planes_.size();
}

bool Y4mWriter::close() {
  if (!file_) return true;
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

}  // namespace kr4client
