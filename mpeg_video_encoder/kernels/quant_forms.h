// Per-level and per-instruction-set forms of the quantisation kernels.
#pragma once

#include "mpeg_video_encoder/kernels/quant_kernels.h"

namespace venc {

inline int QuantLimit(int flag) { return flag ? 2047 : 255; }

// Quantiser entries of a form set: a class with a static
// QuantiseFrom<intra, level>(coef, mult, list, flag, scan or null); level 1 stands for 1 and 2.
template <class Forms, bool Intra, int Level>
void QuantiseInOrder(const int16_t* coef, const int16_t* mult, int32_t* list, int flag) {
  Forms::template QuantiseFrom<Intra, Level>(coef, mult, list, flag, nullptr);
}

template <class Forms, bool Intra, int Level>
int QuantiseBlocks(const int16_t* coef, const int16_t* mult, int32_t* lists, int blocks, int flag,
                   const int16_t* scan) {
  int pattern = 0;
  for (int b = 0; b < blocks; ++b) {
    int32_t* list = lists + b * kRunLevelListWords;
    Forms::template QuantiseFrom<Intra, Level>(coef + 64 * b, mult, list, flag, scan);
    pattern = (pattern << 1) | (list[0] != 0 ? 1 : 0);
  }
  return pattern;
}

template <class Forms>
void FillQuantisers(QuantKernels* t, int level) {
  if (level >= 3) {
    t->quantiseBlocksIntra = QuantiseBlocks<Forms, true, 3>;
    t->quantiseBlocksNonIntra = QuantiseBlocks<Forms, false, 3>;
    t->scanQuantiseIntra = Forms::template QuantiseFrom<true, 3>;
    t->scanQuantiseNonIntra = Forms::template QuantiseFrom<false, 3>;
    t->quantiseIntra = QuantiseInOrder<Forms, true, 3>;
    t->quantiseNonIntra = QuantiseInOrder<Forms, false, 3>;
  } else {
    t->quantiseBlocksIntra = QuantiseBlocks<Forms, true, 1>;
    t->quantiseBlocksNonIntra = QuantiseBlocks<Forms, false, 1>;
    t->scanQuantiseIntra = Forms::template QuantiseFrom<true, 1>;
    t->scanQuantiseNonIntra = Forms::template QuantiseFrom<false, 1>;
    t->quantiseIntra = QuantiseInOrder<Forms, true, 1>;
    t->quantiseNonIntra = QuantiseInOrder<Forms, false, 1>;
  }
}

// The blocks form of an inverse quantiser, Block inlined.
template <DequantFn Block>
void DequantiseBlocks(int16_t* out, const int16_t* mult, const int32_t* lists, int blocks,
                      const int16_t* scan) {
  for (int b = 0; b < blocks; ++b) {
    const int32_t* list = lists + b * kRunLevelListWords;
    if (list[0] != 0) Block(out + 64 * b, mult, list, scan);
  }
}

void FillQuantisersPlain(QuantKernels* t, int level);
void FillQuantisersSse2(QuantKernels* t, int level);
void FillQuantisersAvx2(QuantKernels* t, int level);
// Reorders and inverse quantisers, the same at every level.
void FillReordersAndDequantisers(QuantKernels* t, bool mpeg2);
void FillDequantisersSse2(QuantKernels* t, bool mpeg2);

}  // namespace venc
