// The processor class a converter is made with, and its overrides.
#include <atomic>

#include "cpu/cpu_features.h"
#include "kalemdec/converter/color_converter.h"

namespace kalem {
namespace {

std::atomic<int> classOverride{0};
Kr4FormChoice isaChoice({0, 1, 1, 1, 1});

}  // namespace

int CurrentConverterClass() {
  static const int chosen = Kr4LevelFromEnvironment("KR4_CONV_CLASS", 1, 3, Kr4CpuClass());
  const int forced = classOverride.load();
  return forced != 0 ? forced : chosen;
}

void SetConverterClassOverride(int cpuClass) {
  classOverride = cpuClass >= 1 && cpuClass <= 3 ? cpuClass : 0;
}

int CurrentConverterIsa() { return isaChoice.Current(); }

void SetConverterIsaOverride(int isa) { isaChoice.SetOverride(isa); }

}  // namespace kalem
