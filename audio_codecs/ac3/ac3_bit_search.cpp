/*
 * Splits the bits left after side information over the blocks and searches for each block's SNR
 * offset. The masks do not depend on that offset, so they are computed once, while the pointers
 * are recomputed for every trial. When a whole pass overshoots the frame, it is repeated with a
 * larger reserve.
 */
#include "audio_codecs/ac3/ac3_bit_search.h"

#include "audio_codecs/ac3/ac3_bit_allocation.h"

namespace audio::ac3 {
namespace {

constexpr int kTrials = 9;
constexpr int kTailBits = 18;  // auxdatae, crcrsv and crc2

void ComputeMasks(const Frame& frame, FrameData& data) {
  for (int slot = 0; slot < kChannelSlots; ++slot) {
    if (!frame.Active(slot)) continue;
    for (int block = 0; block < kBlocks; ++block) {
      const BlockAllocation& a = frame.allocation[block];
      MaskParameters p{frame.info.fscod, a.sdcycod,        a.fdcycod,  a.sgaincod,
                       a.dbpbcod,        a.fgaincod[slot], a.cplfleak, a.cplsleak};
      ComputeMask(data.bandPsd[slot][block], frame.startBin[slot], frame.endBin[slot], p,
                  data.mask[slot][block]);
    }
  }
}

// Mantissa bits of one block with offset value v for every channel.
int BlockBits(const Frame& frame, FrameData& data, int block, int v) {
  MantissaBitCount count;
  for (int slot = 0; slot < kChannelSlots; ++slot) {
    if (!frame.Active(slot)) continue;
    uint8_t* bap = data.bap[slot][block];
    ComputeBap(data.psd[slot][block], data.mask[slot][block], frame.startBin[slot],
               frame.endBin[slot], 4 * v - 960, frame.allocation[block].floorcod, bap);
    count.Add(bap, frame.startBin[slot], frame.endBin[slot]);
  }
  return count.Total();
}

// Binary search for the offset whose count lands just under the budget; the
// pointers of the value kept are the ones left in data.bap.
int SearchBlock(Frame& frame, FrameData& data, int block, int budget) {
  // Steps of 256 down to 2 reach values from 2 to 1022. The ninth trial is kept even above the
  // budget, which AllocateBits catches afterwards.
  int v = 512, step = 256, bits = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    bits = BlockBits(frame, data, block, v);
    if ((bits > budget - 16 && bits <= budget) || trial == kTrials - 1) break;
    v += bits >= budget ? -step : step;
    step /= 2;
  }
  BlockAllocation& a = frame.allocation[block];
  // v = 700 splits into coarse 43 and fine 12, the fine part being the same for every channel.
  a.csnroffst = v >> 4;
  for (int& f : a.fsnroffst) f = v & 15;
  return bits;
}

}  // namespace

bool AllocateBits(Frame& frame, FrameData& data, int sideBits) {
  ComputeMasks(frame, data);
  for (int reserve = 32; sideBits + reserve + kTailBits <= frame.frameBits; reserve += 16) {
    int used = sideBits;
    for (int block = 0; block < kBlocks; ++block) {
      // Bits a block leaves over pass to later ones: with 6000 to share among six, block 0 may
      // take 1000; if it uses 990, block 1 may take 5010 / 5 = 1002.
      int budget = (frame.frameBits - used - reserve) / (kBlocks - block);
      used += SearchBlock(frame, data, block, budget);
    }
    if (frame.frameBits - used > kTailBits) {
      frame.bitsUsed = used;
      return true;
    }
  }
  return false;
}

}  // namespace audio::ac3
