// SSE2 raw sums of the block costs for widths 8 and 16: byte forms through psadbw, pairwise
// sums widened to 16 bits.
#include <emmintrin.h>

#include "mpeg_video_encoder/kernels/sad_forms.h"

namespace venc {
namespace {

// The narrow load reads just 8 bytes and zeroes the upper half, so that half adds nothing to a
// later psadbw. Both loads accept unaligned addresses, which block positions and the p + 1 reads
// need.
template <bool Wide>
inline __m128i Bytes(const uint8_t* p) {
  if (Wide) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Words(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// psadbw leaves one partial sum in each 64-bit half; the upper one is folded onto the lower before
// the low 32 bits are taken.
inline uint32_t Total64(__m128i acc) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc))));
}

// Folds four lanes in two steps: 1, 2, 3, 4 plus its swapped halves gives 4, 6, 4, 6, and adding
// the swapped neighbours gives 10 in the lowest lane.
inline uint32_t Total32(__m128i acc) {
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

// Byte-valued sample functions (8 or 16 samples at once).
struct ByteFull {
  template <bool W>
  static __m128i Get(const uint8_t* p, int32_t) {
    return Bytes<W>(p);
  }
};
struct ByteAvgRow {
  template <bool W>
  static __m128i Get(const uint8_t* p, int32_t) {
    // pavgb rounds up just as the plain Avg does. The second load starts one byte later, so a row
    // reads 9 or 17 bytes.
    return _mm_avg_epu8(Bytes<W>(p), Bytes<W>(p + 1));
  }
};
struct ByteAvgCol {
  template <bool W>
  static __m128i Get(const uint8_t* p, int32_t s) {
    return _mm_avg_epu8(Bytes<W>(p), Bytes<W>(p + s));
  }
};
struct ByteAvgQuad {
  template <bool W>
  static __m128i Get(const uint8_t* p, int32_t s) {
    // The order of averaging matters because each step rounds up. For rows 0, 1 and 2, 1 the row
    // averages are 1 and 2, giving 2; averaging the columns first would give 1 and 1, hence 1.
    return _mm_avg_epu8(ByteAvgRow::Get<W>(p, s), ByteAvgRow::Get<W>(p + s, s));
  }
};

template <class F, bool W>
uint32_t SumBytes(const uint8_t* a, const uint8_t* b, int32_t s, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < h; ++r, a += s, b += s) {
    // Each half grows by at most 8 * 255 = 2040 per row, and adding in 64-bit lanes keeps the two
    // partial sums apart.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(F::template Get<W>(a, s), F::template Get<W>(b, s)));
  }
  return Total64(acc);
}

// The plain function passed in must compute the same sum as F, since it takes over for widths
// other than 8 and 16.
template <class F>
uint32_t Bytewise(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h, SadRawFn plain) {
  if (w == 16) return SumBytes<F, true>(a, b, s, h);
  if (w == 8) return SumBytes<F, false>(a, b, s, h);
  return plain(a, b, s, w, h);
}

// Word-valued sample functions of 8 samples (pairwise and fourfold sums).
struct WordPairRow {
  // Two bytes add up to at most 510, which no longer fits a byte, so the pairwise forms work on
  // words and not through psadbw.
  static __m128i Get(const uint8_t* p, int32_t) { return _mm_add_epi16(Words(p), Words(p + 1)); }
};
struct WordPairCol {
  static __m128i Get(const uint8_t* p, int32_t s) { return _mm_add_epi16(Words(p), Words(p + s)); }
};
struct WordQuad {
  // Four bytes reach at most 1020, far inside the signed 16-bit range that the subtraction in
  // AbsDiffWords relies on.
  static __m128i Get(const uint8_t* p, int32_t s) {
    return _mm_add_epi16(WordPairRow::Get(p, s), WordPairRow::Get(p + s, s));
  }
};

template <class F>
inline __m128i AbsDiffWords(const uint8_t* a, const uint8_t* b, int32_t s) {
  // SSE2 has no 16-bit absolute value, so the larger of d and -d stands in; with d within
  // -1020..1020 the negation cannot overflow. Multiplying by 1 in madd adds neighbouring words
  // into 32-bit lanes, so differences -5 and 3 become 5 + 3 = 8.
  const __m128i d = _mm_sub_epi16(F::Get(a, s), F::Get(b, s));
  return _mm_madd_epi16(_mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d)), _mm_set1_epi16(1));
}

template <class F>
uint32_t Wordwise(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h, SadRawFn plain) {
  if (w != 8 && w != 16) return plain(a, b, s, w, h);
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < h; ++r, a += s, b += s) {
    acc = _mm_add_epi32(acc, AbsDiffWords<F>(a, b, s));
    // One call covers 8 samples, so width 16 adds the right half of the same row before the
    // pointers advance.
    if (w == 16) acc = _mm_add_epi32(acc, AbsDiffWords<F>(a + 8, b + 8, s));
  }
  return Total32(acc);
}

// Average of b and c that truncates: the rounding-up byte average minus the odd bit.
template <bool W, bool RoundUp>
inline __m128i AverageBytes(const uint8_t* b, const uint8_t* c) {
  const __m128i x = Bytes<W>(b);
  const __m128i y = Bytes<W>(c);
  const __m128i up = _mm_avg_epu8(x, y);
  if (RoundUp) return up;
  // x ^ y has its lowest bit set exactly when the sum is odd, the case in which pavgb rounded up:
  // 10 and 11 give 11 - 1 = 10, while 10 and 12 keep 11. An odd sum makes the average at least 1,
  // so the subtraction never wraps.
  return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(x, y), _mm_set1_epi8(1)));
}

template <bool W, bool RoundUp>
uint32_t SumBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < h; ++r, a += s, b += s, c += s) {
    // For width 8 the upper bytes of all three loads are zero, and their average and difference
    // stay zero with either rounding.
    acc = _mm_add_epi64(acc, _mm_sad_epu8(AverageBytes<W, RoundUp>(b, c), Bytes<W>(a)));
  }
  return Total64(acc);
}

template <bool RoundUp>
uint32_t Bi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int w, int h) {
  if (w == 16) return SumBi<true, RoundUp>(a, b, c, s, h);
  if (w == 8) return SumBi<false, RoundUp>(a, b, c, s, h);
  return RoundUp ? SadRawPlain::RoundBi(a, b, c, s, w, h) : SadRawPlain::TruncBi(a, b, c, s, w, h);
}

}  // namespace

uint32_t SadRawSse2::Full(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return Bytewise<ByteFull>(a, b, s, w, h, SadRawPlain::Full);
}
uint32_t SadRawSse2::PairRow(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return Wordwise<WordPairRow>(a, b, s, w, h, SadRawPlain::PairRow);
}
uint32_t SadRawSse2::PairCol(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return Wordwise<WordPairCol>(a, b, s, w, h, SadRawPlain::PairCol);
}
uint32_t SadRawSse2::Quad(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return Wordwise<WordQuad>(a, b, s, w, h, SadRawPlain::Quad);
}
uint32_t SadRawSse2::AvgRow(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return Bytewise<ByteAvgRow>(a, b, s, w, h, SadRawPlain::AvgRow);
}
uint32_t SadRawSse2::AvgCol(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return Bytewise<ByteAvgCol>(a, b, s, w, h, SadRawPlain::AvgCol);
}
uint32_t SadRawSse2::AvgQuad(const uint8_t* a, const uint8_t* b, int32_t s, int w, int h) {
  return Bytewise<ByteAvgQuad>(a, b, s, w, h, SadRawPlain::AvgQuad);
}
uint32_t SadRawSse2::TruncBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int w,
                             int h) {
  return Bi<false>(a, b, c, s, w, h);
}
uint32_t SadRawSse2::RoundBi(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t s, int w,
                             int h) {
  return Bi<true>(a, b, c, s, w, h);
}

// The limits and shifts come from the same SadEntriesOfLevel template as for the plain set, so
// both sets agree as long as their raw sums do.
SadEntries SadEntriesSse2(int level) { return SadEntriesOfLevel<SadRawSse2>(level); }

}  // namespace venc
