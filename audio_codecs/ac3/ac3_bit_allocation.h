// The AC-3 parametric bit allocation, computed exactly as a decoder does so
// that both sides agree on every mantissa's size.
#pragma once

#include <cstdint>

namespace audio::ac3 {

struct MaskParameters {
  int fscod;
  int sdcycod, fdcycod, sgaincod, dbpbcod;
  int fgaincod;
  int cplfleak, cplsleak;  // used when start is not bin 0 (the coupling channel)
};

// Power spectral density of each bin and its sums over the allocation bands.
void ComputePsd(const uint8_t* exp, int start, int end, int16_t* psd, int16_t* bandPsd);

// Excitation and masking curve, per band, from the band sums.
void ComputeMask(const int16_t* bandPsd, int start, int end, const MaskParameters& p,
                 int16_t* mask);

// Bit-allocation pointers for an SNR offset (4 v - 960) and floor code.
void ComputeBap(const int16_t* psd, const int16_t* mask, int start, int end, int snroffset,
                int floorcod, uint8_t* bap);

// Mantissa bits of one block, with the grouped quantisers counted per group.
class MantissaBitCount {
 public:
  void Add(const uint8_t* bap, int start, int end);
  int Total() const;

 private:
  int threeLevel_ = 0, fiveLevel_ = 0, elevenLevel_ = 0, bits_ = 0;
};

}  // namespace audio::ac3
