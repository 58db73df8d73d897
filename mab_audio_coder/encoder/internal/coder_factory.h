// Creates the coder of an internal coder id and sets it up.
#pragma once

#include <cstdint>
#include <memory>

#include "mab_audio_coder/encoder/internal/audio_coder.h"

namespace aenc {

enum : uint32_t {
  kCoderIdCelp = 8,
  kCoderIdAac = 33,
  kCoderIdAmrNb = 34,
  kCoderIdAmrWb = 35,
  kCoderIdQcelp = 36,
  kCoderIdMp3 = 37,
};

// Replaces coder with the new one, which stays there even when its set-up fails.
int CreateCoder(uint32_t id, CoderParams& params, std::unique_ptr<AudioCoder>& coder);
// Whether the coder of id would find its codec core with these parameters.
bool CoderHasCore(uint32_t id, const CoderParams& params);

}  // namespace aenc
