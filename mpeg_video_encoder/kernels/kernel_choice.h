// Processor level and instruction set that every kernel table of the encoder is filled for.
#pragma once

namespace venc {

// Instruction set of the fast forms. Scalar runs the plain models of the chosen level.
enum class Isa { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// Level 1 plain, 2 MMX results, 3 integer-SSE results; see the kernel headers for how they differ.
struct KernelChoice {
  int level = 1;
  Isa isa = Isa::Scalar;
};

// The choice for a new encoder object: the level from CPUID, then the KR4_VENC_LEVEL (1..3)
// environment variable; the instruction set from the processor's level (platform/cpu, capped
// by KR4_CPU); then the setters below. An instruction set the processor lacks falls back to
// the best one it has.
KernelChoice CurrentKernelChoice();

// Process-wide overrides for objects created afterwards; 0 / -1 removes the override.
void SetKernelLevelOverride(int level);
void SetKernelIsaOverride(int isa);

// Parses "scalar", "sse2" or "avx2"; false for anything else.
bool ParseIsa(const char* text, Isa* isa);
const char* IsaName(Isa isa);

}  // namespace venc
