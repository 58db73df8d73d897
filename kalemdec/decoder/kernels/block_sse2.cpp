// SSE2 block routines: the plain routines' arithmetic on four columns or rows at a time.
#include <emmintrin.h>

#include "kalemdec/decoder/kernels/block_forms.h"

namespace kalem {
namespace {

// Read once at start-up, so the block routines skip the table's guard on every call.
const float* const kScale = AanScales();

__m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Eight bytes of the picture as 16-bit lanes.
__m128i Widen(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// The AAN flowgraph across eight vectors d[0], d[step], ..., as the plain form computes it.
void Flowgraph(__m128* d, int step) {
  const __m128 sqrt2 = _mm_set1_ps(kAanSqrt2), c2 = _mm_set1_ps(kAanC2);
  const __m128 c6a = _mm_set1_ps(kAanC6a), c6b = _mm_set1_ps(kAanC6b);
  const __m128 d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
  const __m128 d4 = d[4 * step], d5 = d[5 * step], d6 = d[6 * step], d7 = d[7 * step];
  const __m128 tmp10 = _mm_add_ps(d0, d4), tmp11 = _mm_sub_ps(d0, d4);
  const __m128 tmp13 = _mm_add_ps(d2, d6);
  const __m128 tmp12 = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(d2, d6), sqrt2), tmp13);
  const __m128 e0 = _mm_add_ps(tmp10, tmp13), e3 = _mm_sub_ps(tmp10, tmp13);
  const __m128 e1 = _mm_add_ps(tmp11, tmp12), e2 = _mm_sub_ps(tmp11, tmp12);
  const __m128 z13 = _mm_add_ps(d5, d3), z10 = _mm_sub_ps(d5, d3);
  const __m128 z11 = _mm_add_ps(d1, d7), z12 = _mm_sub_ps(d1, d7);
  const __m128 o7 = _mm_add_ps(z11, z13), o11 = _mm_mul_ps(_mm_sub_ps(z11, z13), sqrt2);
  const __m128 z5 = _mm_mul_ps(_mm_add_ps(z10, z12), c2);
  const __m128 o10 = _mm_sub_ps(_mm_mul_ps(c6a, z12), z5);
  const __m128 o12 = _mm_add_ps(_mm_mul_ps(c6b, z10), z5);
  const __m128 o6 = _mm_sub_ps(o12, o7), o5 = _mm_sub_ps(o11, o6), o4 = _mm_add_ps(o10, o5);
  d[0] = _mm_add_ps(e0, o7), d[7 * step] = _mm_sub_ps(e0, o7);
  d[step] = _mm_add_ps(e1, o6), d[6 * step] = _mm_sub_ps(e1, o6);
  d[2 * step] = _mm_add_ps(e2, o5), d[5 * step] = _mm_sub_ps(e2, o5);
  d[4 * step] = _mm_add_ps(e3, o4), d[3 * step] = _mm_sub_ps(e3, o4);
}

// v[2 r + h] holds row r, columns 4h..4h+3; afterwards it holds column r, rows 4h..4h+3.
void Transpose(__m128 v[16]) {
  for (int r = 0; r < 8; r += 4) {
    for (int h = 0; h < 2; ++h) {
      __m128 a = v[2 * r + h], b = v[2 * (r + 1) + h], c = v[2 * (r + 2) + h],
             d = v[2 * (r + 3) + h];
      _MM_TRANSPOSE4_PS(a, b, c, d);
      // The 4 x 4 tile of rows r.., columns 4h.. goes to rows 4h.., columns r..
      v[2 * r + h] = a, v[2 * (r + 1) + h] = b, v[2 * (r + 2) + h] = c, v[2 * (r + 3) + h] = d;
    }
  }
  for (int r = 0; r < 4; ++r) {
    const __m128 t = v[2 * r + 1];
    v[2 * r + 1] = v[2 * (r + 4)];
    v[2 * (r + 4)] = t;
  }
}

// Both passes of the flowgraph over scaled coefficients in v[2 row + half]; the result is
// left transposed: column c, rows 4h..4h+3 in v[2 c + h].
void ColumnPasses(__m128 v[16]) {
  Flowgraph(v, 2);
  Flowgraph(v + 1, 2);
  Transpose(v);
  Flowgraph(v, 2);
  Flowgraph(v + 1, 2);
}

// Both passes, the result in rows again.
void Passes(__m128 v[16]) {
  ColumnPasses(v);
  Transpose(v);
}

// Saturated to -256..255.
__m128i Clamped(__m128i v) {
  return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(255)), _mm_set1_epi16(-256));
}

// Rounded and saturated to -256..255, eight 16-bit lanes a row.
void ResidualRows(const __m128 v[16], __m128i out[8]) {
  for (int row = 0; row < 8; ++row) {
    out[row] =
        Clamped(_mm_packs_epi32(_mm_cvtps_epi32(v[2 * row]), _mm_cvtps_epi32(v[2 * row + 1])));
  }
}

// Residual rows in -256..255, eight 16-bit lanes each. The columns are rounded and saturated
// to 16 bits before they are turned into rows: a transpose of half the width.
void Transform(const int16_t* block, __m128i out[8]) {
  __m128 v[16];
  for (int row = 0; row < 8; ++row) {
    const __m128i f = Load(block + 8 * row);
    const __m128i sign = _mm_srai_epi16(f, 15);
    const __m128i low = _mm_unpacklo_epi16(f, sign), high = _mm_unpackhi_epi16(f, sign);
    v[2 * row] = _mm_mul_ps(_mm_cvtepi32_ps(low), _mm_loadu_ps(kScale + 8 * row));
    v[2 * row + 1] = _mm_mul_ps(_mm_cvtepi32_ps(high), _mm_loadu_ps(kScale + 8 * row + 4));
  }
  ColumnPasses(v);
  __m128i c[8], a[8], b[8];
  for (int col = 0; col < 8; ++col) {
    c[col] = _mm_packs_epi32(_mm_cvtps_epi32(v[2 * col]), _mm_cvtps_epi32(v[2 * col + 1]));
  }
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm_unpacklo_epi16(c[2 * k], c[2 * k + 1]);
    a[2 * k + 1] = _mm_unpackhi_epi16(c[2 * k], c[2 * k + 1]);
  }
  for (int k = 0; k < 2; ++k) {    // k: columns 0-3 or 4-7
    for (int h = 0; h < 2; ++h) {  // h: rows 0-3 or 4-7
      b[4 * k + 2 * h] = _mm_unpacklo_epi32(a[4 * k + h], a[4 * k + 2 + h]);
      b[4 * k + 2 * h + 1] = _mm_unpackhi_epi32(a[4 * k + h], a[4 * k + 2 + h]);
    }
  }
  for (int k = 0; k < 4; ++k) {  // b[k] holds rows 2k, 2k + 1 of columns 0-3, b[4 + k] of 4-7
    out[2 * k] = Clamped(_mm_unpacklo_epi64(b[k], b[4 + k]));
    out[2 * k + 1] = Clamped(_mm_unpackhi_epi64(b[k], b[4 + k]));
  }
}

// The transform of a block whose only coefficient is f[63] = 1, before rounding. A block of
// an even DC alone gets that coefficient from mismatch control, and its transform is then
// DC x s(0) + these terms at every position exactly: each sum the flowgraph forms with the
// DC takes a zero or one of these terms, and a sum with zero is exact.
const __m128* MismatchTerms() {
  struct Terms {
    __m128 v[16];
    Terms() {
      for (__m128& x : v) x = _mm_setzero_ps();
      v[15] = _mm_set_ps(AanScales()[63], 0.0f, 0.0f, 0.0f);
      Passes(v);
    }
  };
  static const Terms terms;
  return terms.v;
}

void TransformToMemory(const int16_t* block, int16_t* residual) {
  __m128i r[8];
  Transform(block, r);
  for (int row = 0; row < 8; ++row) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * row), r[row]);
  }
}

void StoreRow(uint8_t* dst, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
}

void IdctPut(const int16_t* block, uint8_t* dst, int lineStep) {
  __m128i r[8];
  Transform(block, r);
  for (int row = 0; row < 8; ++row) StoreRow(dst + row * lineStep, r[row]);
}

void IdctAdd(const int16_t* block, uint8_t* dst, int lineStep) {
  __m128i r[8];
  Transform(block, r);
  for (int row = 0; row < 8; ++row) {
    uint8_t* out = dst + row * lineStep;
    StoreRow(out, _mm_add_epi16(Widen(out), r[row]));
  }
}

// The residual rows of a DC block without the transform. The mismatch terms stay within a
// quarter of zero, so a DC that is a multiple of eight (every DC of eight-bit precision)
// rounds to DC / 8 everywhere with them as without: the block is flat.
void DcRows(int16_t dc, bool lastOne, __m128i r[8]) {
  const __m128 scaled = _mm_mul_ss(_mm_cvtsi32_ss(_mm_setzero_ps(), dc), _mm_load_ss(kScale));
  if (lastOne && (dc & 7) != 0) {
    const __m128 all = _mm_shuffle_ps(scaled, scaled, 0);
    const __m128* terms = MismatchTerms();
    __m128 v[16];
    for (int i = 0; i < 16; ++i) v[i] = _mm_add_ps(all, terms[i]);
    return ResidualRows(v, r);
  }
  const __m128i x = _mm_packs_epi32(_mm_cvtps_epi32(scaled), _mm_setzero_si128());
  const __m128i lanes = _mm_shufflelo_epi16(Clamped(x), 0);
  for (int row = 0; row < 8; ++row) r[row] = _mm_unpacklo_epi64(lanes, lanes);
}

void DcPut(int16_t dc, bool lastOne, uint8_t* dst, int lineStep) {
  __m128i r[8];
  DcRows(dc, lastOne, r);
  for (int row = 0; row < 8; ++row) StoreRow(dst + row * lineStep, r[row]);
}

void DcAdd(int16_t dc, bool lastOne, uint8_t* dst, int lineStep) {
  __m128i r[8];
  DcRows(dc, lastOne, r);
  for (int row = 0; row < 8; ++row) {
    uint8_t* out = dst + row * lineStep;
    StoreRow(out, _mm_add_epi16(Widen(out), r[row]));
  }
}

// (Y - 110) (contrast + 128) + 128 (brightness + 110) in one multiply-add of the pairs
// (Y - 110, 1) and (contrast + 128, 128 (brightness + 110)); the arithmetic shift by 7 is the
// model's truncation wherever the result is not negative, and negative results clamp to 0
// either way. Every operand fits 16 bits: 128 (brightness + 110) is at most 30464.
void AdjustLuma(uint8_t* luma, int count, int brightness, int contrast) {
  const __m128i factors =
      _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(128 * (brightness + 110)) << 16) |
                                      static_cast<uint16_t>(contrast + 128)));
  const __m128i offset = _mm_set1_epi16(110), one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  const auto half = [&](__m128i samples) {
    const __m128i centred = _mm_sub_epi16(samples, offset);
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(centred, one), factors);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(centred, one), factors);
    return _mm_packs_epi32(_mm_srai_epi32(low, 7), _mm_srai_epi32(high, 7));
  };
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i));
    const __m128i out =
        _mm_packus_epi16(half(_mm_unpacklo_epi8(v, zero)), half(_mm_unpackhi_epi8(v, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + i), out);
  }
  AdjustLumaPlain(luma + i, count - i, brightness, contrast);
}

}  // namespace

const BlockKernels kBlockKernelsSse2 = {TransformToMemory, IdctPut, IdctAdd, DcPut, DcAdd,
                                        AdjustLuma};

}  // namespace kalem
