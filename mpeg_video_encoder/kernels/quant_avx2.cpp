// AVX2 quantisers: levels two rows to a register, reordered from the forward transform's output to
// the transposed zigzag order by byte shuffles instead of one level at a time.
#include <immintrin.h>

#include <utility>

#include "mpeg_video_encoder/kernels/quant_matrices.h"
#include "mpeg_video_encoder/kernels/quant_simd_forms.h"
#include "mpeg_video_encoder/kernels/simd_avx2.h"

namespace venc {
namespace {

// For every row of eight scan positions, the rows of the block that feed it (a run of rows) and
// a byte shuffle per feeding row that moves its coefficients into place and zeroes the rest.
struct ZigzagShuffles {
  alignas(16) uint8_t control[8][8][16];  // [scan row][block row]
  int firstRow[8];
  int lastRow[8];
};

constexpr ZigzagShuffles MakeZigzagShuffles() {
  ZigzagShuffles t{};
  for (int r = 0; r < 8; ++r) {
    t.firstRow[r] = 7;
    t.lastRow[r] = 0;
    for (int k = 0; k < 8; ++k) {
      for (int j = 0; j < 8; ++j) {
        const int from = kTransposedZigzagScan[8 * r + j];
        const bool here = from >> 3 == k;
        t.control[r][k][2 * j] = here ? static_cast<uint8_t>(2 * (from & 7)) : 0x80;
        t.control[r][k][2 * j + 1] = here ? static_cast<uint8_t>(2 * (from & 7) + 1) : 0x80;
        if (here) {
          t.firstRow[r] = std::min(t.firstRow[r], k);
          t.lastRow[r] = std::max(t.lastRow[r], k);
        }
      }
    }
  }
  return t;
}

constexpr ZigzagShuffles kZigzag = MakeZigzagShuffles();

bool IsTransposedZigzag(const int16_t* scan) {
  __m256i same = _mm256_set1_epi16(-1);
  for (int k = 0; k < 4; ++k) {
    const __m256i given = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan + 16 * k));
    const __m256i wanted =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTransposedZigzagScan.data() + 16 * k));
    same = _mm256_and_si256(same, _mm256_cmpeq_epi16(given, wanted));
  }
  return _mm256_movemask_epi8(same) == -1;
}

// Two scan rows to a register, paired where they share most feeding rows: a byte shuffle of a
// block row serves both.
constexpr int kPairedRows[4][2] = {{0, 4}, {1, 2}, {3, 5}, {6, 7}};

struct PairShuffles {
  alignas(32) uint8_t control[4][8][32];  // [pair][block row]: the low scan row's, then the high's
  int firstRow[4];
  int lastRow[4];
};

constexpr PairShuffles MakePairShuffles() {
  PairShuffles t{};
  for (int p = 0; p < 4; ++p) {
    const int low = kPairedRows[p][0], high = kPairedRows[p][1];
    t.firstRow[p] = std::min(kZigzag.firstRow[low], kZigzag.firstRow[high]);
    t.lastRow[p] = std::max(kZigzag.lastRow[low], kZigzag.lastRow[high]);
    for (int k = 0; k < 8; ++k)
      for (int b = 0; b < 16; ++b) {
        t.control[p][k][b] = kZigzag.control[low][k][b];
        t.control[p][k][16 + b] = kZigzag.control[high][k][b];
      }
  }
  return t;
}

constexpr PairShuffles kPairs = MakePairShuffles();

// Scan rows of pair P from block rows K to its last feeding row; unrolled, so the rows stay in
// registers. Each block row is in both halves of its register.
template <int P, int K>
inline __m256i PairRow(const __m256i rows[8], __m256i gathered) {
  if constexpr (K > kPairs.lastRow[P]) {
    return gathered;
  } else {
    const __m256i control =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairs.control[P][K]));
    return PairRow<P, K + 1>(rows,
                             _mm256_or_si256(gathered, _mm256_shuffle_epi8(rows[K], control)));
  }
}

template <int P>
inline void PairInto(const __m256i rows[8], __m128i out[8]) {
  const __m256i pair = PairRow<P, kPairs.firstRow[P]>(rows, _mm256_setzero_si256());
  out[kPairedRows[P][0]] = _mm256_castsi256_si128(pair);
  out[kPairedRows[P][1]] = _mm256_extracti128_si256(pair, 1);
}

template <int... P>
inline void PairRows(const __m256i rows[8], __m128i out[8], std::integer_sequence<int, P...>) {
  (PairInto<P>(rows, out), ...);
}

struct ShuffleGather {
  static void Reorder(__m128i lv[8], const int16_t* scan) {
    // The encoder's own scan is known by its address; any other is compared.
    if (scan != kTransposedZigzagScan.data() && !IsTransposedZigzag(scan))
      return quant_simd::ScalarGather::Reorder(lv, scan);
    __m256i rows[8];
    for (int k = 0; k < 8; ++k) rows[k] = _mm256_broadcastsi128_si256(lv[k]);
    PairRows(rows, lv, std::make_integer_sequence<int, 4>());
  }
};

// The levels of two rows per register, half the operations of the 128-bit forms; the list is
// then made as there. Level 3 knows a predicted block without levels from the products of the
// magnitudes alone, before any limit or sign.
struct WideForms {
  template <bool Intra, int Level>
  [[gnu::always_inline]] static void QuantiseFrom(const int16_t* coef, const int16_t* mult,
                                                  int32_t* list, int flag, const int16_t* scan) {
    const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(QuantLimit(flag)));
    __m256i c[4], q[4];
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
      // Read by rows as the transform stores them, so that its stores forward.
      c[k] = LoadRowPair16(coef + 16 * k, coef + 16 * k + 8);
      const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mult + 16 * k));
      q[k] =
          Level == 3 ? _mm256_mulhi_epu16(_mm256_abs_epi16(c[k]), m) : _mm256_mulhi_epi16(c[k], m);
      any = _mm256_or_si256(any, q[k]);
    }
    if (!Intra && Level == 3 && _mm256_testz_si256(any, any)) {
      list[0] = 0;
      return;
    }
    const __m256i one = _mm256_set1_epi16(1);
    for (int k = 0; k < 4; ++k) {
      if (Level == 3) {
        // Products of magnitudes are below 2^14, so the signed minimum holds; the sign of a
        // zero coefficient does not matter, its level being zero.
        const __m256i rounded = Intra ? _mm256_srli_epi16(_mm256_add_epi16(q[k], one), 1) : q[k];
        q[k] = _mm256_sign_epi16(_mm256_min_epi16(rounded, limit), c[k]);
      } else {
        const __m256i v = Intra ? _mm256_srai_epi16(_mm256_add_epi16(q[k], one), 1)
                                : _mm256_sub_epi16(q[k], _mm256_srai_epi16(q[k], 15));
        q[k] = _mm256_max_epi16(_mm256_min_epi16(v, limit),
                                _mm256_sub_epi16(_mm256_setzero_si256(), limit));
      }
    }
    __m128i lv[8];
    for (int k = 0; k < 4; ++k) {
      lv[2 * k] = _mm256_castsi256_si128(q[k]);
      lv[2 * k + 1] = _mm256_extracti128_si256(q[k], 1);
    }
    if (!Intra && Level != 3 && quant_simd::AllZero(lv)) {
      list[0] = 0;
      return;
    }
    quant_simd::ListFromLevels<Intra, Level, ShuffleGather>(lv, coef, mult, list, scan);
  }
};

}  // namespace

void FillQuantisersAvx2(QuantKernels* t, int level) { FillQuantisers<WideForms>(t, level); }

}  // namespace venc
