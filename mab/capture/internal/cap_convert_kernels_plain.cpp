// The plain row-pair kernels (the reference forms) and the choice between the forms.
#include "cpu/cpu_features.h"
#include "mab/capture/internal/cap_convert_kernels.h"

namespace capconv {
namespace {

// The state shared by the two functions near the end: SetCaptureIsaOverride changes it and
// CurrentCaptureIsa reads it. CaptureKernelsFor does not consult it, so the caller passes the form
// in.
Kr4FormChoice choice({0, 1, 1, 2, 2});

// Low 8 bits kept on purpose: the coefficient sets never leave 0..255 for 8-bit input.
inline uint8_t Luma(const uint8_t* p, const int32_t* c, int offset) {
  // The weights have 22 fraction bits, and 1 << 21 is the half that rounds to nearest: a weighted
  // sum of 6291456 (1.5) gives 2, then 18 with an offset of 16. Pixels lie in memory as B, G, R,
  // so c[0], the red weight, takes p[2].
  return static_cast<uint8_t>(((c[0] * p[2] + c[1] * p[1] + c[2] * p[0] + (1 << 21)) >> 22) +
                              offset);
}

inline uint8_t Chroma(int32_t sr, int32_t sg, int32_t sb, const int32_t* c) {
  // The inputs are sums over four pixels, so the shift by 24 removes the 22 fraction bits and
  // divides by four at once. The weighted sum may be negative and needs an arithmetic shift:
  // -16777216 gives -1, hence 127. The SSE4.1 form uses the same rounding constant; change both
  // together.
  return static_cast<uint8_t>(((c[0] * sr + c[1] * sg + c[2] * sb + (1 << 22)) >> 24) + 128);
}

template <int kBytes>
void RgbRowPair(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                uint8_t* u, uint8_t* v, int pairs, const int32_t* coeffs, int lumaOffset) {
  for (int i = 0; i < pairs; ++i) {
    RgbPairPlain(upper + 2 * kBytes * i, lower + 2 * kBytes * i, kBytes, yUpper + 2 * i,
                 yLower + 2 * i, u + i, v + i, coeffs, lumaOffset);
  }
}

// Byte offsets of Y0, U, Y1, V inside a packed pair.
template <int kY0, int kU, int kY1, int kV>
void PackedRowPair(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                   uint8_t* u, uint8_t* v, int pairs) {
  // Zero pairs must stay a no-op, because the SSE2 forms hand their remainder here even when
  // nothing is left.
  for (int i = 0; i < pairs; ++i, upper += 4, lower += 4) {
    yUpper[2 * i] = upper[kY0];
    yUpper[2 * i + 1] = upper[kY1];
    yLower[2 * i] = lower[kY0];
    yLower[2 * i + 1] = lower[kY1];
    // Truncates: 100 and 101 give 100. A rounding average would break the match with the SSE2
    // forms.
    u[i] = static_cast<uint8_t>((upper[kU] + lower[kU]) >> 1);
    v[i] = static_cast<uint8_t>((upper[kV] + lower[kV]) >> 1);
  }
}

}  // namespace

// Turns a 2x2 block into four luma bytes and one U and V. coeffs holds nine weights, three each
// for Y, U and V, in R, G, B order.
void RgbPairPlain(const uint8_t* upper, const uint8_t* lower, int bytesPerPixel, uint8_t* yUpper,
                  uint8_t* yLower, uint8_t* u, uint8_t* v, const int32_t* coeffs, int lumaOffset) {
  const uint8_t* p[4] = {upper, upper + bytesPerPixel, lower, lower + bytesPerPixel};
  yUpper[0] = Luma(p[0], coeffs, lumaOffset);
  yUpper[1] = Luma(p[1], coeffs, lumaOffset);
  yLower[0] = Luma(p[2], coeffs, lumaOffset);
  yLower[1] = Luma(p[3], coeffs, lumaOffset);
  int32_t sr = 0, sg = 0, sb = 0;
  for (const uint8_t* px : p) {
    sb += px[0];
    sg += px[1];
    sr += px[2];
  }
  *u = Chroma(sr, sg, sb, coeffs + 3);
  *v = Chroma(sr, sg, sb, coeffs + 6);
}

void Rgb32RowPairPlain(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                       uint8_t* u, uint8_t* v, int pairs, const int32_t* coeffs, int lumaOffset) {
  RgbRowPair<4>(upper, lower, yUpper, yLower, u, v, pairs, coeffs, lumaOffset);
}

void Rgb24RowPairPlain(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                       uint8_t* u, uint8_t* v, int pairs, const int32_t* coeffs, int lumaOffset) {
  RgbRowPair<3>(upper, lower, yUpper, yLower, u, v, pairs, coeffs, lumaOffset);
}

void Yuy2RowPairPlain(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                      uint8_t* u, uint8_t* v, int pairs) {
  PackedRowPair<0, 1, 2, 3>(upper, lower, yUpper, yLower, u, v, pairs);
}

void UyvyRowPairPlain(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                      uint8_t* u, uint8_t* v, int pairs) {
  PackedRowPair<1, 0, 3, 2>(upper, lower, yUpper, yLower, u, v, pairs);
}

CaptureIsa CurrentCaptureIsa() { return static_cast<CaptureIsa>(choice.Current()); }

void SetCaptureIsaOverride(int isa) { choice.SetOverride(isa); }

const CaptureKernels& CaptureKernelsFor(CaptureIsa isa) {
  static const CaptureKernels plain{&Rgb32RowPairPlain, &Rgb24RowPairPlain, &Yuy2RowPairPlain,
                                    &UyvyRowPairPlain};
  // RGB stays plain here because the vector form needs the 32-bit multiply that arrived with
  // SSE4.1.
  static const CaptureKernels sse2{&Rgb32RowPairPlain, &Rgb24RowPairPlain, &Yuy2RowPairSse2,
                                   &UyvyRowPairSse2};
  static const CaptureKernels sse41{&Rgb32RowPairSse41, &Rgb24RowPairPlain, &Yuy2RowPairSse2,
                                    &UyvyRowPairSse2};
  switch (isa) {
    case CaptureIsa::Sse41:
      return sse41;
    case CaptureIsa::Sse2:
      return sse2;
    default:
      return plain;
  }
}

}  // namespace capconv
