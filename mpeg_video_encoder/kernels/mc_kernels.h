// Motion-compensation kernels: intra load and prediction errors at full or half sample
// precision from one or two references, 8 samples a row, 16-bit outputs 8 values a row.
#pragma once

#include <cstdint>

#include "mpeg_video_encoder/kernels/kernel_choice.h"

namespace venc {

using McLoadFn = void (*)(const uint8_t* src, int32_t stride, int16_t* dst, int rows);
// err[r][x] = cur[r][x] - P(ref); the prediction-and-error forms also write pred.
using McOneFn = void (*)(const uint8_t* cur, const uint8_t* ref, int32_t stride, int16_t* pred,
                         int16_t* err, int rows);
// err[r][x] = cur[r][x] - ((P1 + P2 + 1) >> 1).
using McTwoFn = void (*)(const uint8_t* cur, const uint8_t* ref1, const uint8_t* ref2,
                         int32_t stride, int16_t* err, int rows);

// Phases of a reference: F full sample, V between rows, H along the row, B both ways.
enum McPhase { kPhaseF = 0, kPhaseV = 1, kPhaseH = 2, kPhaseB = 3 };

// The 19 entries in table order. twoRef holds FF FV FH FB VV VH VB HH HB BB.
struct McKernels {
  McLoadFn loadIntra;
  McOneFn error[4];
  McOneFn predictionAndError[4];
  McTwoFn twoRef[10];
};

// All three levels give the same results; the level only decides which form serves a role.
McKernels McKernelsFor(KernelChoice choice);

// Entry of twoRef for the unordered phase pair; *swap tells the caller to swap the references.
int McTwoRefEntry(int phase1, int phase2, bool* swap);

}  // namespace venc
