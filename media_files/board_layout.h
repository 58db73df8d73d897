// The board's 4:2:2 picture layout: each line in groups of 16 pixels, 16 Y then
// 8 Cb then 8 Cr bytes; above 288 lines the board stores the first field's lines
// first, then the second field's. A progressive source handed to the encoder in
// this layout keeps its lines in order. Planar pictures have chroma planes of
// width / 2 x height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

struct Picture422 {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y, cb, cr;
  // Black: luma 16, chroma 128.
  void Resize(int w, int h);
};

// Bytes of one picture in the board layout.
inline std::size_t BoardPictureBytes(int width, int height) {
  return 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Whether the board stores a picture of this height field after field.
inline bool BoardFieldsApart(int height) { return height > 288; }

void PackBoardLayout(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                     int width, int height, bool fieldsApart, std::uint8_t* board);
void UnpackBoardLayout(const std::uint8_t* board, int width, int height, bool fieldsApart,
                       std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr);

}  // namespace media
