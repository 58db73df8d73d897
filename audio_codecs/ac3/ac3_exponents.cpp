/*
 * Reduces each block's spectrum to exponents cheap enough to send. Blocks that resemble the one
 * before reuse its exponents, and the blocks sharing a set are merged to their smallest exponent
 * per bin before grouping and limiting. These steps can only lower an exponent, so a coefficient
 * that fitted its raw exponent still fits the coded one. CodeExponents relies on the first block
 * not being a reuse.
 */
#include "audio_codecs/ac3/ac3_exponents.h"

#include <algorithm>
#include <cmath>

namespace audio::ac3 {
namespace {

constexpr int kMaxExponent = 24;

int GroupSize(int strategy) { return 1 << (strategy - 1); }  // 1, 2, 4

// Coupling has no absolute exponent among its bins, so its groups begin at start itself.
int FirstGroupBin(const ExponentLayout& layout) {
  return layout.coupling ? layout.start : layout.start + 1;
}

// Fresh exponents are due when the squared difference averages above 10 per bin, measured on the
// minima of four-bin runs: a difference of 3 throughout gives 9 and reuses, 4 gives 16 and does
// not.
bool DiffersEnough(const uint8_t* current, const uint8_t* previous, int start, int end) {
  long sum = 0;
  for (int group = start; group < end; group += 4) {
    int last = std::min(group + 4, end);
    int a = *std::min_element(current + group, current + last);
    int b = *std::min_element(previous + group, previous + last);
    sum += static_cast<long>((a - b) * (a - b)) * (last - group);
  }
  return sum > 10L * (end - start);
}

// Group values: the first (absolute) exponent, then one value per group.
int GroupValues(const uint8_t* exp, const ExponentLayout& layout, int strategy, int* values) {
  int count = 0;
  // The absolute exponent has a 4-bit field, hence the cap of 15.
  if (!layout.coupling) values[count++] = std::min<int>(exp[layout.start], 15);
  int size = GroupSize(strategy);
  int groups = ExponentGroups(layout, strategy) * 3;
  int bin = FirstGroupBin(layout);
  for (int g = 0; g < groups; ++g, bin += size) {
    int last = std::min(bin + size, layout.end);
    // A group wholly past the end carries nothing: repeat the previous value.
    values[count] = bin < last ? *std::min_element(exp + bin, exp + last) : values[count - 1];
    ++count;
  }
  return count;
}

// Differences must stay within +-2: cut rises going up, then lower the values
// before a steep fall going down.
void LimitSteps(int* values, int count) {
  // The values 4, 9, 3 become 4, 6, 3 in the first pass and 4, 5, 3 in the second.
  for (int i = 1; i < count; ++i) values[i] = std::min(values[i], values[i - 1] + 2);
  for (int i = count - 2; i >= 0; --i) values[i] = std::min(values[i], values[i + 1] + 2);
}

void Expand(const int* values, const ExponentLayout& layout, int strategy, uint8_t* exp) {
  int count = 0;
  if (!layout.coupling) exp[layout.start] = static_cast<uint8_t>(values[count++]);
  int size = GroupSize(strategy);
  int groups = ExponentGroups(layout, strategy) * 3;
  int bin = FirstGroupBin(layout);
  for (int g = 0; g < groups; ++g, ++count)
    for (int i = 0; i < size && bin < 256; ++i) exp[bin++] = static_cast<uint8_t>(values[count]);
}

}  // namespace

int ExponentOf(float x) {
  if (x == 0) return kMaxExponent;
  int e;
  std::frexp(x, &e);  // |x| = f 2^e with 0.5 <= f < 1
  // 0.3 is 0.6 times 2^-1 and gets 1; magnitudes of 1 and more are held at 0.
  return std::clamp(-e, 0, kMaxExponent);
}

void ExtractExponents(const float* coef, int start, int end, uint8_t* exp) {
  for (int bin = start; bin < end; ++bin) exp[bin] = static_cast<uint8_t>(ExponentOf(coef[bin]));
}

void ChooseStrategies(const uint8_t (*rawExp)[256], int start, int end, bool coarser,
                      uint8_t* strategy) {
  bool fresh[kBlocks];
  fresh[0] = true;
  for (int block = kBlocks - 1; block >= 1; --block)
    fresh[block] = DiffersEnough(rawExp[block], rawExp[block - 1], start, end);
  for (int block = 0; block < kBlocks; ++block) {
    if (!fresh[block]) {
      strategy[block] = kReuse;
      continue;
    }
    int reusers = 0;
    while (block + reusers + 1 < kBlocks && !fresh[block + reusers + 1]) ++reusers;
    // The more blocks share a set, the finer it may be, as its cost is spread: no reuser gives
    // D45, one or two D25, three or more D15.
    int choice = reusers == 0 ? kD45 : reusers <= 2 ? kD25 : kD15;
    if (coarser) choice = std::min(choice + 1, static_cast<int>(kD45));
    strategy[block] = static_cast<uint8_t>(choice);
  }
}

int ExponentGroups(const ExponentLayout& layout, int strategy) {
  if (layout.coupling) return (layout.end - layout.start) / (3 * GroupSize(strategy));
  int bins = layout.end - layout.start - 1;
  switch (strategy) {
    case kD15:
      return bins / 3;
    case kD25:
      // Rounds up so that the tail is covered: 135 bins need 23 groups of six, the last half full.
      return (bins + 3) / 6;
    default:
      return (bins + 9) / 12;
  }
}

void CodeExponents(const uint8_t (*rawExp)[256], const ExponentLayout& layout,
                   const uint8_t* strategy, uint8_t (*exp)[256]) {
  for (int block = 0; block < kBlocks; ++block) {
    if (strategy[block] == kReuse) continue;
    int last = block + 1;
    while (last < kBlocks && strategy[last] == kReuse) ++last;
    uint8_t merged[256];
    for (int bin = layout.start; bin < layout.end; ++bin) {
      uint8_t least = rawExp[block][bin];
      for (int b = block + 1; b < last; ++b) least = std::min(least, rawExp[b][bin]);
      merged[bin] = least;
    }
    int values[256];
    int count = GroupValues(merged, layout, strategy[block], values);
    LimitSteps(values, count);
    Expand(values, layout, strategy[block], exp[block]);
    for (int b = block + 1; b < last; ++b) std::copy(exp[block], exp[block] + 256, exp[b]);
  }
}

}  // namespace audio::ac3
