/*
 * Converts 4:2:2 pictures between separate Y, Cb and Cr planes and the board's interleaved layout.
 * Packing and unpacking share one walk over the picture that yields matching offsets on both
 * sides, so they are exact inverses when given the same size and field order. They differ only in
 * the direction of the copies.
 */
#include "media_files/board_layout.h"

#include <cstring>

namespace media {
namespace {

// Display line -> stored line.
int StoredLine(int line, int height, bool fieldsApart) {
  if (!fieldsApart) return line;
  return line % 2 == 0 ? line / 2 : height / 2 + line / 2;
}

// Calls copy(group, luma, chroma offset) for every 16-pixel group of the picture,
// where group is the group's offset in the board layout.
template <typename Copy>
void ForEachGroup(int width, int height, bool fieldsApart, Copy copy) {
  const std::size_t chromaWidth = static_cast<std::size_t>(width / 2);
  for (int line = 0; line < height; ++line) {
    std::size_t group = static_cast<std::size_t>(StoredLine(line, height, fieldsApart)) * 2 *
                        static_cast<std::size_t>(width);
    const std::size_t luma = static_cast<std::size_t>(line) * static_cast<std::size_t>(width);
    const std::size_t chroma = static_cast<std::size_t>(line) * chromaWidth;
    // A group takes 32 board bytes, 16 luma and 8 of each chroma. Pixels beyond the last whole
    // group are not copied: a width of 360 stops at 352.
    for (int x = 0; x + 16 <= width; x += 16, group += 32) copy(group, luma + x, chroma + x / 2);
  }
}

}  // namespace

void Picture422::Resize(int w, int h) {
  width = w;
  height = h;
  // assign overwrites old contents too, so a reused picture starts black again.
  y.assign(static_cast<std::size_t>(w) * h, 16);
  cb.assign(static_cast<std::size_t>(w / 2) * h, 128);
  cr.assign(static_cast<std::size_t>(w / 2) * h, 128);
}

void PackBoardLayout(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                     int width, int height, bool fieldsApart, std::uint8_t* board) {
  ForEachGroup(width, height, fieldsApart,
               [&](std::size_t group, std::size_t luma, std::size_t chroma) {
                 std::memcpy(board + group, y + luma, 16);
                 std::memcpy(board + group + 16, cb + chroma, 8);
                 std::memcpy(board + group + 24, cr + chroma, 8);
               });
}

void UnpackBoardLayout(const std::uint8_t* board, int width, int height, bool fieldsApart,
                       std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  ForEachGroup(width, height, fieldsApart,
               [&](std::size_t group, std::size_t luma, std::size_t chroma) {
                 std::memcpy(y + luma, board + group, 16);
                 std::memcpy(cb + chroma, board + group + 16, 8);
                 std::memcpy(cr + chroma, board + group + 24, 8);
               });
}

}  // namespace media
