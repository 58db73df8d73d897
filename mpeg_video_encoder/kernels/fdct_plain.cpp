// Forward transforms in plain code: the level-1 reference and the level-2 (MMX) results, whose
// passes keep every intermediate in saturating 16-bit arithmetic.
#include <algorithm>
#include <cstring>

#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

// ---- level 1 ----

// v x (sqrt 2 - 1).
inline int64_t R(int64_t v) { return (v * 27146) >> 16; }
inline int16_t Low16(int64_t v) { return static_cast<int16_t>(v); }
inline int16_t Limit16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Normalising factor of output u.
inline int64_t Norm(int u) {
  if (u == 0 || u == 4) return 46341;
  if (u == 2 || u == 6) return 25080;
  return 12785;
}

// Stores the 8 outputs of a pass in column `col`; the normalised form keeps the high half of
// the product with the factor, the plain form limits to 16 bits.
void StoreColumn(const int64_t y[8], int16_t* out, int col, bool normalised) {
  for (int u = 0; u < 8; ++u)
    out[u * 8 + col] = normalised ? Low16((y[u] * Norm(u)) >> 16) : Limit16(y[u]);
}

// Eight-line pass on one column; Narrow stores intermediates as 16-bit values.
template <bool Narrow>
void EightLine(const int16_t* in, int col, int16_t* out, bool normalised) {
  auto n = [](int64_t v) -> int64_t { return Narrow ? int64_t{static_cast<int16_t>(v)} : v; };
  int64_t x[8];
  for (int i = 0; i < 8; ++i) x[i] = in[i * 8 + col];
  const int64_t s07 = n(x[0] + x[7]), d07 = n(x[0] - x[7]), s16 = n(x[1] + x[6]),
                d16 = n(x[1] - x[6]);
  const int64_t s25 = n(x[2] + x[5]), d25 = n(x[2] - x[5]), s34 = n(x[3] + x[4]),
                d34 = n(x[3] - x[4]);
  const int64_t a0 = n(s07 + s34), a3 = n(s07 - s34), a1 = n(s16 + s25), a2 = n(s16 - s25);
  const int64_t b0 = n(2 * d25 + 3 * d16), b1 = n(3 * d07 - 2 * d34);
  const int64_t b2 = n(5 * d07 + d34), b3 = n(5 * d25 + d16);
  const int64_t c0 = n(b2 - b1), c1 = n(b3 - b0);
  const int64_t y[8] = {
      n(a0 + a1), n(R(b0) + b0 + b2),      n(R(a3) + 2 * a3 + a2), n(R(b1) + b1 - b3),
      n(a0 - a1), n(R(c0) + c0 + c1 - b0), n(a3 - R(a2) - 2 * a2), n(R(c1) + c1 + b1 - c0)};
  StoreColumn(y, out, col, normalised);
}

// Halving that rounds half away from zero, stored as 16 bits.
inline int64_t Half(int64_t v) {
  return static_cast<int16_t>(v >= 0 ? (v + 1) >> 1 : (v - 1) >> 1);
}

// Five-line pass on one column: the eight-line pass of the linearly interpolated line. The
// normalised form multiplies the outputs as 16-bit values.
void FiveLine(const int16_t* in, int col, int16_t* out, bool normalised) {
  int64_t x[5];
  for (int i = 0; i < 5; ++i) x[i] = in[i * 8 + col];
  const int64_t A = x[0] + x[3], B = x[0] - x[3], C = x[1] + x[2], D = x[1] - x[2];
  const int64_t E = x[0] - x[4], F = x[1] - x[3], G = x[0] - 2 * x[2] + x[4];
  const int64_t P = A + C, Q = A - C, Q2 = Q + G;
  const int64_t R1 = 5 * F + 2 * D + 3 * B, S1 = 3 * E - 2 * D + 3 * B;
  const int64_t T1 = 5 * E + 5 * B + D, U1 = 4 * F - D + 5 * B;
  const int64_t V1 = T1 - S1, W1 = U1 - R1;
  const int64_t Eh = Half(E);
  int64_t y[8] = {
      2 * P - Eh, Half(R(R1) + T1 + R1), Half(Q + R(Q2) + 2 * Q2), Half(R(S1) + S1 + W1 - R1),
      B - Eh - D, Half(R(V1) - U1 + V1), Half(G - R(Q) - Q),       Half(S1 - V1 - R(W1) - W1)};
  if (normalised) {
    for (int64_t& v : y) v = static_cast<int16_t>(v);
  }
  StoreColumn(y, out, col, normalised);
}

enum class Pass { Eight16, Eight32, Five };

void RunPass(Pass pass, const int16_t* in, int16_t* out, int columns, bool normalised) {
  for (int col = 0; col < columns; ++col) {
    if (pass == Pass::Eight16) EightLine<true>(in, col, out, normalised);
    if (pass == Pass::Eight32) EightLine<false>(in, col, out, normalised);
    if (pass == Pass::Five) FiveLine(in, col, out, normalised);
  }
}

// First pass normalised on the input's columns, transpose, second pass plain. Second passes
// over 8 columns keep 32-bit intermediates; first passes over 5 columns too.
template <Pass First, int FirstColumns, Pass Second>
void Forward(const int16_t* in, int16_t* out, int16_t*) {
  int16_t t[64] = {};
  RunPass(First, in, t, FirstColumns, true);
  TransposeBlock8x8(t);
  RunPass(Second, t, out, 8, false);
}

// ---- level 2: saturating 16-bit arithmetic ----

inline int16_t Sat(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
inline int16_t Add(int16_t a, int16_t b) { return Sat(a + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Sat(a - b); }
inline int16_t Twice(int16_t v) { return Add(v, v); }
inline int16_t Thrice(int16_t v) { return Add(Twice(v), v); }
inline int16_t Four(int16_t v) { return Add(Twice(v), Twice(v)); }
inline int16_t Five(int16_t v) { return Add(Four(v), v); }
inline int16_t MulHigh(int16_t v, int k) { return static_cast<int16_t>((v * k) >> 16); }
// High half of v x 27146, one less when the discarded low half is 32768 or more.
inline int16_t RMmx(int16_t v) {
  const int p = v * 27146;
  return static_cast<int16_t>((p >> 16) - ((p & 0xFFFF) >= 32768 ? 1 : 0));
}
inline int16_t HalfMmx(int16_t v) {
  return static_cast<int16_t>((v >= 0 ? Add(v, 1) : Sub(v, 1)) >> 1);
}

void StoreColumnMmx(const int16_t y[8], int16_t* out, int col, bool normalised) {
  for (int u = 0; u < 8; ++u) {
    int16_t v = y[u];
    if (normalised) {
      if (u == 0 || u == 4) v = MulHigh(Twice(v), 23170);
      else if (u == 2 || u == 6) v = MulHigh(v, 25080);
      else v = MulHigh(v, 12785);
    }
    out[u * 8 + col] = v;
  }
}

void EightLineMmx(const int16_t* in, int col, int16_t* out, bool normalised) {
  int16_t x[8];
  for (int i = 0; i < 8; ++i) x[i] = in[i * 8 + col];
  const int16_t s07 = Add(x[0], x[7]), d07 = Sub(x[0], x[7]), s16 = Add(x[1], x[6]),
                d16 = Sub(x[1], x[6]);
  const int16_t s25 = Add(x[2], x[5]), d25 = Sub(x[2], x[5]), s34 = Add(x[3], x[4]),
                d34 = Sub(x[3], x[4]);
  const int16_t a0 = Add(s07, s34), a3 = Sub(s07, s34), a1 = Add(s16, s25), a2 = Sub(s16, s25);
  const int16_t b0 = Add(Twice(d25), Thrice(d16)), b1 = Sub(Thrice(d07), Twice(d34));
  const int16_t b2 = Add(Five(d07), d34), b3 = Add(Five(d25), d16);
  const int16_t c0 = Sub(b2, b1), c1 = Sub(b3, b0);
  const int16_t y[8] = {Add(a0, a1),
                        Add(Add(RMmx(b0), b0), b2),
                        Add(Add(RMmx(a3), Twice(a3)), a2),
                        Sub(Add(RMmx(b1), b1), b3),
                        Sub(a0, a1),
                        Sub(Add(Add(RMmx(c0), c0), c1), b0),
                        Sub(Sub(a3, RMmx(a2)), Twice(a2)),
                        Sub(Add(Add(RMmx(c1), c1), b1), c0)};
  StoreColumnMmx(y, out, col, normalised);
}

void FiveLineMmx(const int16_t* in, int col, int16_t* out, bool normalised) {
  int16_t x[5];
  for (int i = 0; i < 5; ++i) x[i] = in[i * 8 + col];
  const int16_t A = Add(x[0], x[3]), B = Sub(x[0], x[3]), C = Add(x[1], x[2]), D = Sub(x[1], x[2]);
  const int16_t E = Sub(x[0], x[4]), F = Sub(x[1], x[3]), G = Add(Sub(x[0], Twice(x[2])), x[4]);
  const int16_t P = Add(A, C), Q = Sub(A, C), Q2 = Add(Q, G);
  const int16_t R1 = Add(Add(Five(F), Twice(D)), Thrice(B));
  const int16_t S1 = Add(Sub(Thrice(E), Twice(D)), Thrice(B));
  const int16_t T1 = Add(Add(Five(E), Five(B)), D);
  const int16_t U1 = Add(Sub(Four(F), D), Five(B));
  const int16_t V1 = Sub(T1, S1), W1 = Sub(U1, R1);
  const int16_t Eh = HalfMmx(E);
  const int16_t y[8] = {Sub(Twice(P), Eh),
                        HalfMmx(Add(Add(RMmx(R1), T1), R1)),
                        HalfMmx(Add(Add(Q, RMmx(Q2)), Twice(Q2))),
                        HalfMmx(Sub(Add(Add(RMmx(S1), S1), W1), R1)),
                        Sub(Sub(B, Eh), D),
                        HalfMmx(Add(Sub(RMmx(V1), U1), V1)),
                        HalfMmx(Sub(Sub(G, RMmx(Q)), Q)),
                        HalfMmx(Sub(Sub(Sub(S1, V1), RMmx(W1)), W1))};
  StoreColumnMmx(y, out, col, normalised);
}

// The MMX passes treat all 8 columns alike; columns a five-column pass would skip only reach
// lines the following five-line pass does not read.
template <bool FirstFive, bool SecondFive>
void ForwardMmx(const int16_t* in, int16_t* out, int16_t*) {
  int16_t t[64];
  for (int col = 0; col < 8; ++col) {
    if (FirstFive) FiveLineMmx(in, col, t, true);
    else EightLineMmx(in, col, t, true);
  }
  TransposeBlock8x8(t);
  for (int col = 0; col < 8; ++col) {
    if (SecondFive) FiveLineMmx(t, col, out, false);
    else EightLineMmx(t, col, out, false);
  }
}

}  // namespace

void FillForwardLevel1(FdctFn f[4], FdctPairFn pairs[4]) {
  FillForwardWithPairs<Forward<Pass::Five, 5, Pass::Five>, Forward<Pass::Five, 8, Pass::Eight32>,
                       Forward<Pass::Eight32, 5, Pass::Five>,
                       Forward<Pass::Eight16, 8, Pass::Eight32>>(f, pairs);
}

void FillForwardMmxPlain(FdctFn f[4], FdctPairFn pairs[4]) {
  FillForwardWithPairs<ForwardMmx<true, true>, ForwardMmx<true, false>, ForwardMmx<false, true>,
                       ForwardMmx<false, false>>(f, pairs);
}

}  // namespace venc
