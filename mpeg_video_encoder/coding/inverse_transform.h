#pragma once

#include "mpeg_video_encoder/kernels/transform_kernels.h"

#include <cstdint>

namespace venc {

// The inverse DCT of a macroblock's blocks back to stored resolution, each
// block's samples packed at the size code's output advance.
class InverseTransform {
 public:
  void Init(KernelChoice choice, int chromaCode);
  bool SetFormat(int sizeCode);
  // Both tables are required; they may be the same.
  bool SetTables(const std::int16_t* intraTable, const std::int16_t* predictedTable);
  void TransformAll(const std::int16_t* coefficients, std::int16_t* output);
  // Only the blocks whose bit is set in the pattern (first block in the top bit).
  void TransformCoded(const std::int16_t* coefficients, std::int16_t* output,
                      int codedBlockPattern);

  int OutputAdvance() const { return outputAdvance_; }

 private:
  TransformKernels kernels_{};
  IdctFn kernel_ = nullptr;
  IdctPairFn pairKernel_ = nullptr;
  int blockCount_ = 6;
  int maskStart_ = 0x20;
  int outputAdvance_ = 64;
  const std::int16_t* tables_[2] = {};
  alignas(32) std::int16_t scratch_[64] = {};
};

}  // namespace venc
