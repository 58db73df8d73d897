#pragma once

#include <cstdint>

namespace venc {

// One quantised coefficient in zigzag scan: the zero run before it and its level.
struct RunLevel {
  std::int32_t run;
  std::int32_t level;
};

// The run/level list of one 8x8 block; an intra block's first pair is its DC
// level with run 0.
struct BlockRunLevels {
  std::int32_t count;
  RunLevel pairs[64];
};

// The blocks of one macroblock in bitstream order: four luminance blocks, then
// Cb and Cr alternating (one pair for 4:2:0, two for 4:2:2).
struct MacroblockBlocks {
  std::int32_t intra;
  BlockRunLevels blocks[8];
};

}  // namespace venc
