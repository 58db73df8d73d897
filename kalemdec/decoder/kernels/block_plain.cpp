// The plain block routines: the reference arithmetic of every level.
#include <algorithm>
#include <cmath>

#include "kalemdec/decoder/kernels/block_forms.h"

namespace kalem {
namespace {

// The AAN flowgraph on eight values `step` apart.
void Flowgraph(float* v, int step) {
  // Copied out first, since the results overwrite the same eight places.
  const float d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
  const float d4 = v[4 * step], d5 = v[5 * step], d6 = v[6 * step], d7 = v[7 * step];
  const float tmp10 = d0 + d4, tmp11 = d0 - d4;
  const float tmp13 = d2 + d6, tmp12 = (d2 - d6) * kAanSqrt2 - tmp13;
  const float e0 = tmp10 + tmp13, e3 = tmp10 - tmp13, e1 = tmp11 + tmp12, e2 = tmp11 - tmp12;
  const float z13 = d5 + d3, z10 = d5 - d3, z11 = d1 + d7, z12 = d1 - d7;
  const float o7 = z11 + z13, o11 = (z11 - z13) * kAanSqrt2;
  const float z5 = (z10 + z12) * kAanC2;
  const float o10 = kAanC6a * z12 - z5, o12 = kAanC6b * z10 + z5;
  const float o6 = o12 - o7, o5 = o11 - o6, o4 = o10 + o5;
  // Outputs k and 7 - k are the sum and difference of one even and one odd term; the last pair is
  // the other way round, with the sum at 4 and the difference at 3.
  v[0] = e0 + o7, v[7 * step] = e0 - o7, v[step] = e1 + o6, v[6 * step] = e1 - o6;
  v[2 * step] = e2 + o5, v[5 * step] = e2 - o5, v[4 * step] = e3 + o4, v[3 * step] = e3 - o4;
}

int16_t Residual(float x) {
  // Under the default rounding mode ties go to even, so 2.5 gives 2 and 3.5 gives 4, as in the
  // vector forms' conversion. Clamping comes before the narrowing to 16 bits, which could
  // otherwise wrap.
  return static_cast<int16_t>(std::clamp(static_cast<int>(std::nearbyint(x)), -256, 255));
}

void Transform(const int16_t* block, int16_t* residual) {
  const float* scale = AanScales();
  float v[64];
  for (int p = 0; p < 64; ++p) v[p] = static_cast<float>(block[p]) * scale[p];
  for (int column = 0; column < 8; ++column) {
    bool acZero = true;
    // Tested on the integer coefficients; row 0 is left out because it is the DC that gets copied
    // down.
    for (int row = 1; row < 8; ++row) acZero = acZero && block[row * 8 + column] == 0;
    // A column without AC coefficients stays its DC: the flowgraph would give it exactly.
    if (!acZero) Flowgraph(v + column, 8);
    else
      for (int row = 1; row < 8; ++row) v[row * 8 + column] = v[column];
  }
  for (int row = 0; row < 8; ++row) Flowgraph(v + row * 8, 1);
  for (int p = 0; p < 64; ++p) residual[p] = Residual(v[p]);
}

uint8_t Pixel(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void IdctPut(const int16_t* block, uint8_t* dst, int lineStep) {
  int16_t r[64];
  Transform(block, r);
  for (int p = 0; p < 64; ++p) dst[(p / 8) * lineStep + p % 8] = Pixel(r[p]);
}

// The prediction is read as 64 packed bytes, eight to a row, while dst advances by lineStep: p =
// 19 reads prediction[19] and writes row 2, column 3.
void IdctAdd(const int16_t* block, const uint8_t* prediction, uint8_t* dst, int lineStep) {
  int16_t r[64];
  Transform(block, r);
  for (int p = 0; p < 64; ++p) dst[(p / 8) * lineStep + p % 8] = Pixel(prediction[p] + r[p]);
}

// The DC block with its mismatch coefficient, for the full transform.
void DcBlock(int16_t dc, int16_t block[64]) {
  for (int p = 0; p < 64; ++p) block[p] = 0;
  block[0] = dc;
  block[63] = 1;
}

void DcPut(int16_t dc, bool lastOne, uint8_t* dst, int lineStep) {
  int16_t block[64];
  if (lastOne) {
    DcBlock(dc, block);
    return IdctPut(block, dst, lineStep);
  }
  // The DC alone spreads evenly as dc / 8: 100 gives 12.5, rounded to 12 everywhere. With
  // coefficient 63 present the positions differ, some tipping to 13, hence the full transform
  // above.
  const int16_t r = Residual(static_cast<float>(dc) * AanScales()[0]);
  for (int p = 0; p < 64; ++p) dst[(p / 8) * lineStep + p % 8] = Pixel(r);
}

void DcAdd(int16_t dc, bool lastOne, const uint8_t* prediction, uint8_t* dst, int lineStep) {
  int16_t block[64];
  if (lastOne) {
    DcBlock(dc, block);
    return IdctAdd(block, prediction, dst, lineStep);
  }
  const int16_t r = Residual(static_cast<float>(dc) * AanScales()[0]);
  for (int p = 0; p < 64; ++p) dst[(p / 8) * lineStep + p % 8] = Pixel(prediction[p] + r);
}

}  // namespace

void AdjustLumaPlain(uint8_t* luma, int count, int brightness, int contrast) {
  for (int i = 0; i < count; ++i) {
    // The product and the division by 128 are exact in double, so the cast truncates the true
    // value: Y = 111 with contrast 64 and brightness 0 gives 111.5, stored as 111.
    const double v = (luma[i] - 110.0) * (contrast + 128) / 128.0 + brightness + 110;
    luma[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
  }
}

const BlockKernels kBlockKernelsPlain = {Transform, IdctPut, IdctAdd,
                                         DcPut,     DcAdd,   AdjustLumaPlain};

}  // namespace kalem
