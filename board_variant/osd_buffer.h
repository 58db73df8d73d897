// The board's on-screen-display memory: a 12-byte header, one 40-byte cell per
// 16 pixels (per field, per line, per group), and an 88-byte trailer. A cell is
// two halves of four alpha bytes (two pixels a byte, even pixel in the low
// nibble) and four pixel pairs in the order Cb, Y0, Cr, Y1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace variant {

constexpr size_t kOsdHeaderBytes = 12;
constexpr size_t kOsdCellBytes = 40;
constexpr size_t kOsdTrailerBytes = 88;
// A full 720x576 picture.
constexpr size_t kOsdCells = 720 / 16 * 576;
constexpr size_t kOsdBufferBytes = kOsdHeaderBytes + kOsdCells * kOsdCellBytes + kOsdTrailerBytes;

// Writes the parts of an OSD buffer one after another from a start address.
class OsdWriter {
 public:
  explicit OsdWriter(uint8_t* at) : at_(at) {}
  void Header();
  // alpha: the cell's eight alpha bytes; pixels: its 32 pixel bytes in board order.
  void Cell(const uint8_t* alpha, const uint8_t* pixels);
  void Trailer();

 private:
  uint8_t* at_;
};

}  // namespace variant
