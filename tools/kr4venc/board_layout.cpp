/*
 * Interleaves the three planes of a 4:2:2 picture in 32-byte groups and, when the picture is tall,
 * sorts its even and odd lines into two halves.
 */
#include "board_layout.h"

#include <cstring>

namespace kr4venc {

void PackBoardLayout(const std::uint8_t* planar, int width, int height, std::vector<std::uint8_t>& board)
{
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
    const std::uint8_t* cb = planar + lumaBytes;
    const std::uint8_t* cr = cb + lumaBytes / 2;
    board.resize(2 * lumaBytes);
    const bool fields = height > 288;
    for (int y = 0; y < height; ++y) {
        const int stored = fields ? (y % 2) * (height / 2) + y / 2 : y;
        std::uint8_t* out = board.data() + static_cast<std::size_t>(stored) * 2 * width;
        const std::uint8_t* luma = planar + static_cast<std::size_t>(y) * width;
        const std::uint8_t* u = cb + static_cast<std::size_t>(y) * (width / 2);
        const std::uint8_t* v = cr + static_cast<std::size_t>(y) * (width / 2);
        for (int x = 0; x + 16 <= width; x += 16, out += 32) {
            std::memcpy(out, luma + x, 16);
            std::memcpy(out + 16, u + x / 2, 8);
            std::memcpy(out + 24, v + x / 2, 8);
        }
    }
}

}  // namespace kr4venc
