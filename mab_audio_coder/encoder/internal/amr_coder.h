// The AMR-NB and AMR-WB coders: mode choice, the storage-format access unit and the
// "Sbrl" decoder-specific information.
#pragma once

#include <memory>
#include <vector>

#include "mab_audio_coder/encoder/internal/amr_core.h"
#include "mab_audio_coder/encoder/internal/audio_coder.h"

namespace aenc {

// What tells the two coders apart.
struct AmrVariant;

class AmrCoder : public AudioCoder {
 public:
  explicit AmrCoder(bool wideband);

  int Init(CoderParams& params) override;
  int WriteDsi(AE_BitWriter& writer) override;
  int Encode(const float* samples, uint8_t* output, uint32_t* outputSize,
             uint32_t bitRate) override;
  int GetHeader(AU_DecoderConfig* header) override;
  int CheckParams(const CoderParams& params) override;

 private:
  const AmrVariant& variant_;
  CoderParams params_;
  int mode_ = 0;
  bool dtx_ = false;
  std::vector<int16_t> pcm_;
  std::unique_ptr<AmrCore> core_;
};

// One of the standard rates of the variant.
bool AmrRateListed(bool wideband, uint32_t bitRate);
// Bytes of a storage-format unit of this frame type (header included); 0 for no valid unit.
uint32_t AmrUnitBytes(bool wideband, uint32_t frameType);

}  // namespace aenc
