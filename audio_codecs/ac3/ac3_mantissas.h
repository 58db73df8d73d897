// Quantises one block's mantissas and writes them in stream order, packing
// the 3-, 5- and 11-level codes in groups at the place of each group's first.
#pragma once

#include "audio_codecs/ac3/ac3_bit_writer.h"
#include "audio_codecs/ac3/ac3_frame.h"

namespace audio::ac3 {

// Quantised value of a coefficient for its exponent and bit-allocation pointer.
int QuantiseMantissa(float coef, int exp, int bap);

class MantissaWriter {
 public:
  void WriteBlock(const Frame& frame, const FrameData& data, int block, BitWriter& writer);

 private:
  // Quantised codes of the block in stream order, and the grouped ones apart.
  struct Entry {
    int16_t code;
    uint8_t bap;
  };
  Entry entries_[kChannelSlots * 256];
  int16_t grouped_[3][kChannelSlots * 256];
  int count_ = 0;
  int groupedCount_[3] = {};

  void Collect(const FrameData& data, int slot, int block, int start, int end);
  void Emit(BitWriter& writer);
};

}  // namespace audio::ac3
