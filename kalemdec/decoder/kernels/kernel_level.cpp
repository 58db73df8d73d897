#include "kalemdec/decoder/kernels/kernel_level.h"

#include <atomic>

#include "cpu/cpu_features.h"

namespace kalem {
namespace {

std::atomic<int> levelOverride{-1};

}  // namespace

int DetectCpuLevel() {
  // The decoder's levels count the processor classes from 0.
  const int level =
      Kr4LevelFromEnvironment("KALEM_DEC_LEVEL", 0, kMaxDecoderLevel, Kr4CpuClass() - 1);
  const int forced = levelOverride.load();
  return forced >= 0 ? forced : level;
}

void SetDecoderLevelOverride(int level) {
  levelOverride = (level >= 0 && level <= kMaxDecoderLevel) ? level : -1;
}

}  // namespace kalem
