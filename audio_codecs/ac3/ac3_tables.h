// Constant tables of the AC-3 bit stream and of its parametric bit allocation,
// and the encoder's bandwidth and coupling choices per mode and bit rate.
#pragma once

#include <array>
#include <cstdint>

namespace audio::ac3 {

constexpr int kBlocks = 6;
constexpr int kBlockSamples = 256;
constexpr int kFrameSamples = kBlocks * kBlockSamples;
constexpr int kBands = 50;
constexpr int kMaxFullChannels = 5;
constexpr int kLfeChannel = 5;
constexpr int kCouplingChannel = 6;
constexpr int kChannelSlots = 7;
constexpr int kLfeEnd = 7;
constexpr int kBitRateCount = 19;

extern const int kBitRatesKbps[kBitRateCount];
extern const int kSampleRates[3];
extern const int kFullChannels[8];

// Frame length in 16-bit words for a frame size code 0..37 and fscod 0..2.
int FrameWords(int fscod, int frmsizecod);

extern const uint8_t kBandStart[kBands + 1];
extern const std::array<uint8_t, 256> kBinToBand;
extern const uint8_t kLogAdd[256];
extern const uint16_t kHearingThreshold[3][kBands];
extern const uint8_t kBitAllocationPointer[64];
extern const int kSlowDecay[4];
extern const int kFastDecay[4];
extern const int kSlowGain[4];
extern const int kDbPerBit[4];
extern const int kFloor[8];
extern const int kFastGain[8];

// How the encoder spends a bit rate: coupling from sub-band `begin` (or none,
// -1) and the end value E (content ends at bin 12 E + 49); E is 0 when the
// bit rate is too low for the mode.
struct BandwidthChoice {
  int couplingBegin;
  int end;
};
BandwidthChoice ChooseBandwidth(int fscod, int acmod, int bitRateIndex);

// Coupling band structure bits for sub-bands 1..count (count = E - begin, 1..9).
const uint8_t* CouplingBandStructure(int count);

}  // namespace audio::ac3
