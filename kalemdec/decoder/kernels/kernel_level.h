// Processor level that chooses the decoder's kernels, measured once per decoder object.
#pragma once

namespace kalem {

// 0 plain, 1 MMX results, 2 MMX with integer-SSE averaging results; levels 1 and 2 run as
// SSE2 forms (the inverse transform as AVX2 where the processor has it) with exactly the
// arithmetic of their plain models.
inline constexpr int kMaxDecoderLevel = 2;

// Which form of a level's kernels a table holds: the plain model of the level's arithmetic
// (what the kernel checker compares against), a vector form of one instruction set, or the
// best vector form at the processor's level (what the decoder uses; platform/cpu, where
// KR4_CPU below avx2 keeps it to SSE2). A kernel without a form of its own for an instruction set
// gets the next narrower one.
enum class KernelForm { Model, Sse2, Avx2, Vector };

// The level for a new decoder: CPUID (SSE or AMD's MMX extensions: 2, MMX: 1, else 0), then
// the KALEM_DEC_LEVEL environment variable (0..2), then SetDecoderLevelOverride.
int DetectCpuLevel();

// Process-wide override for decoders created afterwards; -1 removes it.
void SetDecoderLevelOverride(int level);

}  // namespace kalem
