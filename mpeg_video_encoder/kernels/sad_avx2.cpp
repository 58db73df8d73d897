// AVX2 raw sums of the block costs for width 16 (two rows per step for the byte forms, one
// 16-sample row per step for the pairwise sums); width 8 uses the SSE2 sums.
#include <immintrin.h>

#include "mpeg_video_encoder/kernels/sad_forms.h"

namespace venc {
namespace {

inline __m128i Row(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Row p goes to the low lane and row p + s to the high one. A distance of 0 puts the same row in
// both, which the odd last row relies on.
inline __m256i TwoRows(const uint8_t* p, int32_t s) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Row(p)), Row(p + s), 1);
}

inline __m256i Words(const uint8_t* p) { return _mm256_cvtepu8_epi16(Row(p)); }

// Folds the four 64-bit partial sums that _mm256_sad_epu8 yields. A 16-sample row adds at most 16
// * 255 = 4080, so the low 32 bits hold the total for any block height in use.
inline uint32_t Total64(__m256i acc) {
  const __m128i x = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(x, _mm_unpackhi_epi64(x, x))));
}

// Folds eight 32-bit sums to one: the two lanes, then the halves of the result, then its
// neighbouring words.
inline uint32_t Total32(__m256i acc) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}

// Byte-valued sample functions of rows r and r + 1 (16 samples each); `step` is the distance
// between the two rows, `s` the picture stride.
struct ByteFull {
  static __m256i Get(const uint8_t* p, int32_t, int32_t step) { return TwoRows(p, step); }
};
// Reads a 17th sample in each row, through p + 1.
struct ByteAvgRow {
  static __m256i Get(const uint8_t* p, int32_t, int32_t step) {
    return _mm256_avg_epu8(TwoRows(p, step), TwoRows(p + 1, step));
  }
};
// The row below is found by s and not by step, so the average stays right when step is 0.
struct ByteAvgCol {
  static __m256i Get(const uint8_t* p, int32_t s, int32_t step) {
    return _mm256_avg_epu8(TwoRows(p, step), TwoRows(p + s, step));
  }
};
// An average of two rounded averages, so it can exceed the exact (sum + 2) >> 2: samples 0, 0, 0,
// 1 give 1 here and 0 there.
struct ByteAvgQuad {
  static __m256i Get(const uint8_t* p, int32_t s, int32_t step) {
    return _mm256_avg_epu8(ByteAvgRow::Get(p, s, step), ByteAvgRow::Get(p + s, s, step));
  }
};

// Two rows per step; an odd last row is paired with itself and its half dropped.
template <class F>
uint32_t SumBytes16(const uint8_t* a, const uint8_t* b, int32_t s, int h) {
  __m256i acc = _mm256_setzero_si256();
  int r = 0;
  for (; r + 1 < h; r += 2, a += 2 * s, b += 2 * s) {
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(F::Get(a, s, s), F::Get(b, s, s)));
  }
  // For h = 5 the loop covers rows 0 to 3 and row 4 is left. Step 0 loads it into both lanes
  // instead of taking in a further row; control 0x80 then keeps the low lane's sum and zeroes the
  // high one, so the row counts once.
  if (r < h) {
    const __m256i sad = _mm256_sad_epu8(F::Get(a, s, 0), F::Get(b, s, 0));
    acc = _mm256_add_epi64(acc, _mm256_permute2x128_si256(sad, sad, 0x80));
  }
  return Total64(acc);
}

// The pair is summed without halving or rounding, so values reach 510 and the resulting cost is on
// twice the scale of a sample difference.
struct WordPairRow {
  static __m256i Get(const uint8_t* p, int32_t) { return _mm256_add_epi16(Words(p), Words(p + 1)); }
};
struct WordPairCol {
  static __m256i Get(const uint8_t* p, int32_t s) {
    return _mm256_add_epi16(Words(p), Words(p + s));
  }
};
// Sums of four samples, up to 1020, on four times the sample scale.
struct WordQuad {
  static __m256i Get(const uint8_t* p, int32_t s) {
    return _mm256_add_epi16(WordPairRow::Get(p, s), WordPairRow::Get(p + s, s));
  }
};

template <class F>
uint32_t SumWords16(const uint8_t* a, const uint8_t* b, int32_t s, int h) {
  __m256i acc = _mm256_setzero_si256();
  for (int r = 0; r < h; ++r, a += s, b += s) {
    const __m256i d = _mm256_sub_epi16(F::Get(a, s), F::Get(b, s));
    // Differences are within +-1020, so the absolute value fits 16 bits. Multiplying by 1 adds
    // neighbours into 32-bit lanes, as 16-bit totals would overflow after a few dozen rows.
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_abs_epi16(d), _mm256_set1_epi16(1)));
  }
  return Total32(acc);
}

template <bool RoundUp>
inline __m256i AverageRows(const uint8_t* b, const uint8_t* c, int32_t step) {
  const __m256i x = TwoRows(b, step);
  const __m256i y = TwoRows(c, step);
  const __m256i up = _mm256_avg_epu8(x, y);
  if (RoundUp) return up;
  // The byte average rounds up, and the lowest bit of x ^ y is set just when the sum is odd, so
  // subtracting it rounds down. For 3 and 4: up is 4, the bit is 1, the result 3. An odd sum makes
  // up at least 1, so nothing wraps.
  return _mm256_sub_epi8(up, _mm256_and_si256(_mm256_xor_si256(x, y), _mm256_set1_epi8(1)));
}

// Compares a with the average of b and c, all three sharing the stride s; an odd last row is
// handled as in SumBytes16.
template <bool RoundUp>
uint32_t SumBi16(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int h) {
  __m256i acc = _mm256_setzero_si256();
  int r = 0;
  for (; r + 1 < h; r += 2, a += 2 * s, b += 2 * s, c += 2 * s) {
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(AverageRows<RoundUp>(b, c, s), TwoRows(a, s)));
  }
  if (r < h) {
    const __m256i sad = _mm256_sad_epu8(AverageRows<RoundUp>(b, c, 0), TwoRows(a, 0));
    acc = _mm256_add_epi64(acc, _mm256_permute2x128_si256(sad, sad, 0x80));
  }
  return Total64(acc);
}

}  // namespace

// Only width 16 takes the wide path; any other width goes to the SSE2 sum with its arguments
// unchanged.
uint32_t SadRawAvx2::Full(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return w == 16 ? SumBytes16<ByteFull>(a, b, s, h) : SadRawSse2::Full(a, b, s, w, h);
}
uint32_t SadRawAvx2::PairRow(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return w == 16 ? SumWords16<WordPairRow>(a, b, s, h) : SadRawSse2::PairRow(a, b, s, w, h);
}
uint32_t SadRawAvx2::PairCol(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return w == 16 ? SumWords16<WordPairCol>(a, b, s, h) : SadRawSse2::PairCol(a, b, s, w, h);
}
uint32_t SadRawAvx2::Quad(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return w == 16 ? SumWords16<WordQuad>(a, b, s, h) : SadRawSse2::Quad(a, b, s, w, h);
}
uint32_t SadRawAvx2::AvgRow(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return w == 16 ? SumBytes16<ByteAvgRow>(a, b, s, h) : SadRawSse2::AvgRow(a, b, s, w, h);
}
uint32_t SadRawAvx2::AvgCol(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return w == 16 ? SumBytes16<ByteAvgCol>(a, b, s, h) : SadRawSse2::AvgCol(a, b, s, w, h);
}
uint32_t SadRawAvx2::AvgQuad(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return w == 16 ? SumBytes16<ByteAvgQuad>(a, b, s, h) : SadRawSse2::AvgQuad(a, b, s, w, h);
}
uint32_t SadRawAvx2::TruncBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int w,
                             int h) {
  return w == 16 ? SumBi16<false>(a, b, c, s, h) : SadRawSse2::TruncBi(a, b, c, s, w, h);
}
uint32_t SadRawAvx2::RoundBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int w,
                             int h) {
  return w == 16 ? SumBi16<true>(a, b, c, s, h) : SadRawSse2::RoundBi(a, b, c, s, w, h);
}

// The level is passed on to SadEntriesOfLevel, with SadRawAvx2 supplying the raw sums.
SadEntries SadEntriesAvx2(int level) { return SadEntriesOfLevel<SadRawAvx2>(level); }

}  // namespace venc
