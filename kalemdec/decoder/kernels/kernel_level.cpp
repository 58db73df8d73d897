#include "kalemdec/decoder/kernels/kernel_level.h"

#include <cpuid.h>

#include <atomic>
#include <cstdlib>

namespace kalem {
namespace {

std::atomic<int> levelOverride{-1};

bool CpuidEdxBit(unsigned leaf, int bit) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(leaf, &a, &b, &c, &d) == 0) return false;
  return ((d >> bit) & 1u) != 0;
}

int LevelFromCpu() {
  if (CpuidEdxBit(1, 25) || CpuidEdxBit(0x80000001u, 22)) return 2;
  return CpuidEdxBit(1, 23) ? 1 : 0;
}

}  // namespace

int DetectCpuLevel() {
  int level = LevelFromCpu();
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
