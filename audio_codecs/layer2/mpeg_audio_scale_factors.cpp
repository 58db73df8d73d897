// Scale factors, their Layer II selection information, normalisation and quantisation.
#include <algorithm>
#include <cmath>

#include "audio_codecs/layer2/mpeg_audio_encoder.h"
#include "audio_codecs/layer2/mpeg_audio_tables.h"

namespace audio {
namespace {

// Sorts the difference of two neighbouring indices into five classes. A negative difference means
// the later part is quieter, since indices grow as the level falls.
int DifferenceClass(int d) {
  if (d <= -3) return 0;
  if (d < 0) return 1;
  if (d == 0) return 2;
  if (d <= 2) return 3;
  return 4;
}

// Which of the three scale factors are sent, by the classes of their two differences.
constexpr char kPattern[5][5] = {
    {'A', 'C', 'C', 'D', 'A'}, {'B', 'E', 'E', 'H', 'B'}, {'E', 'E', 'E', 'G', 'B'},
    {'F', 'F', 'F', 'G', 'A'}, {'A', 'C', 'C', 'D', 'A'},
};

}  // namespace

// Takes the peak of each 12 samples and turns it into an index, three steps per halving. Cutting
// the fraction off picks the next larger scale: a peak of 0.9 gives 3.46, so index 3, which stands
// for 1.0. Very small peaks go straight to 62, which also keeps zero away from the logarithm.
void MpegAudioEncoder::ComputeScaleFactors() {
  const int parts = out_.layer == 1 ? 1 : 3;
  for (int ch = 0; ch < out_.channels; ++ch) {
    for (int sb = 0; sb < sblimit_; ++sb) {
      for (int j = 0; j < parts; ++j) {
        const float* s = &subband_[ch][sb][12 * j];
        float m = 0.0f;
        for (int i = 0; i < 12; ++i) m = std::max(m, std::fabs(s[i]));
        // Index 0 (2.0) is the largest; louder parts are clipped by the quantiser.
        scf_[ch][sb][j] = m <= 1.20155435e-6f
                              ? 62
                              : static_cast<int16_t>(std::max(
                                    0.0, 3.0 - 9.9657842 * std::log10(static_cast<double>(m))));
      }
    }
  }
}

// Overwrites scf_ with the values a decoder will end up with, so it must run before
// NormaliseSamples. Each merge keeps the smallest index involved, the largest scale, so no part
// outgrows its factor. For example, 10, 12, 12 has classes 1 and 2, pattern E, and becomes 10, 10,
// 10 with only one factor sent.
void MpegAudioEncoder::SelectScaleFactorInfo() {
  for (int ch = 0; ch < out_.channels; ++ch) {
    for (int sb = 0; sb < sblimit_; ++sb) {
      int16_t* s = scf_[ch][sb];
      switch (kPattern[DifferenceClass(s[0] - s[1])][DifferenceClass(s[1] - s[2])]) {
        case 'A':
          scfsi_[ch][sb] = 0;
          break;
        case 'B':
          scfsi_[ch][sb] = 1, s[1] = s[0];
          break;
        case 'C':
          scfsi_[ch][sb] = 3, s[2] = s[1];
          break;
        case 'D':
          scfsi_[ch][sb] = 3, s[1] = s[2];
          break;
        case 'E':
          scfsi_[ch][sb] = 2, s[1] = s[2] = s[0];
          break;
        case 'F':
          scfsi_[ch][sb] = 2, s[0] = s[2] = s[1];
          break;
        case 'G':
          scfsi_[ch][sb] = 2, s[0] = s[1] = s[2];
          break;
        default:
          scfsi_[ch][sb] = 2, s[0] = s[1] = s[2] = std::min({s[0], s[1], s[2]});
          break;
      }
    }
  }
}

void MpegAudioEncoder::NormaliseSamples() {
  const int parts = out_.layer == 1 ? 1 : 3;
  for (int ch = 0; ch < out_.channels; ++ch)
    for (int sb = 0; sb < sblimit_; ++sb)
      for (int j = 0; j < parts; ++j) {
        const float r = reciprocalScale_[scf_[ch][sb][j]];
        for (int i = 12 * j; i < 12 * j + 12; ++i) subband_[ch][sb][i] *= r;
      }
}

// Maps -1..1 onto the codes 0 to steps - 1. With 3 levels f is 1.5, so -1 gives 0, 0 gives 1 and 1
// gives 3, which is held at 2.
void MpegAudioEncoder::Quantise() {
  const int count = out_.layer == 1 ? 12 : 36;
  for (int ch = 0; ch < out_.channels; ++ch) {
    for (int sb = 0; sb < sblimit_; ++sb) {
      const int a = alloc_[ch][sb];
      // Nothing is sent for this subband; its old codes stay in place and the packing skips them.
      if (a == 0) continue;
      const uint32_t steps = out_.layer == 1 ? (2u << a) - 1 : kClassLevels[a];
      const float f = static_cast<float>(steps * 0.5);
      uint32_t q[36];
      // A sample of exactly full scale would land one above the top level.
      for (int i = 0; i < count; ++i)
        q[i] = std::min(static_cast<uint32_t>((subband_[ch][sb][i] + 1.0f) * f), steps - 1);
      uint16_t* codes = codes_[ch][sb];
      if (out_.layer == 2 && kClassGrouped[a]) {
        for (int i = 0; i < 36; i += 3)
          codes[i] = static_cast<uint16_t>((q[i + 2] * steps + q[i + 1]) * steps + q[i]);
      } else {
        for (int i = 0; i < count; ++i) codes[i] = static_cast<uint16_t>(q[i]);
      }
    }
  }
}

}  // namespace audio
