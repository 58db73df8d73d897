/*
 * Builds encoder parameters for the tests and ties one encoder handle to an object's lifetime,
 * with coding into a buffer the caller owns.
 */
#include "mab_audio_coder/encoder/tests/coder_test_helpers.h"

#include <cstring>

namespace aenctest {

AE_Params TestParams(uint32_t codec, uint32_t rate, uint8_t channels, uint32_t bitRate,
                     uint8_t optionBits) {
  AE_Params params;
  std::memset(&params, 0, sizeof params);
  params.codecType = codec;
  params.samplingRate = rate;
  params.channels = channels;
  params.bitsPerSample = 16;
  params.bitRate = bitRate;
  params.bandwidth = -1.f;
  // optionBits 5 sets options[0] and options[2] to 1, the rest to 0.
  for (int i = 0; i < 8; ++i) params.options[i] = (optionBits >> i) & 1;
  return params;
}

ConfiguredEncoder::ConfiguredEncoder(AE_Params& params) {
  result_ = AE_create(&handle_);
  // When creation fails, result_ keeps AE_create's code.
  if (result_ == AE_OK) result_ = AE_configure(handle_, &params);
}

ConfiguredEncoder::~ConfiguredEncoder() {
  // Checks handle_, not result_, so an instance that failed to configure is still destroyed.
  if (handle_ != nullptr) AE_destroy(&handle_);
}

int ConfiguredEncoder::Encode(const float* samples, uint8_t* out, AU_AccessUnit* unit) {
  *unit = AU_AccessUnit{};
  // Must follow the reset above, which clears data.
  unit->data = out;
  return AE_encode(handle_, samples, unit);
}

}  // namespace aenctest
