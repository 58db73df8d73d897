// Block-cost kernels of motion search: sums of absolute differences at full and half sample
// precision and against the average of two references.
#pragma once

#include <cstdint>

#include "mpeg_video_encoder/kernels/kernel_choice.h"

namespace venc {

using SadFn = void (*)(const uint8_t* a, const uint8_t* b, int32_t stride, int width, int height,
                       uint16_t* result);
using SadBiFn = void (*)(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t stride,
                         int width, int height, uint16_t* result);

// The five entries of one level and instruction set.
struct SadEntries {
  SadFn cost[4];
  SadBiFn twoRef;
};
SadEntries SadEntriesFor(KernelChoice choice);

struct SadDims {
  int width;
  int height;
};

// Entries: cost[0] full sample, cost[1] half sample along the row, cost[2] between rows,
// cost[3] both ways; twoRef against the average of two blocks.
// Level 1: any width, sums limited to 65535, half-sample costs halve the pairwise sums,
// twoRef truncates the average and keeps 16 bits without a limit.
// Levels 2 and 3: width 8 or less counts as 8, more as 16; sums stop at 32767 before halving.
// Level 3 compares byte averages (rounding up) instead of pairwise sums; both-ways averages the
// pairs along each row first and then the two rows; twoRef rounds the average up.
class SadKernels {
 public:
  virtual ~SadKernels() = default;

  void Install(KernelChoice choice) {
    level_ = choice.level;
    entries_ = SadEntriesFor(choice);
  }

  uint16_t Sad(const uint8_t* cur, const uint8_t* cand, int phase, SadDims dims,
               int32_t stride) const {
    uint16_t cost;
    entries_.cost[phase](cur, cand, stride, dims.width, dims.height, &cost);
    return cost;
  }
  uint16_t SadBidirectional(const uint8_t* cur, const uint8_t* cand1, const uint8_t* cand2,
                            SadDims dims, int32_t stride) const {
    uint16_t cost;
    entries_.twoRef(cur, cand1, cand2, stride, dims.width, dims.height, &cost);
    return cost;
  }

  int level() const { return level_; }
  const SadEntries& entries() const { return entries_; }

 private:
  int level_ = 1;
  SadEntries entries_ = {};
};

}  // namespace venc
