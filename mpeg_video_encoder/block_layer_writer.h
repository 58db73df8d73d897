#pragma once

#include "mpeg_video_encoder/block_data.h"
#include "mpeg_video_encoder/coefficient_coder.h"

namespace venc {

class VideoBitWriter;

// The block layer of one macroblock: differential DC and run/level codes of
// intra blocks, run/level codes of the non-empty non-intra blocks.
void WriteBlockLayer(VideoBitWriter& writer, CoefficientCoder& coder, const MacroblockBlocks& blocks);

}  // namespace venc
