#pragma once

#include <cstdint>
#include <vector>

namespace kr4venc {

// Packs planar 4:2:2 into the board's picture layout: every 16 pixels 16 luma,
// 8 Cb and 8 Cr bytes; above 288 lines the first field's lines, then the second's.
void PackBoardLayout(const std::uint8_t* planar, int width, int height, std::vector<std::uint8_t>& board);

}  // namespace kr4venc
