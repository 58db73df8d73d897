/*
 * Estimates, per channel and subband, the level in dB below which noise is masked. Init must come
 * first: it builds the frequency, spreading and window tables for one rate and clears the sample
 * history. Run then takes a power spectrum per channel, reshapes it for joint stereo, picks out
 * tonal and noise maskers, lowers them by their masking index and spreads them into thresholds.
 * Spectra use FFT lines, while maskers and thresholds use a coarser index, with map_ leading from
 * one to the other. The history carries over between calls, so frames must arrive in order.
 */
#include "audio_codecs/layer2/psycho_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {
namespace {

struct TonalRegion {
  int first, last, halfWidth;
};

// Search regions for tonal components by rate code; a wider neighbourhood at high lines.
int TonalRegions(int rateCode, const TonalRegion*& regions) {
  static constexpr TonalRegion k48[] = {{3, 62, 1}, {63, 126, 2}, {127, 254, 5}, {255, 432, 11}};
  static constexpr TonalRegion k44[] = {{3, 67, 1}, {68, 137, 2}, {138, 276, 5}, {277, 480, 12}};
  static constexpr TonalRegion k32[] = {{3, 93, 1}, {94, 189, 3}, {190, 381, 7}, {382, 480, 16}};
  static constexpr TonalRegion k24[] = {{3, 124, 2}, {125, 252, 4}, {253, 480, 10}};
  static constexpr TonalRegion k22[] = {{3, 135, 2}, {136, 274, 4}, {275, 480, 11}};
  static constexpr TonalRegion k16[] = {{3, 186, 3}, {187, 378, 6}, {379, 480, 15}};
  switch (rateCode) {
    case 48:
      regions = k48;
      return 4;
    case 44:
      regions = k44;
      return 4;
    case 32:
      regions = k32;
      return 4;
    case 24:
      regions = k24;
      return 3;
    case 22:
      regions = k22;
      return 3;
    default:
      regions = k16;
      return 3;
  }
}

// Threshold indices at which the 32 subbands start.
constexpr int kSubbandBoundaries[] = {1,   16,  32,  48,  56,  64,  72,  76,  80,  84,  88,
                                      92,  96,  98,  100, 102, 104, 106, 108, 110, 112, 114,
                                      116, 118, 120, 122, 124, 126, 128, 130, 132};

double Bark(double kHz) {
  return 13.0 * std::atan(0.76 * kHz) +
         3.5 * std::atan((kHz * 0.13333333333333333) * (kHz * 0.13333333333333333));
}

// Gives the threshold in quiet in rounded quarter dB, never below 0. The cap of 68 dB limits the
// result to 4 * 74 = 296, within levelAmplitude_.
int QuietThreshold(double kHz) {
  double a = 3.64 * std::pow(kHz, -0.8) - 6.5 * std::exp(-0.6 * (kHz - 3.3) * (kHz - 3.3)) +
             0.001 * std::pow(kHz, 4.0);
  a = std::min(a, 68.0);
  const double quarters = 4.0 * (a + 114.0 - 96.0 - 12.0);
  return quarters >= 0.0 ? static_cast<int>(quarters + 0.5) : 0;
}

}  // namespace

void MpegAudioPsychoModel::Init(int rateCode, int samplesPerFrame) {
  rateCode_ = rateCode;
  samplesPerFrame_ = samplesPerFrame;
  // Width of one FFT line in kHz, as the rate code is in kHz and the transform has 1024 points.
  const double binWidth = rateCode / 1024.0;
  indexCount_ = rateCode == 48 ? 126 : 132;
  const int n = indexCount_;

  line_[0] = 0;
  line_[1] = 1;
  for (int i = 2; i <= n; ++i)
    line_[i] = static_cast<int16_t>(line_[i - 1] + (i <= 48 ? 1 : i <= 72 ? 2 : i <= 96 ? 4 : 8));
  bark256_[0] = 0;
  ath_[0] = 0;
  for (int i = 1; i <= n; ++i) {
    bark256_[i] = static_cast<int16_t>(256.0 * Bark(line_[i] * binWidth) + 0.5);
    ath_[i] = static_cast<int16_t>(QuietThreshold(line_[i] * binWidth));
  }

  // Each line goes to the nearer threshold index; critical bands start where the Bark
  // scale passes the next whole number.
  map_[0] = 1;
  int bands = 0;
  for (int i = 1; i <= n; ++i) {
    const int previous = i == 1 ? 1 : line_[i - 1];
    for (int k = previous; k <= line_[i]; ++k) {
      map_[k] = static_cast<int16_t>(k - previous <= line_[i] - k ? i - 1 : i);
      if (bands <= Bark(k * binWidth)) bandStart_[bands++] = static_cast<int16_t>(k);
    }
  }
  bandCount_ = bands;
  // Closes the last band, as FindNoiseMaskers reads up to the start of the next one.
  bandStart_[bands] = line_[n];
  bandStart_[bands + 1] = line_[n];
  for (int b = 0; b < bands; ++b) {
    const double geometric = std::sqrt(static_cast<double>(bandStart_[b + 1] - 1) * bandStart_[b]);
    centre_[b] = map_[static_cast<int>(geometric + 0.5)];
  }

  // Levels are quarter dB, so 80 steps are a factor of 10 in amplitude. Level 0 is set to 0
  // instead of 1 so that it adds nothing.
  levelAmplitude_[0] = 0.0f;
  for (int q = 1; q <= kMaxLevel; ++q)
    levelAmplitude_[q] = static_cast<float>(std::pow(10.0, q / 80.0));
  // Decay between neighbouring indices: 27 dB per Bark towards lower frequencies here, and 10 dB
  // per Bark towards higher ones in upward_.
  for (int i = 1; i < n; ++i)
    downward_[i] =
        static_cast<float>(std::pow(10.0, -0.0052734375 * (bark256_[i + 1] - bark256_[i])));
  for (int i = 1; i <= n; ++i)
    upward_[i] = static_cast<float>(std::pow(10.0, -0.001953125 * (bark256_[i] - bark256_[i - 1])));

  windowLength_ = samplesPerFrame == 384 ? 384 : 1024;
  // The root of 8/3 makes up for the power a Hann window removes, and dividing by the length keeps
  // levels comparable between the two window sizes.
  const float scale =
      static_cast<float>(std::sqrt(2.0) * std::sqrt(8.0 / 3.0) * 0.5 / windowLength_);
  for (int j = 0; j < windowLength_; ++j)
    window_[j] = static_cast<float>((1.0 - std::cos(2.0 * M_PI * j / (windowLength_ - 1))) * scale);
  std::memset(history_, 0, sizeof history_);
}

float MpegAudioPsychoModel::Amplitude(int level) const {
  return levelAmplitude_[std::clamp(level, 0, static_cast<int>(kMaxLevel))];
}

// Puts the last 161 samples of the previous frame ahead of the new ones. A 384-sample frame adds
// 223 and fills the rest with zeros; an 1152-sample frame adds 863 to reach 1024.
void MpegAudioPsychoModel::PowerSpectrum(int channel, const float* pcm, float* power) {
  float x[1024];
  float* history = history_[channel];
  std::copy(history, history + kHistory, x);
  const int fresh = samplesPerFrame_ - kHistory;
  const int taken = std::min(fresh, 1024 - kHistory);
  std::copy(pcm, pcm + taken, x + kHistory);
  std::fill(x + kHistory + taken, x + 1024, 0.0f);
  // Must follow the copy into x, which still needs the old history.
  std::copy(pcm + samplesPerFrame_ - kHistory, pcm + samplesPerFrame_, history);
  for (int j = 0; j < windowLength_; ++j) x[j] *= window_[j];
  std::fill(x + windowLength_, x + 1024, 0.0f);
  fft_.Power(x, power);
}

// Gives both channels the spectrum a listener gets from the shared signal at each channel's level.
// Eight table steps per dB make the amplitude table yield a power ratio: -3 dB is 24 steps down,
// about 0.5. Starting from 227 leaves room for negative levels.
void MpegAudioPsychoModel::JointStereoSpectrum(float power[2][513], int bound, int sblimit,
                                               const float intensity[2][32]) const {
  for (int sb = bound; sb < sblimit; ++sb) {
    float gain[2];
    for (int ch = 0; ch < 2; ++ch)
      gain[ch] =
          0.5f * Amplitude(227 + static_cast<int>(8.0f * intensity[ch][sb])) / levelAmplitude_[227];
    for (int k = 16 * sb; k < 16 * sb + 16; ++k) {
      const float sum = power[0][k] + power[1][k];
      power[0][k] = sum * gain[0];
      power[1][k] = sum * gain[1];
    }
  }
}

// Finds local peaks 7 dB above their neighbourhood, clears their lines from the
// spectrum and returns the maskers left after thinning those closer than half a Bark.
int MpegAudioPsychoModel::FindTonalMaskers(float* power, Masker* out) const {
  // Lines outside the spectrum count as silent.
  constexpr int kMargin = 20;
  float padded[513 + 2 * kMargin] = {};
  float* copy = padded + kMargin;
  std::copy(power, power + 513, copy);
  const TonalRegion* regions = nullptr;
  const int regionCount = TonalRegions(rateCode_, regions);
  int count = 0;
  for (int r = 0; r < regionCount; ++r) {
    const int d = regions[r].halfWidth;
    for (int k = regions[r].first; k <= regions[r].last; ++k) {
      const float p = copy[k];
      if (!(p > copy[k - 1] && p > copy[k + 1])) continue;
      bool tonal = true;
      // The direct neighbours only have to be lower; the 7 dB rule starts two lines away. A half
      // width of 2 tests distances 2 and 3.
      for (int j = 2; j <= d + 1 && tonal; ++j)
        tonal = 0.19952624f * p > copy[k - j] && 0.19952624f * p > copy[k + j];
      if (!tonal) continue;
      const double db =
          10.0 * std::log10(static_cast<double>(copy[k - 1] + p + copy[k + 1])) + 114.0;
      const int level = static_cast<int>(4.0 * std::max(0.0, db));
      // Cleared even if the peak turns out to lie below the threshold in quiet, so its energy is
      // not counted again as noise.
      std::fill(power + std::max(0, k - d - 1), power + std::min(513, k + d + 2), 0.0f);
      if (level > ath_[map_[k]])
        out[count++] = {map_[k], static_cast<int16_t>(std::min(level, 32767))};
    }
  }
  // Bark values are in 1/256, so 128 is half a Bark. On equal levels the lower-frequency masker
  // stays.
  for (int p = 0; p < count - 1;) {
    if (bark256_[out[p + 1].index] - bark256_[out[p].index] <= 128) {
      if (out[p].level < out[p + 1].level) out[p].level = 0;
      else out[p + 1].level = 0;
      p += 2;
    } else {
      p += 1;
    }
  }
  // remove_if keeps the order, and MaskingThreshold depends on ascending indices.
  const Masker* end =
      std::remove_if(out, out + count, [](const Masker& m) { return m.level <= 0; });
  return static_cast<int>(end - out);
}

// Makes at most one masker per critical band from the energy the tonal search left behind, so it
// has to run after FindTonalMaskers on the same spectrum. Empty bands are skipped because log10(0)
// has no usable value.
int MpegAudioPsychoModel::FindNoiseMaskers(const float* power, Masker* out) const {
  int count = 0;
  for (int b = 0; b < bandCount_; ++b) {
    double sum = 0.0;
    for (int k = bandStart_[b]; k < bandStart_[b + 1]; ++k) sum += power[k];
    if (sum == 0.0) continue;
    const int level = static_cast<int>(4.0 * (10.0 * std::log10(sum) + 114.0));
    if (level > ath_[centre_[b]])
      out[count++] = {centre_[b], static_cast<int16_t>(std::min(level, 32767))};
  }
  return count;
}

// Spreads the maskers over the threshold indices, adds the threshold in quiet and
// takes the lowest level within every subband.
void MpegAudioPsychoModel::MaskingThreshold(const Masker* tonal, int tonalCount,
                                            const Masker* noise, int noiseCount,
                                            float masking[32]) const {
  const int n = indexCount_;
  float up[kMaxIndex + 1];
  float down[kMaxIndex + 2];
  up[0] = 0.0f;
  // A running sum decays from index to index and picks up maskers on the way, which avoids
  // spreading each one separately. Both lists must be sorted by index, or the walk would stop at
  // the first one out of order.
  for (int i = 1, t = 0, s = 0; i <= n; ++i) {
    up[i] = upward_[i] * up[i - 1];
    for (; t < tonalCount && tonal[t].index == i; ++t) up[i] += Amplitude(tonal[t].level);
    for (; s < noiseCount && noise[s].index == i; ++s) up[i] += Amplitude(noise[s].level);
  }
  down[n] = 0.0f;
  // The same walk downwards. A masker enters one index below its own, as up already counts it at
  // its own place.
  for (int i = n - 1, t = tonalCount - 1, s = noiseCount - 1; i >= 1; --i) {
    down[i] = downward_[i] * down[i + 1];
    for (; t >= 0 && tonal[t].index == i + 1; --t)
      down[i] += downward_[i] * Amplitude(tonal[t].level);
    for (; s >= 0 && noise[s].index == i + 1; --s)
      down[i] += downward_[i] * Amplitude(noise[s].level);
  }
  int global[kMaxIndex + 1];
  for (int i = 1; i <= n; ++i) {
    const float spread = up[i] + (i < n ? down[i] : 0.0f);
    const float quiet = levelAmplitude_[ath_[i]];
    // Adds powers, the spread amplitude being halved first. 40 * log10 then gives quarter dB: a v
    // of 100 becomes 80, or 20 dB.
    const float v = quiet * quiet + 0.25f * spread * spread;
    global[i] = v > 1.0f ? static_cast<int>(40.0 * std::log10(static_cast<double>(v))) : 0;
  }
  int s = 0;
  // Stops where the indices end: 27 subbands get a threshold at 48 kHz and 30 at the other rates.
  // The closing index is included, so neighbouring subbands share one.
  for (; s < 32 && kSubbandBoundaries[s] < n; ++s) {
    int lowest = kMaxLevel;
    for (int i = kSubbandBoundaries[s]; i <= kSubbandBoundaries[s + 1]; ++i)
      lowest = std::min(lowest, global[i]);
    masking[s] = 0.25f * lowest;
  }
  // Subbands beyond the last index get a level so high that it counts as masking everything in
  // them.
  for (; s < 32; ++s) masking[s] = 1000.0f;
}

void MpegAudioPsychoModel::Run(const float pcm[2][1152], int channels, int bound, int sblimit,
                               const float intensity[2][32], float masking[2][32]) {
  float power[2][513];
  // Both spectra must be complete before the joint stereo step, which adds them line by line.
  for (int ch = 0; ch < channels; ++ch) PowerSpectrum(ch, pcm[ch], power[ch]);
  if (channels == 2 && bound < sblimit) JointStereoSpectrum(power, bound, sblimit, intensity);
  for (int ch = 0; ch < channels; ++ch) {
    Masker tonal[kMaxLine];
    Masker noise[kMaxIndex];
    int tonalCount = FindTonalMaskers(power[ch], tonal);
    int noiseCount = FindNoiseMaskers(power[ch], noise);
    // Lowers each masker by an offset plus a share that grows with its Bark value, then drops
    // those at 0 or below. A tonal level of 200 at 10 Bark loses 11 and 24 and becomes 165.
    auto applyIndex = [this](Masker* list, int count, float perBark, int offset) {
      for (int m = 0; m < count; ++m)
        list[m].level = static_cast<int16_t>(
            list[m].level - static_cast<int>(bark256_[list[m].index] * perBark) - offset);
      return static_cast<int>(
          std::remove_if(list, list + count, [](const Masker& m) { return m.level <= 0; }) - list);
    };
    tonalCount = applyIndex(tonal, tonalCount, 0.004296875f, 24);
    noiseCount = applyIndex(noise, noiseCount, 0.002734375f, 8);
    MaskingThreshold(tonal, tonalCount, noise, noiseCount, masking[ch]);
  }
}

}  // namespace audio
