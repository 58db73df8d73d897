// Joint stereo: above the bound both channels share one signal and differ only in level.
#include <algorithm>
#include <cmath>

#include "audio_codecs/layer2/mpeg_audio_encoder.h"

namespace audio {

// Sums each shared subband's left energy, right energy and cross product over the frame, then
// derives levels in dB. It needs the two channels still separate, so it has to run before
// CombineJointStereo overwrites them.
void MpegAudioEncoder::ComputeIntensityLevels() {
  const int bound = out_.bound;
  if (out_.channels != 2 || bound >= sblimit_) return;
  const int n = out_.layer == 1 ? 12 : 36;
  double el[32], er[32], c[32];
  double totalL = 0.0, totalR = 0.0, totalC = 0.0;
  for (int sb = bound; sb < sblimit_; ++sb) {
    el[sb] = er[sb] = c[sb] = 0.0;
    for (int i = 0; i < n; ++i) {
      const double l = subband_[0][sb][i], r = subband_[1][sb][i];
      el[sb] += l * l;
      er[sb] += r * r;
      c[sb] += l * r;
    }
    totalL += el[sb];
    totalR += er[sb];
    totalC += c[sb];
  }
  // Channels in opposite phase would cancel in the sum: turn the weaker one over.
  if (totalC < 0.0 && 0.85 * totalL * totalR < totalC * totalC) {
    const int flipped = totalR <= totalL ? 1 : 0;
    for (int sb = bound; sb < sblimit_; ++sb)
      for (int i = 0; i < n; ++i) subband_[flipped][sb][i] = -subband_[flipped][sb][i];
  }
  for (int sb = bound; sb < sblimit_; ++sb) {
    double e = el[sb] + er[sb];
    const double e2 = e + 2.0 * c[sb];
    // el + er + 2c is the energy of left plus right. It becomes the reference only if it is at
    // least about 0.317 of either channel's energy, which keeps levels below 8 dB.
    if (0.31746031746031744 * er[sb] <= e2 && 0.31746031746031744 * el[sb] <= e2) e = e2;
    if (e == 0.0) {
      intensity_[0][sb] = intensity_[1][sb] = 0.0f;
      continue;
    }
    // CombineJointStereo's factor halves the sum's energy, hence the 2. Equal channels with el =
    // er = c give 2 / 4 = 0.5, about -3 dB. The 0.01 floor keeps the logarithm finite and stops at
    // -20 dB.
    const double rl = std::max(2.0 * el[sb] / e, 0.01);
    const double rr = std::max(2.0 * er[sb] / e, 0.01);
    intensity_[0][sb] = static_cast<float>(10.0 * std::log10(rl));
    intensity_[1][sb] = static_cast<float>(10.0 * std::log10(rr));
  }
}

void MpegAudioEncoder::CombineJointStereo() {
  if (out_.channels != 2) return;
  const int n = out_.layer == 1 ? 12 : 36;
  for (int sb = out_.bound; sb < sblimit_; ++sb)
    for (int i = 0; i < n; ++i) {
      const float sum = (subband_[0][sb][i] + subband_[1][sb][i]) * 0.70710677f;
      subband_[0][sb][i] = subband_[1][sb][i] = sum;
    }
}

// One scale factor index is about 2 dB and a higher index is quieter, so each dB takes off half an
// index: 20 at -3 dB becomes 21.5, cut to 21.
void MpegAudioEncoder::AdjustJointStereoScaleFactors() {
  if (out_.channels != 2) return;
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = out_.bound; sb < sblimit_; ++sb)
      for (int j = 0; j < 3; ++j)
        scf_[ch][sb][j] = static_cast<int16_t>(
            std::clamp(static_cast<int>(scf_[ch][sb][j] - 0.5f * intensity_[ch][sb]), 0, 62));
}

}  // namespace audio
