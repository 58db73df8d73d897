// What the audio encoder tests share: the parameter record and case names.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mab_audio_coder/encoder/audio_encoder_api.h"

namespace aenctest {

// A cleared record with 16-bit samples, the coder's own bandwidth and the option bytes whose
// bits are set in optionBits (bit i for byte i).
AE_Params TestParams(uint32_t codec, uint32_t rate, uint8_t channels, uint32_t bitRate,
                     uint8_t optionBits = 0);

// An instance configured with params (frameLength written back), destroyed with the object.
class ConfiguredEncoder {
 public:
  explicit ConfiguredEncoder(AE_Params& params);
  ~ConfiguredEncoder();
  ConfiguredEncoder(const ConfiguredEncoder&) = delete;
  ConfiguredEncoder& operator=(const ConfiguredEncoder&) = delete;

  AE_Handle handle() const { return handle_; }
  int result() const { return result_; }  // AE_configure's
  // AE_encode into out, which holds AE_MAX_ACCESS_UNIT_BYTES.
  int Encode(const float* samples, uint8_t* out, AU_AccessUnit* unit);

 private:
  AE_Handle handle_ = nullptr;
  int result_;
};

// Names a parameterised case by its `name` field.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace aenctest
