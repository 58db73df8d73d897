// Which instruction sets the kernel tables may use: the processor's level, measured once per
// process and capped by the KR4_CPU environment variable (plain, sse2, ssse3, sse4.1, avx2).
// Each table maps the level to its own forms, taking its widest form at or below it; every
// form gives the same bytes, so the choice changes speed only.
#pragma once

#include <atomic>

enum class Kr4Cpu : int { Plain = 0, Sse2 = 1, Ssse3 = 2, Sse41 = 3, Avx2 = 4 };

// The level the kernel tables run at: the processor's, lowered by KR4_CPU (read once).
Kr4Cpu Kr4CpuLevel();
// Whether the kernel tables may use the instruction sets of `level`.
bool Kr4CpuSupports(Kr4Cpu level);
// The processor's own level, whatever KR4_CPU says: for checks that walk every form it runs.
Kr4Cpu Kr4CpuDetected();
// `detected` lowered to the level KR4_CPU's text names; a missing or unknown text keeps it.
Kr4Cpu Kr4CpuLevelFrom(const char* text, Kr4Cpu detected);
const char* Kr4CpuName(Kr4Cpu level);

// The processor level an environment variable `name` sets (a single digit from low to high),
// else fallback; any other value is ignored with one warning line on stderr per variable.
int Kr4LevelFromEnvironment(const char* name, int low, int high, int fallback);

// The processor class the rounding levels start from: 3 with SSE or AMD's MMX extensions, 2
// with MMX, else 1 (so 3 on every x86-64 processor).
int Kr4CpuClass();

// One kernel table's choice among its forms, numbered from 0 (plain) up: the widest form at
// the KR4_CPU level, or a process-wide override that the processor can run.
class Kr4FormChoice {
 public:
  // `formAt[level]`: the table's widest form at or below each Kr4Cpu level, plain to avx2.
  explicit constexpr Kr4FormChoice(const int (&formAt)[5])
      : formAt_{formAt[0], formAt[1], formAt[2], formAt[3], formAt[4]} {}

  int Current() const { return Choose(forced_.load(), Kr4CpuLevel(), Kr4CpuDetected()); }
  // A form outside 0..widest clears the override.
  void SetOverride(int form) { forced_ = form >= 0 && form <= formAt_[4] ? form : -1; }
  // An override (or -1) capped by the processor's widest form, which it may pass KR4_CPU
  // to reach; without one, the form for `level`.
  int Choose(int forced, Kr4Cpu level, Kr4Cpu detected) const;

 private:
  int formAt_[5];
  std::atomic<int> forced_{-1};
};
