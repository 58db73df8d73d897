// The inverse transforms' row pass and the level-3 column pass on vector registers of lanes L
// (simd_sse2.h), written once for the SSE2 forms and the AVX2 pairs of blocks.
#pragma once

#include <cstdint>

#include "mpeg_video_encoder/kernels/simd_sse2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {

// Both 16-bit weights in every 32-bit lane.
template <class L>
typename L::V WeightPair(int a, int b) {
  return L::Set1x32(static_cast<int32_t>(static_cast<uint16_t>(a) |
                                         (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}

// Weights of outputs 0..3 for inputs 0..7; outputs 7 - n follow from the odd symmetry.
template <class L>
struct RowWeights {
  typename L::V even[4][2];  // (w0, w2), (w4, w6)
  typename L::V odd[4][2];   // (w1, w3), (w5, w7)
};

template <class L, class W>
RowWeights<L> MakeWeights(W w) {
  RowWeights<L> r;
  for (int n = 0; n < 4; ++n) {
    r.even[n][0] = WeightPair<L>(w(n, 0), w(n, 2)), r.even[n][1] = WeightPair<L>(w(n, 4), w(n, 6));
    r.odd[n][0] = WeightPair<L>(w(n, 1), w(n, 3)), r.odd[n][1] = WeightPair<L>(w(n, 5), w(n, 7));
  }
  return r;
}

// c[j]: input j of every line (lanes = lines); out[n]: output n of every line. Sums wrap in
// 32 bits; `round` is added before the arithmetic shift; Saturate picks saturation or the low
// 16 bits.
template <class L, bool Saturate>
void RowPass(const typename L::V c[8], const RowWeights<L>& w, int32_t round, int shift,
             typename L::V out[8]) {
  using V = typename L::V;
  const V r = L::Set1x32(round);
  const __m128i sh = _mm_cvtsi32_si128(shift);
  const V p[2][4] = {{L::Unpack16Low(c[0], c[2]), L::Unpack16Low(c[4], c[6]),
                      L::Unpack16Low(c[1], c[3]), L::Unpack16Low(c[5], c[7])},
                     {L::Unpack16High(c[0], c[2]), L::Unpack16High(c[4], c[6]),
                      L::Unpack16High(c[1], c[3]), L::Unpack16High(c[5], c[7])}};
  for (int n = 0; n < 4; ++n) {
    V sum[2], dif[2];
    for (int h = 0; h < 2; ++h) {
      const V e = L::Add32(L::MulAdd(p[h][0], w.even[n][0]), L::MulAdd(p[h][1], w.even[n][1]));
      const V o = L::Add32(L::MulAdd(p[h][2], w.odd[n][0]), L::MulAdd(p[h][3], w.odd[n][1]));
      sum[h] = L::ShiftRight32(L::Add32(L::Add32(e, o), r), sh);
      dif[h] = L::ShiftRight32(L::Add32(L::Sub32(e, o), r), sh);
      if constexpr (!Saturate) {
        sum[h] = _mm_srai_epi32(_mm_slli_epi32(sum[h], 16), 16);
        dif[h] = _mm_srai_epi32(_mm_slli_epi32(dif[h], 16), 16);
      }
    }
    out[n] = L::PackSat32(sum[0], sum[1]);
    out[7 - n] = L::PackSat32(dif[0], dif[1]);
  }
}

// ---- level 3 ----

// Rounded high half: the truncated one plus the top bit of the low half.
template <class L>
typename L::V FastMul(typename L::V v, int i) {
  const typename L::V k = L::Set1(kFastCos[i]);
  return L::Add(L::MulHigh(v, k), L::ShiftRightLogical(L::MulLow(v, k), 15));
}

// The plain model's column pass on all 8 columns at once: in[u] is line u, taken as 4 in + 2.
template <class L>
void FastColumns(const typename L::V in[8], typename L::V y[8]) {
  using V = typename L::V;
  auto add = [](V a, V b) { return L::AddSat(a, b); };
  auto sub = [](V a, V b) { return L::SubSat(a, b); };
  auto mul = [](V v, int i) { return FastMul<L>(v, i); };
  V t[8];
  for (int u = 0; u < 8; ++u) t[u] = add(add(add(in[u], in[u]), add(in[u], in[u])), L::Set1(2));
  const V a0 = mul(t[0], 4), a4 = mul(t[4], 4);
  const V p = add(a0, a4), m = sub(a0, a4);
  const V e2 = add(mul(t[2], 2), mul(t[6], 6));
  const V e6 = sub(mul(t[2], 6), mul(t[6], 2));
  const V even[4] = {add(p, e2), add(m, e6), sub(m, e6), sub(p, e2)};
  const V odd[4] = {add(add(mul(t[1], 1), mul(t[3], 3)), add(mul(t[5], 5), mul(t[7], 7))),
                    sub(sub(mul(t[1], 3), mul(t[3], 7)), add(mul(t[5], 1), mul(t[7], 5))),
                    add(sub(mul(t[1], 5), mul(t[3], 1)), add(mul(t[5], 7), mul(t[7], 3))),
                    add(sub(mul(t[1], 7), mul(t[3], 5)), sub(mul(t[5], 3), mul(t[7], 1)))};
  const V round = L::Set1(16);
  for (int n = 0; n < 4; ++n) {
    y[n] = L::ShiftRight(add(add(even[n], odd[n]), round), 5);
    y[7 - n] = L::ShiftRight(add(sub(even[n], odd[n]), round), 5);
  }
}

// The level-3 transform of c, the rows of the conventional layout, into its 8 output lines.
template <class L>
void FastFull(typename L::V c[8], typename L::V y[8]) {
  static const RowWeights<L> w = MakeWeights<L>([](int x, int v) { return FastRowWeight(x, v); });
  typename L::V t[8];
  TransposeLanes<L>(c);
  RowPass<L, true>(c, w, 0, 13, t);
  TransposeLanes<L>(t);
  FastColumns<L>(t, y);
}

}  // namespace venc
