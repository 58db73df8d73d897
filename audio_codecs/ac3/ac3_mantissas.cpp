/*
 * Quantises a block's coefficients and emits them as mantissa codes. Collect first gathers the
 * codes of all channels in stream order, then Emit writes them. The two passes are needed because
 * a group is written at its first member's place, while its other members may come much later,
 * even from another channel.
 */
#include "audio_codecs/ac3/ac3_mantissas.h"

#include <algorithm>
#include <cmath>

namespace audio::ac3 {
namespace {

// Which of the three grouped quantisers a pointer uses, or -1.
int GroupOf(int bap) { return bap == 1 ? 0 : bap == 2 ? 1 : bap == 4 ? 2 : -1; }

constexpr int kGroupMembers[3] = {3, 3, 2};
constexpr int kGroupBits[3] = {5, 7, 7};
// A group is a number in this base: 27, 125 and 121 combinations fit in 5, 7 and 7 bits.
constexpr int kGroupBase[3] = {3, 5, 11};
// The zeros at 1, 2 and 4 are the grouped pointers, which Emit never looks up here; pointer 0
// sends nothing.
constexpr int kPlainBits[16] = {0, 0, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

struct PowersOfTwo {
  float value[25];
  PowersOfTwo() {
    for (int e = 0; e < 25; ++e) value[e] = std::ldexp(1.0f, e);
  }
};

// Maps m to 0..levels - 1, with zero in the middle: for 3 levels, -32767 gives 0, 0 gives 1 and
// 32767 gives 2.
int Symmetric(int m, int levels) { return ((m + 32768) & 65535) * levels >> 16; }

// Two's complement code of `bits` bits nearest to m: decoders rebuild these
// codes without a half-step offset, so truncating would bias every value.
int Rounded(int m, int bits) {
  const int shift = 16 - bits;
  const int code = (m + (1 << shift >> 1)) >> shift;
  // Rounding can overshoot at the top only: with 5 bits, 32767 rounds to 16 and is held at 15.
  return std::min(code, (1 << (bits - 1)) - 1);
}

}  // namespace

// Scaling by 2^exp removes the leading zeros: 0.1 with exponent 3 becomes 0.8, so m is 26214, and
// bap 6 gives 13. The exponent must be 0..24 and bap must not be 0, which Collect skips.
int QuantiseMantissa(float coef, int exp, int bap) {
  static const PowersOfTwo powers;
  // A coefficient at or beyond full scale keeps the largest code.
  float scaled = std::clamp(32767.0f * powers.value[exp] * coef, -32767.0f, 32767.0f);
  int m = static_cast<int>(std::lround(scaled));
  switch (bap) {
    case 1:
      return Symmetric(m, 3);
    case 2:
      return Symmetric(m, 5);
    case 3:
      return Symmetric(m, 7);
    case 4:
      return Symmetric(m, 11);
    case 5:
      return Symmetric(m, 15);
    case 14:
      return Rounded(m, 14);
    case 15:
      return m;
    default:
      return Rounded(m, bap - 1);  // 6..13: (bap - 1)-bit two's complement
  }
}

void MantissaWriter::Collect(const FrameData& data, int slot, int block, int start, int end) {
  const float* coef = data.coef[slot][block];
  const uint8_t* exp = data.exp[slot][block];
  const uint8_t* bap = data.bap[slot][block];
  for (int bin = start; bin < end; ++bin) {
    if (bap[bin] == 0) continue;
    int code = QuantiseMantissa(coef[bin], exp[bin], bap[bin]);
    entries_[count_++] = {static_cast<int16_t>(code), bap[bin]};
    int group = GroupOf(bap[bin]);
    if (group >= 0) grouped_[group][groupedCount_[group]++] = static_cast<int16_t>(code);
  }
}

void MantissaWriter::Emit(BitWriter& writer) {
  int seen[3] = {};
  for (int i = 0; i < count_; ++i) {
    const Entry& e = entries_[i];
    int group = GroupOf(e.bap);
    if (group < 0) {
      writer.Put(static_cast<uint32_t>(e.code), kPlainBits[e.bap]);
      continue;
    }
    int index = seen[group]++;
    int members = kGroupMembers[group];
    if (index % members != 0) continue;  // written with its group's first member
    int value = 0;
    for (int k = 0; k < members; ++k) {
      // Groups run across channels but end with the block, so an incomplete last group is padded
      // with zeros. As an example, the 3-level codes 2, 0, 1 pack to 19.
      int member = index + k < groupedCount_[group] ? grouped_[group][index + k] : 0;
      value = value * kGroupBase[group] + member;
    }
    writer.Put(static_cast<uint32_t>(value), kGroupBits[group]);
  }
}

void MantissaWriter::WriteBlock(const Frame& frame, const FrameData& data, int block,
                                BitWriter& writer) {
  count_ = 0;
  std::fill(std::begin(groupedCount_), std::end(groupedCount_), 0);
  bool couplingDone = false;
  for (int ch = 0; ch < frame.nfchans; ++ch) {
    Collect(data, ch, block, 0, frame.endBin[ch]);
    // The coupling channel's mantissas go out once, directly after those of the first coupled
    // channel.
    if (frame.cplinu && frame.chincpl[ch] && !couplingDone) {
      Collect(data, kCouplingChannel, block, frame.startBin[kCouplingChannel],
              frame.endBin[kCouplingChannel]);
      couplingDone = true;
    }
  }
  if (frame.info.lfeon == 1) Collect(data, kLfeChannel, block, 0, kLfeEnd);
  Emit(writer);
}

}  // namespace audio::ac3
