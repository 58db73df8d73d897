// Which instruction sets the kernel tables may use: the processor's level, measured once per
// process and capped by the KR4_CPU environment variable (plain, sse2, ssse3, sse4.1, avx2).
// Each table maps the level to its own forms, taking its widest form at or below it; every
// form gives the same bytes, so the choice changes speed only.
#pragma once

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
