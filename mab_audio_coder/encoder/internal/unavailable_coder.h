// Coders whose codec core no library here provides (HE-AAC, MPEG-4 CELP, QCELP-13K): each
// keeps its parameter checks, then set-up fails with "<coder> encoder not available".
#pragma once

#include "mab_audio_coder/encoder/internal/audio_coder.h"

namespace aenc {

class UnavailableCoder : public AudioCoder {
 public:
  explicit UnavailableCoder(const char* name) : name_(name) {}

  int Init(CoderParams& params) override;
  // A coder whose set-up failed stays in its instance and answers with failures.
  int WriteDsi(AE_BitWriter& writer) override;
  int Encode(const float* samples, uint8_t* output, uint32_t* outputSize,
             uint32_t bitRate) override;
  int GetHeader(AU_DecoderConfig* header) override;
  bool HasCore(const CoderParams&) const override { return false; }

 private:
  const char* name_;
};

class SbrCoder : public UnavailableCoder {
 public:
  SbrCoder() : UnavailableCoder("HE-AAC") {}
  int CheckParams(const CoderParams& params) override;
};

class CelpCoder : public UnavailableCoder {
 public:
  CelpCoder() : UnavailableCoder("MPEG-4 CELP") {}
  int CheckParams(const CoderParams& params) override;
};

class QcelpCoder : public UnavailableCoder {
 public:
  QcelpCoder() : UnavailableCoder("QCELP-13K") {}
  int CheckParams(const CoderParams& params) override;
};

}  // namespace aenc
