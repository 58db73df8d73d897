/*
 * Settles level and instruction set separately at each query, so a changed override affects only
 * later calls; a level override wins over the environment and processor.
 */
#include "mpeg_video_encoder/kernels/kernel_choice.h"

#include <atomic>
#include <cstring>

#include "cpu/cpu_features.h"

namespace venc {
namespace {

std::atomic<int> levelOverride{0};
Kr4FormChoice isaChoice({0, 1, 1, 1, 2});

}  // namespace

// Matching is exact and case-sensitive; null or unknown text returns false and leaves *isa
// untouched.
bool ParseIsa(const char* text, Isa* isa) {
  static const struct {
    const char* name;
    Isa isa;
  } names[] = {{"scalar", Isa::Scalar}, {"sse2", Isa::Sse2}, {"avx2", Isa::Avx2}};
  for (const auto& entry : names) {
    if (text != nullptr && std::strcmp(text, entry.name) == 0) {
      *isa = entry.isa;
      return true;
    }
  }
  return false;
}

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return "scalar";
    case Isa::Sse2:
      return "sse2";
    case Isa::Avx2:
      return "avx2";
  }
  return "?";
}

// Out-of-range levels are not clamped: 4 is stored as 0, which removes the override.
void SetKernelLevelOverride(int level) { levelOverride = (level >= 1 && level <= 3) ? level : 0; }

void SetKernelIsaOverride(int isa) { isaChoice.SetOverride(isa); }

KernelChoice CurrentKernelChoice() {
  KernelChoice choice;
  choice.level = Kr4LevelFromEnvironment("KR4_VENC_LEVEL", 1, 3, Kr4CpuClass());
  if (levelOverride.load() != 0) choice.level = levelOverride.load();
  // The cast needs Isa's numeric values to stay in step with the numbers isaChoice yields.
  choice.isa = static_cast<Isa>(isaChoice.Current());
  return choice;
}

}  // namespace venc
