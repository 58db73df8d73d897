// The plain block routines: the reference arithmetic of every level.
#include <algorithm>
#include <cmath>

#include "kalemdec/decoder/kernels/block_forms.h"

namespace kalem {
namespace {

int Dequantise(int stored, int weight) {
  return stored * weight / 32;  // truncation toward zero, as the standards divide
}

int MakeOdd(int f) { return (f & 1) == 0 && f != 0 ? f - (f > 0 ? 1 : -1) : f; }

// Stored coefficients to saturated, mismatch-controlled coefficients.
void Coefficients(const int16_t* block, const int16_t* weights, Mismatch rule, bool intra, int* f) {
  int parity = 0;
  for (int p = 0; p < 64; ++p) {
    int v = Dequantise(block[p], weights[p]);
    if (rule == Mismatch::Mpeg1Oddify && !(intra && p == 0)) v = MakeOdd(v);
    f[p] = std::clamp(v, -2048, 2047);
    parity ^= f[p] & 1;
  }
  if (rule == Mismatch::Mpeg2Sum && parity == 0) f[63] ^= 1;
}

// The AAN flowgraph on eight values `step` apart.
void Flowgraph(float* v, int step) {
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
  v[0] = e0 + o7, v[7 * step] = e0 - o7, v[step] = e1 + o6, v[6 * step] = e1 - o6;
  v[2 * step] = e2 + o5, v[5 * step] = e2 - o5, v[4 * step] = e3 + o4, v[3 * step] = e3 - o4;
}

int16_t Residual(float x) {
  return static_cast<int16_t>(std::clamp(static_cast<int>(std::nearbyint(x)), -256, 255));
}

void Transform(const int16_t* block, const int16_t* weights, Mismatch rule, bool intra,
               int16_t* residual) {
  int f[64];
  Coefficients(block, weights, rule, intra, f);
  const float* scale = AanScales();
  float v[64];
  for (int p = 0; p < 64; ++p) v[p] = static_cast<float>(f[p]) * scale[p];
  for (int column = 0; column < 8; ++column) {
    bool acZero = true;
    for (int row = 1; row < 8; ++row) acZero = acZero && f[row * 8 + column] == 0;
    // A column without AC coefficients stays its DC: the flowgraph would give it exactly.
    if (!acZero) Flowgraph(v + column, 8);
    else
      for (int row = 1; row < 8; ++row) v[row * 8 + column] = v[column];
  }
  for (int row = 0; row < 8; ++row) Flowgraph(v + row * 8, 1);
  for (int p = 0; p < 64; ++p) residual[p] = Residual(v[p]);
}

uint8_t Pixel(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void IdctPut(const int16_t* block, uint8_t* dst, int lineStep, const int16_t* weights,
             Mismatch rule) {
  int16_t r[64];
  Transform(block, weights, rule, true, r);
  for (int p = 0; p < 64; ++p) dst[(p / 8) * lineStep + p % 8] = Pixel(r[p]);
}

void IdctAdd(const int16_t* block, const uint8_t* prediction, uint8_t* dst, int lineStep,
             const int16_t* weights, Mismatch rule) {
  int16_t r[64];
  Transform(block, weights, rule, false, r);
  for (int p = 0; p < 64; ++p) dst[(p / 8) * lineStep + p % 8] = Pixel(prediction[p] + r[p]);
}

// The DC residual, or false when mismatch control gives the block a second coefficient.
bool DcResidual(int16_t dc, int16_t weight, Mismatch rule, bool intra, int16_t* r) {
  int f = Dequantise(dc, weight);
  if (rule == Mismatch::Mpeg1Oddify && !intra) f = MakeOdd(f);
  f = std::clamp(f, -2048, 2047);
  if (rule == Mismatch::Mpeg2Sum && (f & 1) == 0) return false;
  *r = Residual(static_cast<float>(f) * AanScales()[0]);
  return true;
}

void DcPut(int16_t dc, int16_t weight, uint8_t* dst, int lineStep, Mismatch rule) {
  int16_t r;
  if (!DcResidual(dc, weight, rule, true, &r)) {
    const int16_t block[64] = {dc}, weights[64] = {weight};
    return IdctPut(block, dst, lineStep, weights, rule);
  }
  for (int p = 0; p < 64; ++p) dst[(p / 8) * lineStep + p % 8] = Pixel(r);
}

void DcAdd(int16_t dc, int16_t weight, const uint8_t* prediction, uint8_t* dst, int lineStep,
           Mismatch rule) {
  int16_t r;
  if (!DcResidual(dc, weight, rule, false, &r)) {
    const int16_t block[64] = {dc}, weights[64] = {weight};
    return IdctAdd(block, prediction, dst, lineStep, weights, rule);
  }
  for (int p = 0; p < 64; ++p) dst[(p / 8) * lineStep + p % 8] = Pixel(prediction[p] + r);
}

}  // namespace

void AdjustLumaPlain(uint8_t* luma, int count, int brightness, int contrast) {
  for (int i = 0; i < count; ++i) {
    const double v = (luma[i] - 110.0) * (contrast + 128) / 128.0 + brightness + 110;
    luma[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
  }
}

const BlockKernels kBlockKernelsPlain = {Transform, IdctPut, IdctAdd,
                                         DcPut,     DcAdd,   AdjustLumaPlain};

}  // namespace kalem
