#include "kalemdec/decoder/kernels/kernel_level.h"

#include <atomic>
#include <cstdlib>

#include "cpu/cpu_features.h"

namespace kalem {
namespace {

std::atomic<int> levelOverride{-1};

}  // namespace

int DetectCpuLevel() {
  // The decoder's levels count the processor classes from 0.
  int level = Kr4CpuClass() - 1;
  const char* text = std::getenv("KALEM_DEC_LEVEL");
  if (text != nullptr && text[0] >= '0' && text[0] <= '0' + kMaxDecoderLevel && text[1] == '\0') {
    level = text[0] - '0';
  }
  const int forced = levelOverride.load();
  return forced >= 0 ? forced : level;
}

void SetDecoderLevelOverride(int level) {
  levelOverride = (level >= 0 && level <= kMaxDecoderLevel) ? level : -1;
}

}  // namespace kalem
