#include "mpeg_video_encoder/kernels/kernel_choice.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cpu/cpu_features.h"

namespace venc {
namespace {

std::atomic<int> levelOverride{0};
std::atomic<int> isaOverride{-1};

int LevelFromCpu() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse")) return 3;
  if (__builtin_cpu_supports("mmx")) return 2;
  return 1;
}

Isa BestIsa(Kr4Cpu level) {
  if (level >= Kr4Cpu::Avx2) return Isa::Avx2;
  if (level >= Kr4Cpu::Sse2) return Isa::Sse2;
  return Isa::Scalar;
}

int LevelFromEnv(int fallback) {
  const char* text = std::getenv("KR4_VENC_LEVEL");
  if (text == nullptr || text[0] < '1' || text[0] > '3' || text[1] != '\0') return fallback;
  return text[0] - '0';
}

}  // namespace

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

void SetKernelLevelOverride(int level) { levelOverride = (level >= 1 && level <= 3) ? level : 0; }

void SetKernelIsaOverride(int isa) { isaOverride = (isa >= 0 && isa <= 2) ? isa : -1; }

KernelChoice CurrentKernelChoice() {
  KernelChoice choice;
  choice.level = LevelFromEnv(LevelFromCpu());
  if (levelOverride.load() != 0) choice.level = levelOverride.load();
  Isa wanted = BestIsa(Kr4CpuLevel());
  if (isaOverride.load() >= 0) wanted = static_cast<Isa>(isaOverride.load());
  // The override may pass KR4_CPU, not the processor.
  const Isa most = BestIsa(Kr4CpuDetected());
  choice.isa = static_cast<int>(wanted) <= static_cast<int>(most) ? wanted : most;
  return choice;
}

}  // namespace venc
