/*
 * Takes every active slot from coefficients to band levels: raw exponents for all blocks, a
 * strategy per block, coded exponents, then levels. The levels come from the coded exponents, not
 * the raw ones, because the coded ones are all a decoder has to repeat the bit allocation.
 */
#include "audio_codecs/ac3/ac3_exponent_analysis.h"

#include "audio_codecs/ac3/ac3_bit_allocation.h"

namespace audio::ac3 {

ExponentLayout LayoutOf(const Frame& frame, int slot) {
  return {frame.startBin[slot], frame.endBin[slot], slot == kCouplingChannel};
}

void AnalyseSpectrum(Frame& frame, FrameData& data) {
  for (int slot = 0; slot < kChannelSlots; ++slot) {
    if (!frame.Active(slot)) continue;
    const ExponentLayout layout = LayoutOf(frame, slot);
    for (int block = 0; block < kBlocks; ++block)
      ExtractExponents(data.coef[slot][block], layout.start, layout.end, data.rawExp[slot][block]);
    uint8_t* strategy = frame.strategy[slot];
    if (slot == kLfeChannel) {
      // The LFE channel sends its exponents afresh in every block and never reuses them.
      for (int block = 0; block < kBlocks; ++block) strategy[block] = kD15;
    } else {
      ChooseStrategies(data.rawExp[slot], layout.start, layout.end, layout.coupling, strategy);
    }
    CodeExponents(data.rawExp[slot], layout, strategy, data.exp[slot]);
    for (int block = 0; block < kBlocks; ++block)
      ComputePsd(data.exp[slot][block], layout.start, layout.end, data.psd[slot][block],
                 data.bandPsd[slot][block]);
  }
}

}  // namespace audio::ac3
