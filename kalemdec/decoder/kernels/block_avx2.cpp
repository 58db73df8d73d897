// AVX2 block routines: the plain routines' arithmetic on a whole row of eight at a time, so
// each pass of the transform is one flowgraph over eight registers.
#include <immintrin.h>

#include "kalemdec/decoder/kernels/block_forms.h"

namespace kalem {
namespace {

// Read once at start-up, so the block routines skip the table's guard on every call.
const float* const kScale = AanScales();

// The scaled coefficients, one row per register.
void LoadRows(const int16_t* block, __m256 v[8]) {
  for (int row = 0; row < 8; ++row) {
    // Widened straight from memory: no lane extraction.
    const __m256i f =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * row)));
    v[row] = _mm256_mul_ps(_mm256_cvtepi32_ps(f), _mm256_loadu_ps(kScale + 8 * row));
  }
}

// The AAN flowgraph across d[0..7], as the plain form computes it.
inline void Flowgraph(__m256* d) {
  const __m256 sqrt2 = _mm256_set1_ps(kAanSqrt2), c2 = _mm256_set1_ps(kAanC2);
  const __m256 c6a = _mm256_set1_ps(kAanC6a), c6b = _mm256_set1_ps(kAanC6b);
  const __m256 tmp10 = _mm256_add_ps(d[0], d[4]), tmp11 = _mm256_sub_ps(d[0], d[4]);
  const __m256 tmp13 = _mm256_add_ps(d[2], d[6]);
  const __m256 tmp12 = _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(d[2], d[6]), sqrt2), tmp13);
  const __m256 e0 = _mm256_add_ps(tmp10, tmp13), e3 = _mm256_sub_ps(tmp10, tmp13);
  const __m256 e1 = _mm256_add_ps(tmp11, tmp12), e2 = _mm256_sub_ps(tmp11, tmp12);
  const __m256 z13 = _mm256_add_ps(d[5], d[3]), z10 = _mm256_sub_ps(d[5], d[3]);
  const __m256 z11 = _mm256_add_ps(d[1], d[7]), z12 = _mm256_sub_ps(d[1], d[7]);
  const __m256 o7 = _mm256_add_ps(z11, z13), o11 = _mm256_mul_ps(_mm256_sub_ps(z11, z13), sqrt2);
  const __m256 z5 = _mm256_mul_ps(_mm256_add_ps(z10, z12), c2);
  const __m256 o10 = _mm256_sub_ps(_mm256_mul_ps(c6a, z12), z5);
  const __m256 o12 = _mm256_add_ps(_mm256_mul_ps(c6b, z10), z5);
  const __m256 o6 = _mm256_sub_ps(o12, o7), o5 = _mm256_sub_ps(o11, o6);
  const __m256 o4 = _mm256_add_ps(o10, o5);
  d[0] = _mm256_add_ps(e0, o7), d[7] = _mm256_sub_ps(e0, o7);
  d[1] = _mm256_add_ps(e1, o6), d[6] = _mm256_sub_ps(e1, o6);
  d[2] = _mm256_add_ps(e2, o5), d[5] = _mm256_sub_ps(e2, o5);
  d[4] = _mm256_add_ps(e3, o4), d[3] = _mm256_sub_ps(e3, o4);
}

inline void Transpose(__m256 v[8]) {
  __m256 t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(v[i], v[i + 1]);
    t[i + 1] = _mm256_unpackhi_ps(v[i], v[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
    u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
    u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
    u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
  }
  for (int i = 0; i < 4; ++i) {
    v[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
    v[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
  }
}

// The second pass leaves column c of the result in v[c]. Rounded to integers and saturated to
// 16 bits first, the columns are turned into rows at half the width: out[k] holds row k in
// its low half and row k + 4 in its high half. Writing into the picture saturates them to
// bytes after adding the prediction with 16-bit saturation, which gives what the residual
// saturated to -256..255 would. Inlined: the rows then stay in registers.
[[gnu::always_inline]] inline void Transform(const int16_t* block, __m256i out[4]) {
  __m256 v[8];
  LoadRows(block, v);
  Flowgraph(v);
  Transpose(v);
  Flowgraph(v);
  // Columns 2j and 2j + 1: rows 0-3 of both in the low half, rows 4-7 in the high half.
  __m256i p[4];
  for (int j = 0; j < 4; ++j) {
    p[j] = _mm256_packs_epi32(_mm256_cvtps_epi32(v[2 * j]), _mm256_cvtps_epi32(v[2 * j + 1]));
  }
  // Every step stays within a half: the low halves give rows 0-3, the high halves rows 4-7.
  const __m256i a = _mm256_unpacklo_epi16(p[0], p[1]), b = _mm256_unpackhi_epi16(p[0], p[1]);
  const __m256i c = _mm256_unpacklo_epi16(p[2], p[3]), d = _mm256_unpackhi_epi16(p[2], p[3]);
  const __m256i e = _mm256_unpacklo_epi16(a, b), f = _mm256_unpackhi_epi16(a, b);
  const __m256i g = _mm256_unpacklo_epi16(c, d), h = _mm256_unpackhi_epi16(c, d);
  out[0] = _mm256_unpacklo_epi64(e, g);
  out[1] = _mm256_unpackhi_epi64(e, g);
  out[2] = _mm256_unpacklo_epi64(f, h);
  out[3] = _mm256_unpackhi_epi64(f, h);
}

void TransformToMemory(const int16_t* block, int16_t* residual) {
  __m256i r[4];
  Transform(block, r);
  const __m256i max = _mm256_set1_epi16(255), min = _mm256_set1_epi16(-256);
  for (int k = 0; k < 4; ++k) {
    const __m256i rows = _mm256_max_epi16(_mm256_min_epi16(r[k], max), min);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * k), _mm256_castsi256_si128(rows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residual + 8 * (k + 4)),
                     _mm256_extracti128_si256(rows, 1));
  }
}

// Rows k and k + 4 of 16-bit samples, saturated to bytes, into the picture.
void StoreRows(uint8_t* dst, int lineStep, __m256i rows) {
  const __m128i bytes =
      _mm_packus_epi16(_mm256_castsi256_si128(rows), _mm256_extracti128_si256(rows, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
  _mm_storeh_pd(reinterpret_cast<double*>(dst + 4 * lineStep), _mm_castsi128_pd(bytes));
}

void IdctPut(const int16_t* block, uint8_t* dst, int lineStep) {
  __m256i r[4];
  Transform(block, r);
  for (int k = 0; k < 4; ++k) StoreRows(dst + k * lineStep, lineStep, r[k]);
}

void IdctAdd(const int16_t* block, uint8_t* dst, int lineStep) {
  __m256i r[4];
  Transform(block, r);
  for (int k = 0; k < 4; ++k) {
    uint8_t* out = dst + k * lineStep;
    const __m128i rows =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + 4 * lineStep)));
    StoreRows(out, lineStep, _mm256_adds_epi16(_mm256_cvtepu8_epi16(rows), r[k]));
  }
}

}  // namespace

// The DC-only routines gain nothing from wider registers.
const BlockKernels kBlockKernelsAvx2 = {
    TransformToMemory,           IdctPut, IdctAdd, kBlockKernelsSse2.dcPut, kBlockKernelsSse2.dcAdd,
    kBlockKernelsSse2.adjustLuma};

}  // namespace kalem
