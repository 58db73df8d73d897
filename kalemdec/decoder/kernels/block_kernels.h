// Block routines: the 8 x 8 inverse transform, and the writing of predictions and residuals
// into the picture.
//
// Coefficients arrive dequantised in natural (row-major) order: saturated to -2048..2047,
// with MPEG-1 oddification or MPEG-2 mismatch control applied (the coefficient decoders'
// part). Each routine scales them by the AAN factor of their position and runs the AAN
// flowgraph on both passes in single precision, columns first, which meets IEEE 1180. The
// residual is rounded to nearest and saturated to -256..255. Every level has the same
// arithmetic: the vector forms equal the plain form bit for bit.
#pragma once

#include <cstdint>

#include "kalemdec/decoder/kernels/kernel_level.h"

namespace kalem {

// Inverse-transforms one block into a residual of 64 values in -256..255.
using TransformFn = void (*)(const int16_t* block, int16_t* residual);
// Intra block: residual clamped to 0..255 into the picture.
using IdctPutFn = void (*)(const int16_t* block, uint8_t* dst, int lineStep);
// Predicted block: prediction + residual clamped to 0..255 into the picture.
using IdctAddFn = void (*)(const int16_t* block, const uint8_t* prediction, uint8_t* dst,
                           int lineStep);
// A block whose only coefficients are the DC and, with `lastOne`, a coefficient 63 of 1 (the
// mismatch control of an even DC): the results of the transform routines without the
// transform.
using DcPutFn = void (*)(int16_t dc, bool lastOne, uint8_t* dst, int lineStep);
using DcAddFn = void (*)(int16_t dc, bool lastOne, const uint8_t* prediction, uint8_t* dst,
                         int lineStep);
// Brightness and contrast (each -128..128) of `count` luma samples in place:
// Y' = (Y - 110) (contrast + 128) / 128 + brightness + 110, toward zero, clamped to 0..255.
using AdjustLumaFn = void (*)(uint8_t* luma, int count, int brightness, int contrast);

struct BlockKernels {
  TransformFn transform;
  IdctPutFn idctPut;
  IdctAddFn idctAdd;
  DcPutFn dcPut;
  DcAddFn dcAdd;
  AdjustLumaFn adjustLuma;
};

const BlockKernels& BlockKernelsFor(int level, KernelForm form);

// AAN scale of each position, s(u) s(v) / 8 with s(0) = 1 and s(k) = sqrt(2) cos(k pi / 16).
const float* AanScales();

}  // namespace kalem
