/*
 * Turns dequantised coefficients back into samples, 64 coefficients in and one output advance out
 * per block. Init picks the kernel set and block count but clears the chosen kernels, so SetFormat
 * and SetTables must both succeed before either transform call. TransformAll uses the first table
 * for whole intra macroblocks; TransformCoded uses the second and skips blocks without levels.
 */
#include "mpeg_video_encoder/coding/inverse_transform.h"

namespace venc {

void InverseTransform::Init(KernelChoice choice, int chromaCode) {
  kernels_ = TransformKernelsFor(choice);
  blockCount_ = chromaCode == 1 ? 8 : 6;
  maskStart_ = 1 << (blockCount_ - 1);
  kernel_ = nullptr;
  pairKernel_ = nullptr;
}

bool InverseTransform::SetFormat(int sizeCode) {
  const int index = SizeCodeIndex(sizeCode);
  if (index < 0) return false;
  kernel_ = kernels_.inverse[index];
  pairKernel_ = kernels_.inversePairs[index];
  // Samples per stored block: code 4 gives 16, code 8 gives 64, and codes 6 and 7, halved in one
  // direction, give 32.
  outputAdvance_ = sizeCode == 4 ? 16 : sizeCode == 8 ? 64 : 32;
  return true;
}

bool InverseTransform::SetTables(const std::int16_t* intraTable,
                                 const std::int16_t* predictedTable) {
  if (!intraTable || !predictedTable) return false;
  tables_[0] = intraTable;
  tables_[1] = predictedTable;
  return true;
}

void InverseTransform::TransformAll(const std::int16_t* coefficients, std::int16_t* output) {
  // Every count of blocks is even.
  for (int b = 0; b < blockCount_; b += 2)
    pairKernel_(coefficients + b * 64, coefficients + (b + 1) * 64, output + b * outputAdvance_,
                output + (b + 1) * outputAdvance_, tables_[0], scratch_);
}

void InverseTransform::TransformCoded(const std::int16_t* coefficients, std::int16_t* output,
                                      int pattern) {
  // The coded blocks two at a time, the last one alone when their count is odd.
  int waiting = -1;
  int mask = maskStart_;
  // With six blocks the mask starts at 0x20; pattern 0x2C marks blocks 0, 2 and 3, so 0 and 2 go
  // as a pair and 3 goes alone.
  for (int b = 0; b < blockCount_; ++b, mask >>= 1) {
    if (!(pattern & mask)) continue;
    if (waiting < 0) {
      waiting = b;
      continue;
    }
    pairKernel_(coefficients + waiting * 64, coefficients + b * 64,
                output + waiting * outputAdvance_, output + b * outputAdvance_, tables_[1],
                scratch_);
    waiting = -1;
  }
  if (waiting >= 0)
    kernel_(coefficients + waiting * 64, output + waiting * outputAdvance_, tables_[1], scratch_);
}

}  // namespace venc
