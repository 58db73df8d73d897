// The AAC-LC coder: its limits, bit budget and AudioSpecificConfig over libavcodec's core.
#pragma once

#include "mab_audio_coder/encoder/internal/aac_bit_budget.h"
#include "mab_audio_coder/encoder/internal/audio_coder.h"
#include "mab_audio_coder/encoder/internal/lavc_aac.h"

namespace aenc {

class AacCoder : public AudioCoder {
 public:
  int Init(CoderParams& params) override;
  int WriteDsi(AE_BitWriter& writer) override;
  int Encode(const float* samples, uint8_t* output, uint32_t* outputSize,
             uint32_t bitRate) override;
  int Flush(uint8_t* output, uint32_t* outputSize) override;
  int GetHeader(AU_DecoderConfig* header) override;
  int CheckParams(const CoderParams& params) override;

  const AacBitBudget& budget() const { return budget_; }

 private:
  uint32_t Priming() const override { return core_.Priming(); }
  // Takes a unit of the core's answer into the budget.
  int Finish(int bytes, uint32_t* outputSize);

  CoderParams params_;
  LavcAac core_;
  AacBitBudget budget_;
};

}  // namespace aenc
