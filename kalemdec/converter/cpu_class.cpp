// The processor class a converter is made with, and its overrides.
#include <atomic>
#include <cstdlib>

#include "cpu/cpu_features.h"
#include "kalemdec/converter/color_converter.h"

namespace kalem {
namespace {

std::atomic<int> classOverride{0};
Kr4FormChoice isaChoice({0, 1, 1, 1, 1});

int ClassFromEnvironment(int fallback) {
  const char* text = std::getenv("KR4_CONV_CLASS");
  if (text == nullptr || text[0] < '1' || text[0] > '3' || text[1] != '\0') return fallback;
  return text[0] - '0';
}

}  // namespace

int CurrentConverterClass() {
  static const int chosen = ClassFromEnvironment(Kr4CpuClass());
  const int forced = classOverride.load();
  return forced != 0 ? forced : chosen;
}

void SetConverterClassOverride(int cpuClass) {
  classOverride = cpuClass >= 1 && cpuClass <= 3 ? cpuClass : 0;
}

int CurrentConverterIsa() { return isaChoice.Current(); }

void SetConverterIsaOverride(int isa) { isaChoice.SetOverride(isa); }

}  // namespace kalem
