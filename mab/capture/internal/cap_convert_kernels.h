// The row-pair kernels behind the conversions: a plain form (the reference) and vector forms
// with the same bytes, chosen from the processor's level (platform/cpu, capped by KR4_CPU) or
// SetCaptureIsaOverride.
#pragma once

#include <cstdint>

namespace capconv {

// `pairs` column pairs of two source rows into two luma rows and one row of U and V.
// coeffs: Y from R, G, B, U from R, G, B, V from R, G, B with 22 fraction bits.
using RgbRowPairFn = void (*)(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper,
                              uint8_t* yLower, uint8_t* u, uint8_t* v, int pairs,
                              const int32_t* coeffs, int lumaOffset);
using PackedRowPairFn = void (*)(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper,
                                 uint8_t* yLower, uint8_t* u, uint8_t* v, int pairs);

enum class CaptureIsa { Scalar = 0, Sse2 = 1, Sse41 = 2 };

struct CaptureKernels {
  RgbRowPairFn rgb32;
  RgbRowPairFn rgb24;
  PackedRowPairFn yuy2;
  PackedRowPairFn uyvy;
};

// The best form at the processor's level (KR4_CPU caps it), or the override, which only the
// processor caps.
CaptureIsa CurrentCaptureIsa();
// Process-wide override for calls made afterwards; -1 removes it.
void SetCaptureIsaOverride(int isa);

const CaptureKernels& CaptureKernelsFor(CaptureIsa isa);

// Coefficient set `set` (matrix row + 4 x range) of the RGB conversion: nine values.
const int32_t* CoefficientSet(int set);

// One pixel pair of each row; the plain forms and the vector forms' tails share it.
void RgbPairPlain(const uint8_t* upper, const uint8_t* lower, int bytesPerPixel, uint8_t* yUpper,
                  uint8_t* yLower, uint8_t* u, uint8_t* v, const int32_t* coeffs, int lumaOffset);

void Rgb32RowPairPlain(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, int,
                       const int32_t*, int);
void Rgb24RowPairPlain(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, int,
                       const int32_t*, int);
void Yuy2RowPairPlain(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);
void UyvyRowPairPlain(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);

void Yuy2RowPairSse2(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);
void UyvyRowPairSse2(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, int);
void Rgb32RowPairSse41(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, int,
                       const int32_t*, int);

}  // namespace capconv
