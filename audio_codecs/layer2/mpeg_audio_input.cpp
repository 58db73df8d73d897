// Front of the encoder: PCM to floats, rate reduction, channel layout, pre-filter and
// the split into subbands.
#include <algorithm>
#include <cmath>

#include "audio_codecs/layer2/mpeg_audio_encoder.h"

namespace audio {
namespace {

// Second-order filter section; Decimate subtracts the a1 and a2 terms.
struct Section {
  float b0, b1, b2, a1, a2;
};

// Tenth-order low-pass before dropping every second or third sample.
constexpr Section kHalfBand[5] = {
    {0.04499302f, 0.07839531f, 0.04499302f, -1.3713101f, 0.54158336f},
    {0.24009778f, 0.16364615f, 0.24009778f, -1.0283802f, 0.7029722f},
    {0.5350112f, 0.03229594f, 0.5350112f, -0.715203f, 0.852145f},
    {0.75769705f, -0.14728051f, 0.75769705f, -0.54671586f, 0.9374903f},
    {0.8651742f, -0.24505545f, 0.8651742f, -0.48293364f, 0.98307365f},
};
constexpr Section kThirdBand[5] = {
    {0.020797461f, 0.028464751f, 0.020797461f, -1.6144373f, 0.685283f},
    {0.16561681f, -0.04795738f, 0.16561681f, -1.4875499f, 0.7843606f},
    {0.45591375f, -0.40000695f, 0.45591375f, -1.3588179f, 0.886722f},
    {0.7051067f, -0.7556398f, 0.7051067f, -1.285257f, 0.95065266f},
    {0.8299228f, -0.9414541f, 0.8299228f, -1.2609075f, 0.9864914f},
};

// Low-pass sets for low bit rates at the low sampling frequencies: b0..bK, a1..aK.
struct PreFilterSet {
  int order;
  float b[8];
  float a[8];
};
constexpr PreFilterSet kSetA = {
    7,
    {0.1213f, 0.1773f, 0.0182f, -0.1157f, -0.0662f, 0.0155f, -0.0357f, -0.0386f},
    {1.0f, -1.7697f, 1.9552f, -1.6989f, 1.0232f, -0.5238f, 0.1359f, -0.0261f}};
constexpr PreFilterSet kSetB = {4,
                                {0.5803f, 0.5023f, -0.3967f, -0.3494f, -0.0319f},
                                {1.0f, -0.1159f, -0.2367f, -0.3104f, 0.0145f}};
constexpr PreFilterSet kSetC = {
    7,
    {0.1493f, 0.1217f, 0.0549f, -0.1224f, -0.094f, -0.0791f, 0.0042f, 0.02f},
    {1.0f, -1.8552f, 2.3237f, -2.4296f, 1.6834f, -0.9469f, 0.3577f, -0.0615f}};

const PreFilterSet& ChoosePreFilter(int rateCode, int kbps) {
  if (rateCode == 16) return kbps >= 20 ? kSetB : kSetC;
  return kbps < 20 ? kSetC : kSetA;
}

}  // namespace

int MpegAudioEncoder::ReadInput() {
  const int n = SamplesPerFrame();
  // The truncated codes still divide to the right ratio: 44 / 22 is 2 and 48 / 16 is 3.
  const int ratio = out_.rateCode ? inRateCode_ / out_.rateCode : 0;
  if (ratio == 1) {
    ReadPcm(n, 0, pcm_[0], pcm_[1]);
  } else if (ratio == 2 || ratio == 3) {
    // Each pass reads n sample frames and yields n / ratio: 1152 at ratio 3 gives three runs of
    // 384 in pcm_. Both frame sizes divide evenly by 2 and 3, so the choice of kept samples stays
    // in phase from pass to pass.
    for (int c = 0; c < ratio; ++c) {
      ReadPcm(n, c * n, scratch_[0], scratch_[1]);
      for (int ch = 0; ch < inChannels_; ++ch)
        Decimate(scratch_[ch], n, ratio, ch, pcm_[ch] + c * n / ratio);
    }
  }
  ConvertChannels(n);
  PreFilter(n);
  return 1;
}

void MpegAudioEncoder::ReadPcm(int count, int offset, float* plane0, float* plane1) const {
  const int16_t* in = input_ + offset * inChannels_;
  float* planes[2] = {plane0, plane1};
  for (int i = 0; i < count; ++i) {
    for (int ch = 0; ch < inChannels_; ++ch) {
      uint16_t raw = static_cast<uint16_t>(in[i * inChannels_ + ch]);
      // The swap works on an unsigned value, so the right shift brings in zeros rather than copies
      // of the sign.
      if (byteSwap_) raw = static_cast<uint16_t>((raw >> 8) | (raw << 8));
      // Divides by 32768: 16384 becomes 0.5, and the range is -1 to just under 1.
      planes[ch][i] = static_cast<int16_t>(raw) * 3.0517578e-5f;
    }
  }
}

// Runs the five sections in series over samples, which it overwrites, then keeps one sample in
// factor. Dropped samples must be filtered too, because the recursion needs each past output. The
// history of each channel joins one call to the next.
void MpegAudioEncoder::Decimate(float* samples, int count, int factor, int channel, float* out) {
  const Section* sections = factor == 2 ? kHalfBand : kThirdBand;
  for (int s = 0; s < 5; ++s) {
    const Section& f = sections[s];
    float* h = decimatorHistory_[channel][s];  // x1, x2, y1, y2
    for (int i = 0; i < count; ++i) {
      const float x = samples[i];
      float y = f.b0 * x + f.b1 * h[0] + f.b2 * h[1] - f.a1 * h[2] - f.a2 * h[3];
      // Flushing tiny outputs to zero keeps the feedback from dwindling into slow denormal floats
      // during silence.
      if (std::fabs(y) < 1.0000000116860974e-7f) y = 0.0f;
      h[1] = h[0];
      h[0] = x;
      h[3] = h[2];
      h[2] = y;
      samples[i] = y;
    }
  }
  for (int i = 0, j = 0; i < count; i += factor, ++j) out[j] = samples[i];
}

// When stereo input goes to a mono output, a mixMode other than 1 or 2 leaves channel 0 as it is.
void MpegAudioEncoder::ConvertChannels(int count) {
  if (inChannels_ == out_.channels) return;
  if (inChannels_ == 1) {
    std::copy(pcm_[0], pcm_[0] + count, pcm_[1]);
    return;
  }
  if (out_.mixMode == 1) {
    for (int i = 0; i < count; ++i) pcm_[0][i] = (pcm_[0][i] + pcm_[1][i]) * 0.5f;
  } else if (out_.mixMode == 2) {
    std::copy(pcm_[1], pcm_[1] + count, pcm_[0]);
  }
}

void MpegAudioEncoder::PreFilter(int count) {
  const int kbps = out_.kbpsPerChannel;
  if (out_.rateCode >= 32) return;
  if (kbps >= 32) {
    for (int ch = 0; ch < out_.channels; ++ch) {
      // Without filtering, the last 20 samples serve as both past input and past output, so the
      // filter can start without a jump if it is needed later.
      std::copy(pcm_[ch] + count - 20, pcm_[ch] + count, preFilterIn_[ch]);
      std::copy(pcm_[ch] + count - 20, pcm_[ch] + count, preFilterOut_[ch]);
    }
    return;
  }
  // A copy, because the scaling below must not touch the shared constants. Coefficient 0 is not
  // scaled.
  PreFilterSet set = ChoosePreFilter(out_.rateCode, kbps);
  if (kbps <= 16)
    for (int k = 1; k <= set.order; ++k) {
      set.b[k] *= 0.9f;
      set.a[k] *= 0.9f;
    }
  for (int ch = 0; ch < out_.channels; ++ch) {
    // Inputs and outputs with the 20 of the previous frame in front.
    float x[20 + 1152];
    // The 20 past values more than cover the highest order, 7, when i - k reaches back from i =
    // 20.
    float y[20 + 1152];
    std::copy(preFilterIn_[ch], preFilterIn_[ch] + 20, x);
    std::copy(preFilterOut_[ch], preFilterOut_[ch] + 20, y);
    std::copy(pcm_[ch], pcm_[ch] + count, x + 20);
    for (int i = 20; i < 20 + count; ++i) {
      float acc = set.b[0] * x[i];
      for (int k = 1; k <= set.order; ++k) acc += set.b[k] * x[i - k] - set.a[k] * y[i - k];
      // The clamped value is also what feeds back through y; the upper limit is about 32767 /
      // 32768.
      y[i] = std::clamp(acc, -1.0f, 0.99997f);
    }
    std::copy(y + 20, y + 20 + count, pcm_[ch]);
    // The buffer holds 20 + count values, so its last 20 start at x + count.
    std::copy(x + count, x + count + 20, preFilterIn_[ch]);
    std::copy(y + count, y + count + 20, preFilterOut_[ch]);
  }
}

void MpegAudioEncoder::AnalysisFilterBank() {
  if (filterBank_.Channels() != out_.channels) filterBank_.Resize(out_.channels);
  // 1152 samples make 36 blocks and 384 make 12; each block gives one sample per subband.
  const int blocks = SamplesPerFrame() / 32;
  for (int ch = 0; ch < out_.channels; ++ch) filterBank_.Filter(ch, pcm_[ch], blocks, subband_[ch]);
}

}  // namespace audio
