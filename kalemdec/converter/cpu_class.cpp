// The processor class a converter is made with, and its overrides.
#include <cpuid.h>

#include <atomic>
#include <cstdlib>

#include "cpu/cpu_features.h"
#include "kalemdec/converter/color_converter.h"

namespace kalem {
namespace {

std::atomic<int> classOverride{0};
std::atomic<int> isaOverride{-1};

int ClassFromEnvironment(int fallback) {
  const char* text = std::getenv("KR4_CONV_CLASS");
  if (text == nullptr || text[0] < '1' || text[0] > '3' || text[1] != '\0') return fallback;
  return text[0] - '0';
}

int BestIsa(Kr4Cpu level) { return level >= Kr4Cpu::Sse2 ? 1 : 0; }

}  // namespace

int DetectCpuClass() {
  unsigned a, b, c, standard = 0, extended = 0;
  __cpuid(1, a, b, c, standard);
  __cpuid(0x80000001u, a, b, c, extended);
  if ((standard & (1u << 25)) != 0 || (extended & (1u << 22)) != 0) return 3;
  return (standard & (1u << 23)) != 0 ? 2 : 1;
}

int CurrentConverterClass() {
  static const int chosen = ClassFromEnvironment(DetectCpuClass());
  const int forced = classOverride.load();
  return forced != 0 ? forced : chosen;
}

void SetConverterClassOverride(int cpuClass) {
  classOverride = cpuClass >= 1 && cpuClass <= 3 ? cpuClass : 0;
}

int CurrentConverterIsa() {
  static const int best = BestIsa(Kr4CpuLevel());
  // The override may pass KR4_CPU, not the processor.
  static const int most = BestIsa(Kr4CpuDetected());
  const int forced = isaOverride.load();
  if (forced < 0) return best;
  return forced <= most ? forced : most;
}

void SetConverterIsaOverride(int isa) { isaOverride = isa == 0 || isa == 1 ? isa : -1; }

}  // namespace kalem
