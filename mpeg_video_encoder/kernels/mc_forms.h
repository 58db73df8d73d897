// Per-instruction-set forms of the motion-compensation kernels (inside the kernels folder only).
#pragma once

#include "mpeg_video_encoder/kernels/mc_kernels.h"

namespace venc {

// Fills the table from a form set: a class with static LoadIntra, OneRef<phase, keep> and
// TwoRef<phase1, phase2>.
template <class Forms>
void FillMcTable(McKernels* t) {
  t->loadIntra = Forms::LoadIntra;
  t->error[0] = Forms::template OneRef<kPhaseF, false>;
  t->error[1] = Forms::template OneRef<kPhaseV, false>;
  t->error[2] = Forms::template OneRef<kPhaseH, false>;
  t->error[3] = Forms::template OneRef<kPhaseB, false>;
  t->predictionAndError[0] = Forms::template OneRef<kPhaseF, true>;
  t->predictionAndError[1] = Forms::template OneRef<kPhaseV, true>;
  t->predictionAndError[2] = Forms::template OneRef<kPhaseH, true>;
  t->predictionAndError[3] = Forms::template OneRef<kPhaseB, true>;
  t->twoRef[0] = Forms::template TwoRef<kPhaseF, kPhaseF>;
  t->twoRef[1] = Forms::template TwoRef<kPhaseF, kPhaseV>;
  t->twoRef[2] = Forms::template TwoRef<kPhaseF, kPhaseH>;
  t->twoRef[3] = Forms::template TwoRef<kPhaseF, kPhaseB>;
  t->twoRef[4] = Forms::template TwoRef<kPhaseV, kPhaseV>;
  t->twoRef[5] = Forms::template TwoRef<kPhaseV, kPhaseH>;
  t->twoRef[6] = Forms::template TwoRef<kPhaseV, kPhaseB>;
  t->twoRef[7] = Forms::template TwoRef<kPhaseH, kPhaseH>;
  t->twoRef[8] = Forms::template TwoRef<kPhaseH, kPhaseB>;
  t->twoRef[9] = Forms::template TwoRef<kPhaseB, kPhaseB>;
}

void FillMcPlain(McKernels* table);
void FillMcSse2(McKernels* table);
void FillMcAvx2(McKernels* table);

}  // namespace venc
