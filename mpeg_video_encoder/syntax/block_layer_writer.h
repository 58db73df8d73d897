#pragma once

#include "mpeg_video_encoder/common/block_data.h"
#include "mpeg_video_encoder/syntax/coefficient_coder.h"

#include <cstdint>

namespace venc {

// The most bytes the block layer of one macroblock can take: eight blocks of a
// DC or first coefficient and 63 pairs, each at most a 28-bit MPEG-1 escape,
// and an end of block; and a word the packer stores past its last byte.
inline constexpr int kBlockLayerMostBytes = 8 * (64 * 28 + 4) / 8 + 1 + 8;

class VideoBitWriter;

// The block layer of one macroblock: differential DC and run/level codes of
// intra blocks, run/level codes of the non-empty non-intra blocks.
void WriteBlockLayer(VideoBitWriter& writer, CoefficientCoder& coder,
                     const MacroblockBlocks& blocks);

// The same into room known to hold kBlockLayerMostBytes, without a room check
// per field: starts at `out` with the writer's pending bits (fewer than 8),
// returns the whole bytes stored and leaves the bits of a part byte pending.
int PackBlockLayer(std::uint8_t* out, std::uint32_t& pendingValue, int& pendingBits,
                   CoefficientCoder& coder, const MacroblockBlocks& blocks);

}  // namespace venc
