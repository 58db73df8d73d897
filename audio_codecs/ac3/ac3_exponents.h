// Exponents: extraction from the coefficients, the choice of exponent
// strategy per block, and their coding into values a decoder rebuilds exactly.
#pragma once

#include <cstdint>

#include "audio_codecs/ac3/ac3_frame.h"

namespace audio::ac3 {

// Leading zeros of |x| as a binary fraction, 0 for |x| >= 0.5, 24 at most.
int ExponentOf(float x);

void ExtractExponents(const float* coef, int start, int end, uint8_t* exp);

// How the exponents of one channel slot are laid out in the bit stream.
struct ExponentLayout {
  int start, end;
  bool coupling;  // no absolute first exponent; differences start from the even value below
};

// Chooses new or reused exponents per block and the grouping of new ones;
// `coarser` moves D15 to D25 and D25 to D45 (the coupling channel).
void ChooseStrategies(const uint8_t (*rawExp)[256], int start, int end, bool coarser,
                      uint8_t* strategy);

// Number of 7-bit exponent groups of a channel slot for a strategy.
int ExponentGroups(const ExponentLayout& layout, int strategy);

// Codes the exponents of all six blocks into `exp`, the values a decoder rebuilds.
void CodeExponents(const uint8_t (*rawExp)[256], const ExponentLayout& layout,
                   const uint8_t* strategy, uint8_t (*exp)[256]);

}  // namespace audio::ac3
