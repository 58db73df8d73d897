// Writes a sync frame's syntax: sync information, bit-stream information and
// the six audio blocks; then the two CRCs.
#pragma once

#include "audio_codecs/ac3/ac3_bit_writer.h"
#include "audio_codecs/ac3/ac3_frame.h"
#include "audio_codecs/ac3/ac3_mantissas.h"

namespace audio::ac3 {

class FrameWriter {
 public:
  // Bits of everything but the mantissas (the SNR offsets' fields included).
  int SideInformationBits(const Frame& frame, const FrameData& data);

  // Writes the frame into output (2 x frame words bytes, cleared here); false
  // when it does not fit with its CRC tail.
  bool Write(const Frame& frame, const FrameData& data, uint8_t* output);

 private:
  void WriteAll(const Frame& frame, const FrameData& data, BitWriter& writer, bool mantissas);
  MantissaWriter mantissas_;
};

}  // namespace audio::ac3
