/*
 * Works out each mantissa's size from the exponents and a few parameters. Exponents become levels
 * per bin and per band, the band levels become a masking curve, and the height of each bin above
 * that curve picks its pointer, whose cost MantissaBitCount sums. The steps pass their results
 * through the caller's arrays, so they must all be given the same non-empty range of bins.
 */
#include "audio_codecs/ac3/ac3_bit_allocation.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "audio_codecs/ac3/ac3_tables.h"

namespace audio::ac3 {
namespace {

// Adds two levels held as logarithms: the larger one plus a correction looked up by half their
// distance. Levels 3000 and 2900 give 3000 + kLogAdd[50]; distances of 510 and more share entry
// 255.
int LogAdd(int a, int b) {
  int difference = a - b;
  int address = std::min(std::abs(difference) >> 1, 255);
  return (difference >= 0 ? a : b) + kLogAdd[address];
}

// b1 is the next band's level. A rise of exactly 256, two exponent steps, sets the compensation; a
// fall lets it decay by 64, and from band 20 on it decays by 128 whatever the levels do.
int LowComp(int a, int b0, int b1, int bin) {
  if (bin < 7) {
    if (b0 + 256 == b1) return 384;
    if (b0 > b1) return std::max(0, a - 64);
  } else if (bin < 20) {
    if (b0 + 256 == b1) return 320;
    if (b0 > b1) return std::max(0, a - 64);
  } else {
    return std::max(0, a - 128);
  }
  return a;
}

// Mantissa bits of bit-allocation pointers 3 and above (1, 2, 4 are grouped).
constexpr int kMantissaBits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

}  // namespace

void ComputePsd(const uint8_t* exp, int start, int end, int16_t* psd, int16_t* bandPsd) {
  // Exponents 0 to 24 map to 3072 down to 0, 128 per step.
  for (int bin = start; bin < end; ++bin) psd[bin] = static_cast<int16_t>(3072 - (exp[bin] << 7));
  int bin = start;
  int band = kBinToBand[start];
  int last;
  do {
    last = std::min<int>(kBandStart[band + 1], end);
    int sum = psd[bin++];
    for (; bin < last; ++bin) sum = LogAdd(sum, psd[bin]);
    bandPsd[band++] = static_cast<int16_t>(sum);
  } while (end > last);
}

void ComputeMask(const int16_t* bandPsd, int start, int end, const MaskParameters& p,
                 int16_t* mask) {
  const int sdecay = kSlowDecay[p.sdcycod], fdecay = kFastDecay[p.fdcycod];
  const int sgain = kSlowGain[p.sgaincod], dbknee = kDbPerBit[p.dbpbcod];
  const int fgain = kFastGain[p.fgaincod];
  const int bandStart = kBinToBand[start];
  const int bandEnd = kBinToBand[end - 1] + 1;
  int excite[kBands];
  int begin, fastleak, slowleak;
  if (bandStart == 0) {
    int lowcomp = LowComp(0, bandPsd[0], bandPsd[1], 0);
    excite[0] = bandPsd[0] - fgain - lowcomp;
    lowcomp = LowComp(lowcomp, bandPsd[1], bandPsd[2], 1);
    excite[1] = bandPsd[1] - fgain - lowcomp;
    begin = 7;
    fastleak = slowleak = 0;
    for (int bin = 2; bin < 7; ++bin) {
      // With bandEnd 7 there is no band 7 to compare with, so the last band keeps the previous
      // lowcomp rather than reading past the sums.
      bool lookAhead = bandEnd != 7 || bin != 6;
      if (lookAhead) lowcomp = LowComp(lowcomp, bandPsd[bin], bandPsd[bin + 1], bin);
      fastleak = bandPsd[bin] - fgain;
      slowleak = bandPsd[bin] - sgain;
      excite[bin] = fastleak - lowcomp;
      if (lookAhead && bandPsd[bin] <= bandPsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    for (int bin = begin; bin < std::min(bandEnd, 22); ++bin) {
      if (bandEnd != 7 || bin != 6) lowcomp = LowComp(lowcomp, bandPsd[bin], bandPsd[bin + 1], bin);
      fastleak = std::max(fastleak - fdecay, bandPsd[bin] - fgain);
      slowleak = std::max(slowleak - sdecay, bandPsd[bin] - sgain);
      excite[bin] = std::max(fastleak - lowcomp, slowleak);
    }
    begin = 22;
  } else {
    begin = bandStart;
    fastleak = (p.cplfleak << 8) + 768;
    slowleak = (p.cplsleak << 8) + 768;
  }
  for (int bin = begin; bin < bandEnd; ++bin) {
    fastleak = std::max(fastleak - fdecay, bandPsd[bin] - fgain);
    slowleak = std::max(slowleak - sdecay, bandPsd[bin] - sgain);
    excite[bin] = std::max(fastleak, slowleak);
  }
  for (int bin = bandStart; bin < bandEnd; ++bin) {
    // A band 400 under the knee has its excitation raised by 100, a quarter of the gap.
    if (bandPsd[bin] < dbknee) excite[bin] += (dbknee - bandPsd[bin]) >> 2;
    mask[bin] = static_cast<int16_t>(std::max<int>(excite[bin], kHearingThreshold[p.fscod][bin]));
  }
}

void ComputeBap(const int16_t* psd, const int16_t* mask, int start, int end, int snroffset,
                int floorcod, uint8_t* bap) {
  const int floor = kFloor[floorcod];
  int bin = start;
  int band = kBinToBand[start];
  int last;
  do {
    last = std::min<int>(kBandStart[band + 1], end);
    int m = mask[band] - snroffset - floor;
    if (m < 0) m = 0;
    // Clearing the low five bits rounds the curve down to steps of 32, so 1000 becomes 992 before
    // the floor is added back. A decoder does the same, and any other rounding would make the two
    // disagree on mantissa sizes.
    m = (m & 0x1fe0) + floor;
    for (; bin < last; ++bin) {
      int address = std::clamp((psd[bin] - m) >> 5, 0, 63);
      bap[bin] = kBitAllocationPointer[address];
    }
    ++band;
  } while (end > last);
}

// Per pointer, one 64-bit word holding plain bits (bits 0..15) and the counts
// of 3-, 5- and 11-level mantissas (16 bits each above), so a block sums with
// one addition per bin.
constexpr std::array<uint64_t, 16> MakePackedCounts() {
  std::array<uint64_t, 16> table{};
  for (int bap = 0; bap < 16; ++bap) table[bap] = static_cast<uint64_t>(kMantissaBits[bap]);
  table[1] = 1ull << 16;
  table[2] = 1ull << 32;
  table[4] = 1ull << 48;
  return table;
}
constexpr std::array<uint64_t, 16> kPackedCounts = MakePackedCounts();

void MantissaBitCount::Add(const uint8_t* bap, int start, int end) {
  uint64_t packed = 0;
  // No field can carry into the next: 256 bins of at most 16 bits sum to 4096.
  for (int bin = start; bin < end; ++bin) packed += kPackedCounts[bap[bin]];
  bits_ += static_cast<int>(packed & 0xffff);
  threeLevel_ += static_cast<int>((packed >> 16) & 0xffff);
  fiveLevel_ += static_cast<int>((packed >> 32) & 0xffff);
  elevenLevel_ += static_cast<int>(packed >> 48);
}

int MantissaBitCount::Total() const {
  // Groups are rounded up: four three-level mantissas need two groups of 5 bits, so 10. The counts
  // run on over every channel added, since a group may span channels.
  return bits_ + (threeLevel_ + 2) / 3 * 5 + (fiveLevel_ + 2) / 3 * 7 + (elevenLevel_ + 1) / 2 * 7;
}

}  // namespace audio::ac3
