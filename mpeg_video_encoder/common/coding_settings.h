#pragma once

#include "mpeg_video_encoder/kernels/kernel_choice.h"

#include <cstdint>

namespace venc {

class EncoderPreset;

// What the motion search and the macroblock analysis are configured from.
struct CodingSettings {
  int width = 0;
  int height = 0;
  int referenceDistance = 0;
  std::uint8_t maxFCodes[4] = {1, 1, 1, 1};  // forward h, v, backward h, v
  KernelChoice kernels;
  bool interlaced = false;
  const std::uint8_t* macroblockMask = nullptr;  // a byte per macroblock, or none
  int fixedEffort = 0;                           // motion setting A / 16
  const EncoderPreset* preset = nullptr;         // the current search effort and field-search flags
};

}  // namespace venc
