// The 8 x 8 DCT of ISO/IEC 13818-2 Annex A in double precision, for accuracy tests.
#pragma once

#include <cmath>

namespace venc {

// basis[k][n] = c(k) cos((2n + 1) k pi / 16), c(0) = sqrt(1/8), otherwise 1/2.
struct DctBasisTable {
  double basis[8][8];
  DctBasisTable() {
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 8; ++k) {
      for (int n = 0; n < 8; ++n)
        basis[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * pi / 16);
    }
  }
};

inline const DctBasisTable& DctBasis() {
  static const DctBasisTable table;
  return table;
}

// Separable 2-D transform: out[a][b] = sum over i, j of in[i][j] w(a, i) w(b, j), where w(a, i)
// is basis[a][i] (forward) or basis[i][a] (inverse).
inline void SeparableDct(const double in[64], double out[64], bool inverse) {
  const auto& t = DctBasis().basis;
  auto w = [&](int a, int i) { return inverse ? t[i][a] : t[a][i]; };
  double rows[64];
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 8; ++b) {
      double s = 0;
      for (int j = 0; j < 8; ++j) s += in[i * 8 + j] * w(b, j);
      rows[i * 8 + b] = s;
    }
  }
  for (int a = 0; a < 8; ++a) {
    for (int b = 0; b < 8; ++b) {
      double s = 0;
      for (int i = 0; i < 8; ++i) s += rows[i * 8 + b] * w(a, i);
      out[a * 8 + b] = s;
    }
  }
}

// F[v][u] from f[y][x] (first index vertical in both), and back.
inline void ReferenceForward(const double in[64], double out[64]) { SeparableDct(in, out, false); }
inline void ReferenceInverse(const double in[64], double out[64]) { SeparableDct(in, out, true); }

}  // namespace venc
