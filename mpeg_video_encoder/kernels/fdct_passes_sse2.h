// The forward transform's eight-line and five-line passes on vector registers V (one column
// per lane), written once for every arithmetic and width: Ops supplies Add, Sub, Twice, Thrice,
// Four, Five, R (v x (sqrt 2 - 1)) and Half (halving away from zero).
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace venc {

template <class Ops, class V>
inline void EightLinePass(const V x[8], V y[8]) {
  const V s07 = Ops::Add(x[0], x[7]), d07 = Ops::Sub(x[0], x[7]), s16 = Ops::Add(x[1], x[6]),
          d16 = Ops::Sub(x[1], x[6]);
  const V s25 = Ops::Add(x[2], x[5]), d25 = Ops::Sub(x[2], x[5]), s34 = Ops::Add(x[3], x[4]),
          d34 = Ops::Sub(x[3], x[4]);
  const V a0 = Ops::Add(s07, s34), a3 = Ops::Sub(s07, s34), a1 = Ops::Add(s16, s25),
          a2 = Ops::Sub(s16, s25);
  const V b0 = Ops::Add(Ops::Twice(d25), Ops::Thrice(d16)),
          b1 = Ops::Sub(Ops::Thrice(d07), Ops::Twice(d34));
  const V b2 = Ops::Add(Ops::Five(d07), d34), b3 = Ops::Add(Ops::Five(d25), d16);
  const V c0 = Ops::Sub(b2, b1), c1 = Ops::Sub(b3, b0);
  y[0] = Ops::Add(a0, a1);
  y[1] = Ops::Add(Ops::Add(Ops::R(b0), b0), b2);
  y[2] = Ops::Add(Ops::Add(Ops::R(a3), Ops::Twice(a3)), a2);
  y[3] = Ops::Sub(Ops::Add(Ops::R(b1), b1), b3);
  y[4] = Ops::Sub(a0, a1);
  y[5] = Ops::Sub(Ops::Add(Ops::Add(Ops::R(c0), c0), c1), b0);
  y[6] = Ops::Sub(Ops::Sub(a3, Ops::R(a2)), Ops::Twice(a2));
  y[7] = Ops::Sub(Ops::Add(Ops::Add(Ops::R(c1), c1), b1), c0);
}

template <class Ops, class V>
inline void FiveLinePass(const V x[8], V y[8]) {
  const V A = Ops::Add(x[0], x[3]), B = Ops::Sub(x[0], x[3]), C = Ops::Add(x[1], x[2]),
          D = Ops::Sub(x[1], x[2]);
  const V E = Ops::Sub(x[0], x[4]), F = Ops::Sub(x[1], x[3]),
          G = Ops::Add(Ops::Sub(x[0], Ops::Twice(x[2])), x[4]);
  const V P = Ops::Add(A, C), Q = Ops::Sub(A, C), Q2 = Ops::Add(Q, G);
  const V R1 = Ops::Add(Ops::Add(Ops::Five(F), Ops::Twice(D)), Ops::Thrice(B));
  const V S1 = Ops::Add(Ops::Sub(Ops::Thrice(E), Ops::Twice(D)), Ops::Thrice(B));
  const V T1 = Ops::Add(Ops::Add(Ops::Five(E), Ops::Five(B)), D);
  const V U1 = Ops::Add(Ops::Sub(Ops::Four(F), D), Ops::Five(B));
  const V V1 = Ops::Sub(T1, S1), W1 = Ops::Sub(U1, R1);
  const V Eh = Ops::Half(E);
  y[0] = Ops::Sub(Ops::Twice(P), Eh);
  y[1] = Ops::Half(Ops::Add(Ops::Add(Ops::R(R1), T1), R1));
  y[2] = Ops::Half(Ops::Add(Ops::Add(Q, Ops::R(Q2)), Ops::Twice(Q2)));
  y[3] = Ops::Half(Ops::Sub(Ops::Add(Ops::Add(Ops::R(S1), S1), W1), R1));
  y[4] = Ops::Sub(Ops::Sub(B, Eh), D);
  y[5] = Ops::Half(Ops::Add(Ops::Sub(Ops::R(V1), U1), V1));
  y[6] = Ops::Half(Ops::Sub(Ops::Sub(G, Ops::R(Q)), Q));
  y[7] = Ops::Half(Ops::Sub(Ops::Sub(Ops::Sub(S1, V1), Ops::R(W1)), W1));
}

// Saturating 16-bit arithmetic on the lanes L, in the same order as the plain MMX model.
template <class L>
struct SaturatingOps {
  using V = typename L::V;
  static inline V Add(V a, V b) { return L::AddSat(a, b); }
  static inline V Sub(V a, V b) { return L::SubSat(a, b); }
  static inline V Twice(V v) { return Add(v, v); }
  static inline V Thrice(V v) { return Add(Twice(v), v); }
  static inline V Four(V v) { return Add(Twice(v), Twice(v)); }
  static inline V Five(V v) { return Add(Four(v), v); }
  static inline V MulHigh(V v, int16_t k) { return L::MulHigh(v, L::Set1(k)); }
  static inline V R(V v) {
    const V k = L::Set1(27146);
    return L::Add(L::MulHigh(v, k), L::ShiftRight(L::MulLow(v, k), 15));
  }
  static inline V Half(V v) {
    const V step = L::Or(L::ShiftRight(v, 15), L::Set1(1));
    return L::ShiftRight(L::AddSat(v, step), 1);
  }
};

// The scale between the level-2 passes, per output line of the first.
template <class Ops, class V>
inline void NormaliseSaturating(V y[8]) {
  for (int u = 0; u < 8; ++u) {
    if (u == 0 || u == 4) y[u] = Ops::MulHigh(Ops::Twice(y[u]), 23170);
    else if (u == 2 || u == 6) y[u] = Ops::MulHigh(y[u], 25080);
    else y[u] = Ops::MulHigh(y[u], 12785);
  }
}

}  // namespace venc
