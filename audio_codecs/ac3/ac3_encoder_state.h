// Everything one AC-3 encoder object owns; the frame encoder allocates nothing.
#pragma once

#include <cstdint>

#include "audio_codecs/ac3/ac3_frame.h"
#include "audio_codecs/ac3/ac3_input.h"

namespace audio::ac3 {

struct EncoderState {
  int sampleRate = 0;
  int bitRateKbps = 0;
  int baseFrameSizeCode = 0;
  int inputBits = 0;
  // 64-bit so that long streams cannot overflow the running average.
  int64_t framesWritten = 0;
  int64_t bitsWritten = 0;
  StreamInfo settings;
  InputStage input;
  Frame frame;
  FrameData data;
};

}  // namespace audio::ac3
