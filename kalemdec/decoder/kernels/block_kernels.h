// Block routines: inverse quantisation folded into the load of an 8 x 8 inverse transform,
// and the writing of predictions and residuals into the picture.
//
// Coefficients arrive in the stored forms of the coefficient decoders (2L intra, (2|L| + 1)
// sign(L) non-intra, 2 x predictor for the intra DC) in natural (row-major) order. Each
// routine dequantises them with a weight row (W x quantiser_scale per position, 16 for an
// intra DC) as F = stored x weight / 32 truncated toward zero, which is the dequantised
// coefficient of ISO/IEC 11172-2 and 13818-2; saturates it to -2048..2047 with MPEG-1
// oddification or MPEG-2 mismatch control; scales it by the AAN factor of its position
// and runs the AAN flowgraph on both passes in single precision, which meets IEEE 1180.
// The residual is rounded to nearest and saturated to -256..255. Every level has the same
// arithmetic: the vector forms equal the plain form bit for bit.
#pragma once

#include <cstdint>

#include "kalemdec/decoder/kernels/kernel_level.h"

namespace kalem {

// How saturated coefficients are made odd.
enum class Mismatch : int {
  Mpeg1Oddify = 0,  // every even non-zero coefficient moves one toward zero (not the intra DC)
  Mpeg2Sum = 1,     // an even sum of all 64 toggles the lowest bit of the last coefficient
};

// Dequantises and inverse-transforms one block into a residual of 64 values in -256..255.
using TransformFn = void (*)(const int16_t* block, const int16_t* weights, Mismatch rule,
                             bool intra, int16_t* residual);
// Intra block: residual clamped to 0..255 into the picture.
using IdctPutFn = void (*)(const int16_t* block, uint8_t* dst, int lineStep, const int16_t* weights,
                           Mismatch rule);
// Predicted block: prediction + residual clamped to 0..255 into the picture.
using IdctAddFn = void (*)(const int16_t* block, const uint8_t* prediction, uint8_t* dst,
                           int lineStep, const int16_t* weights, Mismatch rule);
// A block whose only coefficient is the DC, given in its stored form with its weight: the
// results of the transform routines without the transform.
using DcPutFn = void (*)(int16_t dc, int16_t weight, uint8_t* dst, int lineStep, Mismatch rule);
using DcAddFn = void (*)(int16_t dc, int16_t weight, const uint8_t* prediction, uint8_t* dst,
                         int lineStep, Mismatch rule);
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
