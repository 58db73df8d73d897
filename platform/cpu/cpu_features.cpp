/*
 * Turns the processor's features into one ordered level and lets the environment lower it.
 * Measure() climbs kLevels once per process; Kr4CpuLevel() caps that result with KR4_CPU and keeps
 * it, so later changes to the variable have no effect. Kr4FormChoice::Choose() then maps a level
 * to a table's form, with overrides bounded by the detected level instead of the capped one.
 */
#include "cpu/cpu_features.h"

#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr Kr4Cpu kLevels[] = {Kr4Cpu::Plain, Kr4Cpu::Sse2, Kr4Cpu::Ssse3, Kr4Cpu::Sse41,
                              Kr4Cpu::Avx2};

bool ProcessorHas(Kr4Cpu level) {
  switch (level) {
    case Kr4Cpu::Plain:
      return true;
    case Kr4Cpu::Sse2:
      return __builtin_cpu_supports("sse2");
    case Kr4Cpu::Ssse3:
      return __builtin_cpu_supports("ssse3");
    case Kr4Cpu::Sse41:
      return __builtin_cpu_supports("sse4.1");
    case Kr4Cpu::Avx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

// The highest level whose sets and every lower level's the processor has.
Kr4Cpu Measure() {
  __builtin_cpu_init();
  Kr4Cpu best = Kr4Cpu::Plain;
  for (Kr4Cpu level : kLevels) {
    // Stops at the first gap, as a level promises all lower ones: SSE4.1 without SSSE3 would give
    // Sse2.
    if (!ProcessorHas(level)) break;
    best = level;
  }
  return best;
}

bool CpuidEdxBit(unsigned leaf, int bit) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid returns 0 when the processor lacks the leaf, which counts as the bit being clear.
  if (__get_cpuid(leaf, &a, &b, &c, &d) == 0) return false;
  return ((d >> bit) & 1u) != 0;
}

}  // namespace

const char* Kr4CpuName(Kr4Cpu level) {
  switch (level) {
    case Kr4Cpu::Plain:
      return "plain";
    case Kr4Cpu::Sse2:
      return "sse2";
    case Kr4Cpu::Ssse3:
      return "ssse3";
    case Kr4Cpu::Sse41:
      return "sse4.1";
    case Kr4Cpu::Avx2:
      return "avx2";
  }
  return "?";
}

Kr4Cpu Kr4CpuLevelFrom(const char* text, Kr4Cpu detected) {
  if (text == nullptr) return detected;
  for (Kr4Cpu level : kLevels) {
    // A cap only lowers: forms the processor lacks would fault.
    if (std::strcmp(text, Kr4CpuName(level)) == 0) return level < detected ? level : detected;
  }
  return detected;
}

Kr4Cpu Kr4CpuDetected() {
  static const Kr4Cpu detected = Measure();
  return detected;
}

Kr4Cpu Kr4CpuLevel() {
  static const Kr4Cpu level = [] {
    const char* text = std::getenv("KR4_CPU");
    // Starting true for an unset variable also keeps strcmp() from being given null below.
    bool known = text == nullptr;
    for (Kr4Cpu each : kLevels) known = known || std::strcmp(text, Kr4CpuName(each)) == 0;
    if (!known)
      std::fprintf(stderr, "KR4_CPU: '%s' is not plain, sse2, ssse3, sse4.1 or avx2; ignored\n",
                   text);
    return Kr4CpuLevelFrom(text, Kr4CpuDetected());
  }();
  return level;
}

int Kr4LevelFromEnvironment(const char* name, int low, int high, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  // One digit only, so low and high must lie in 0 to 9. With 1 to 3, "3" gives 3, while "12" fails
  // on its second character and an empty text on its first.
  if (text[0] >= '0' + low && text[0] <= '0' + high && text[1] == '\0') return text[0] - '0';
  // Read on every encoder or converter made: one word per variable is enough.
  static std::mutex lock;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> guard(lock);
  // Keyed by the variable's name, so a second bad value for it stays silent.
  if (warned.insert(name).second)
    std::fprintf(stderr, "%s: '%s' is not %d to %d; ignored\n", name, text, low, high);
  return fallback;
}

bool Kr4CpuSupports(Kr4Cpu level) { return level <= Kr4CpuLevel(); }

int Kr4CpuClass() {
  if (CpuidEdxBit(1, 25) || CpuidEdxBit(0x80000001u, 22)) return 3;
  return CpuidEdxBit(1, 23) ? 2 : 1;
}

int Kr4FormChoice::Choose(int forced, Kr4Cpu level, Kr4Cpu detected) const {
  if (forced < 0) return formAt_[static_cast<int>(level)];
  // With forms {0, 1, 1, 2, 2}, forcing 2 on an Ssse3 processor gives 1; `level` plays no part
  // here.
  const int most = formAt_[static_cast<int>(detected)];
  return forced <= most ? forced : most;
}
