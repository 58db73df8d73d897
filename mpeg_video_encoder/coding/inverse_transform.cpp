#include "mpeg_video_encoder/coding/inverse_transform.h"

namespace venc {

void InverseTransform::Init(KernelChoice choice, int chromaCode) {
  kernels = TransformKernelsFor(choice);
  blockCount = chromaCode == 1 ? 8 : 6;
  maskStart = 1 << (blockCount - 1);
  kernel = nullptr;
  pairKernel = nullptr;
}

bool InverseTransform::SetFormat(int sizeCode) {
  const int index = SizeCodeIndex(sizeCode);
  if (index < 0) return false;
  kernel = kernels.inverse[index];
  pairKernel = kernels.inversePairs[index];
  outputAdvance = sizeCode == 4 ? 16 : sizeCode == 8 ? 64 : 32;
  return true;
}

bool InverseTransform::SetTables(const std::int16_t* intraTable,
                                 const std::int16_t* predictedTable) {
  if (!intraTable || !predictedTable) return false;
  tables[0] = intraTable;
  tables[1] = predictedTable;
  return true;
}

void InverseTransform::TransformAll(const std::int16_t* coefficients, std::int16_t* output) {
  // Every count of blocks is even.
  for (int b = 0; b < blockCount; b += 2)
    pairKernel(coefficients + b * 64, coefficients + (b + 1) * 64, output + b * outputAdvance,
               output + (b + 1) * outputAdvance, tables[0], scratch);
}

void InverseTransform::TransformCoded(const std::int16_t* coefficients, std::int16_t* output,
                                      int pattern) {
  // The coded blocks two at a time, the last one alone when their count is odd.
  int waiting = -1;
  int mask = maskStart;
  for (int b = 0; b < blockCount; ++b, mask >>= 1) {
    if (!(pattern & mask)) continue;
    if (waiting < 0) {
      waiting = b;
      continue;
    }
    pairKernel(coefficients + waiting * 64, coefficients + b * 64, output + waiting * outputAdvance,
               output + b * outputAdvance, tables[1], scratch);
    waiting = -1;
  }
  if (waiting >= 0)
    kernel(coefficients + waiting * 64, output + waiting * outputAdvance, tables[1], scratch);
}

}  // namespace venc
