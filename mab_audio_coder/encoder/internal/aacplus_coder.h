// The aacPlus coder: plain AAC over libavcodec's core, as raw units or, in the alternative
// output mode, each behind its ADTS header; its SBR mode has no core here.
#pragma once

#include "mab_audio_coder/encoder/internal/audio_coder.h"
#include "mab_audio_coder/encoder/internal/lavc_aac.h"

namespace aenc {

class AacPlusCoder : public AudioCoder {
 public:
  int Init(CoderParams& params) override;
  int WriteDsi(AE_BitWriter& writer) override;
  int Encode(const float* samples, uint8_t* output, uint32_t* outputSize,
             uint32_t bitRate) override;
  int Flush(uint8_t* output, uint32_t* outputSize) override;
  int GetHeader(AU_DecoderConfig* header) override;
  int CheckParams(const CoderParams& params) override;
  bool HasCore(const CoderParams& params) const override { return params.options[5] == 0; }

 private:
  bool AdtsOutput() const { return params_.options[7] != 0; }
  uint32_t Priming() const override { return core_.Priming(); }
  uint32_t HeaderBytes() const;
  // Puts the header in front of a unit of the core's answer.
  int Finish(int bytes, uint8_t* output, uint32_t* outputSize);

  CoderParams params_;
  LavcAac core_;
};

}  // namespace aenc
