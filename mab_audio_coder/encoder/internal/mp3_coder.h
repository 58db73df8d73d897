// The MP3 coder: the rates it accepts, its lowpass and quality, and one access unit of
// whole Layer III frames per call over libmp3lame.
#pragma once

#include <vector>

#include "mab_audio_coder/encoder/internal/audio_coder.h"
#include "mab_audio_coder/encoder/internal/lame_mp3.h"
#include "mab_audio_coder/encoder/internal/mp3_frame_queue.h"

namespace aenc {

class Mp3Coder : public AudioCoder {
 public:
  static constexpr uint16_t kFrameLength = 1152;

  int Init(CoderParams& params) override;
  int WriteDsi(AE_BitWriter& writer) override;
  int Encode(const float* samples, uint8_t* output, uint32_t* outputSize,
             uint32_t bitRate) override;
  int Flush(uint8_t* output, uint32_t* outputSize) override;
  int GetHeader(AU_DecoderConfig* header) override;
  int CheckParams(const CoderParams& params) override;

  // What CheckParams settled for the core.
  const Mp3Settings& settings() const { return settings_; }

 private:
  int CheckConstantRate(int rateIndex);
  uint32_t Priming() const override { return core_.Priming(); }
  // Moves the next unit of whole frames, or fewer frames at the end, into output.
  int PopUnit(size_t frames, uint8_t* output, uint32_t* outputSize);

  CoderParams params_;
  Mp3Settings settings_{};
  size_t framesPerUnit_ = 1;
  std::vector<int16_t> pcm_;
  LameMp3 core_;
  Mp3FrameQueue queue_;
  bool flushed_ = false;
};

}  // namespace aenc
