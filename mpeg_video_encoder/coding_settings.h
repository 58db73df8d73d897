#pragma once

#include "mpeg_video_encoder/encoder_preset.h"
#include "mpeg_video_encoder/kernels/kernel_choice.h"

#include <cstdint>

namespace venc {

// What the motion search reads of the run's configuration. The preset supplies the current
// search effort and the two field-search flags; without one the effort is the fixed value.
struct CodingSettings {
    const EncoderPreset* preset = nullptr;
    int width = 0;
    int height = 0;
    int m = 1;
    KernelChoice kernels;
    bool interlaced = false;
    std::uint8_t maxFCodes[4] = {};    // forward h, v, backward h, v
    const std::uint8_t* mask = nullptr;  // a byte per macroblock, none when null
    int motionSetting = 0;              // motion setting A shifted right by 4
};

}  // namespace venc
