// Inverse transforms in plain code: the table-driven level-1/2 kernels and the level-3 fast
// transform. Sums wrap in 32 bits as the vector forms do.
#include <algorithm>

#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

inline int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t Product(int a, int b) {
  return static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
}

// ---- levels 1 and 2 ----

struct Table {
  const int16_t* m;
  bool mmxOrder;
  int operator()(int n, int k) const {
    static const int kMmxColumn[8] = {0, 2, 1, 3, 4, 6, 5, 7};
    return m[n * 8 + (mmxOrder ? kMmxColumn[k] : k)];
  }
};

// Full row operation through the even and odd partial sums (TransformRowsButterfly).
void RowsButterfly(const int16_t* in, int16_t* out, int lines, Table m, int shift) {
  const uint32_t round = 1u << (shift - 1);
  for (int l = 0; l < lines; ++l, in += 8, out += 8) {
    for (int n = 0; n < 4; ++n) {
      uint32_t even = 0, odd = 0;
      for (int j = 0; j < 8; j += 2) even += Product(in[j], m(n, j));
      for (int j = 1; j < 8; j += 2) odd += Product(in[j], m(n, j));
      out[n] = static_cast<int16_t>(Wrap(even + odd + round) >> shift);
      out[7 - n] = static_cast<int16_t>(Wrap(even - odd + round) >> shift);
    }
  }
}

// Even-numbered outputs only (TransformRowsFourOutputs): 8 values in, 4 out per line.
void RowsFourOutputs(const int16_t* in, int16_t* out, int lines, Table m, int shift) {
  const uint32_t round = 1u << (shift - 1);
  for (int l = 0; l < lines; ++l, in += 8, out += 4) {
    for (int k = 0; k < 4; ++k) {
      uint32_t sum = round;
      for (int j = 0; j < 8; ++j) sum += Product(in[j], m(2 * k, j));
      out[k] = static_cast<int16_t>(Wrap(sum) >> shift);
    }
  }
}

template <bool MmxOrder>
void Inverse8(const int16_t* coef, int16_t* out, const int16_t* table, int16_t* scratch) {
  int16_t tmp[64];
  RowsButterfly(coef, scratch, 8, {table, MmxOrder}, 13);
  TransposeBlock16(scratch, 8, 8, tmp);
  RowsButterfly(scratch, out, 8, {table, MmxOrder}, 19);
}

template <bool MmxOrder>
void Inverse4(const int16_t* coef, int16_t* out, const int16_t* table, int16_t* scratch) {
  int16_t tmp[64];
  RowsFourOutputs(coef, scratch, 8, {table, MmxOrder}, 13);
  TransposeBlock16(scratch, 8, 4, tmp);
  RowsFourOutputs(scratch, out, 4, {table, MmxOrder}, 19);
}

template <bool MmxOrder>
void Inverse6(const int16_t* coef, int16_t* out, const int16_t* table, int16_t* scratch) {
  int16_t tmp[64];
  RowsFourOutputs(coef, scratch, 8, {table, MmxOrder}, 13);
  TransposeBlock16(scratch, 8, 4, tmp);
  RowsButterfly(scratch, out, 4, {table, MmxOrder}, 19);
}

template <bool MmxOrder>
void Inverse7(const int16_t* coef, int16_t* out, const int16_t* table, int16_t* scratch) {
  int16_t tmp[64];
  Inverse6<MmxOrder>(coef, out, table, scratch);
  TransposeBlock16(out, 4, 8, tmp);
}

// ---- level 3 ----

inline int16_t Sat(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
inline int16_t Add(int16_t a, int16_t b) { return Sat(a + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Sat(a - b); }
// High half of the product rounded to nearest (half up), so the column pass carries no bias.
inline int16_t MulHigh(int16_t v, int k) { return static_cast<int16_t>((v * k + 32768) >> 16); }

// First pass: each line with the rounded weights, no rounding term, >> 13, saturated.
void FastRows(const int16_t* coef, int16_t* t) {
  for (int u = 0; u < 8; ++u) {
    for (int x = 0; x < 8; ++x) {
      uint32_t sum = 0;
      for (int v = 0; v < 8; ++v) sum += Product(coef[u * 8 + v], FastRowWeight(x, v));
      t[u * 8 + x] = Sat(Wrap(sum) >> 13);
    }
  }
}

// Second pass, our fixed order of operations: the column is taken as 4 t + 2 (two bits more
// precision, and the half unit the first pass's truncation loses on average put back), every
// product is the rounded high half of a 16 x 16-bit multiplication, every sum saturates, and
// the result is (v + 16) >> 5 with saturation: (v + 4) >> 3 at the first pass's scale.
void FastColumn(const int16_t* t, int16_t* out, int x) {
  auto in = [&](int u) {
    const int16_t v = t[u * 8 + x];
    return Add(Add(Add(v, v), Add(v, v)), 2);
  };
  const int16_t* k = kFastCos;
  const int16_t a0 = MulHigh(in(0), k[4]), a4 = MulHigh(in(4), k[4]);
  const int16_t p = Add(a0, a4), m = Sub(a0, a4);
  const int16_t e2 = Add(MulHigh(in(2), k[2]), MulHigh(in(6), k[6]));
  const int16_t e6 = Sub(MulHigh(in(2), k[6]), MulHigh(in(6), k[2]));
  const int16_t even[4] = {Add(p, e2), Add(m, e6), Sub(m, e6), Sub(p, e2)};
  const int16_t odd[4] = {Add(Add(MulHigh(in(1), k[1]), MulHigh(in(3), k[3])),
                              Add(MulHigh(in(5), k[5]), MulHigh(in(7), k[7]))),
                          Sub(Sub(MulHigh(in(1), k[3]), MulHigh(in(3), k[7])),
                              Add(MulHigh(in(5), k[1]), MulHigh(in(7), k[5]))),
                          Add(Sub(MulHigh(in(1), k[5]), MulHigh(in(3), k[1])),
                              Add(MulHigh(in(5), k[7]), MulHigh(in(7), k[3]))),
                          Add(Sub(MulHigh(in(1), k[7]), MulHigh(in(3), k[5])),
                              Sub(MulHigh(in(5), k[3]), MulHigh(in(7), k[1])))};
  for (int n = 0; n < 4; ++n) {
    out[n * 8 + x] = static_cast<int16_t>(Add(Add(even[n], odd[n]), 16) >> 5);
    out[(7 - n) * 8 + x] = static_cast<int16_t>(Add(Sub(even[n], odd[n]), 16) >> 5);
  }
}

void FastFull(const int16_t* coef, int16_t* full) {
  int16_t t[64];
  FastRows(coef, t);
  for (int x = 0; x < 8; ++x) FastColumn(t, full, x);
}

// Keeps every `rowStep`-th line and every `colStep`-th sample of the full result.
template <int RowStep, int ColStep>
void FastInverse(const int16_t* coef, int16_t* out, const int16_t*, int16_t* scratch) {
  FastFull(coef, scratch);
  for (int y = 0; y < 8; y += RowStep) {
    for (int x = 0; x < 8; x += ColStep) *out++ = scratch[y * 8 + x];
  }
}

}  // namespace

int FastRowWeight(int x, int v) {
  if (v == 0) return kFastCos[0];
  int k = ((2 * x + 1) * v) % 32;  // cos(k pi / 16)
  if (k > 16) k = 32 - k;
  return k > 8 ? -kFastCos[16 - k] : kFastCos[k];
}

void FillInverseTablePlain(IdctFn f[4], IdctPairFn pairs[4], bool mmxOrder) {
  if (mmxOrder)
    FillInverseWithPairs<Inverse4<true>, Inverse6<true>, Inverse7<true>, Inverse8<true>>(f, pairs);
  else
    FillInverseWithPairs<Inverse4<false>, Inverse6<false>, Inverse7<false>, Inverse8<false>>(f,
                                                                                             pairs);
}

void FillInverseFastPlain(IdctFn f[4], IdctPairFn pairs[4]) {
  FillInverseWithPairs<FastInverse<2, 2>, FastInverse<2, 1>, FastInverse<1, 2>, FastInverse<1, 1>>(
      f, pairs);
}

}  // namespace venc
