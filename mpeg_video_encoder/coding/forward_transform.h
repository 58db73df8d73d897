#pragma once

#include "mpeg_video_encoder/kernels/transform_kernels.h"

#include <cstdint>

namespace venc {

// The forward DCT of every block of a macroblock, from the samples or
// prediction errors the motion compensator laid out to 64 transposed
// coefficients a block, for the picture's size code.
class ForwardTransform {
 public:
  void Init(KernelChoice choice, bool chroma422);
  // False for size codes other than 4, 6, 7 and 8.
  bool SetFormat(int sizeCode);
  void TransformAll(const std::int16_t* source, std::int16_t* destination);

  // The scale the transform leaves on each coefficient, for the quantiser's multipliers.
  const float* NormalisationTable() const { return normalisation_; }
  int BlockCount() const { return blockCount_; }

 private:
  TransformKernels kernels_{};
  FdctPairFn pairKernel_ = nullptr;
  int blockCount_ = 6;
  int sourceAdvance_ = 64;
  alignas(16) std::int16_t scratch_[64] = {};
  int sizeCode_ = 0;
  float normalisation_[64] = {};
};

}  // namespace venc
