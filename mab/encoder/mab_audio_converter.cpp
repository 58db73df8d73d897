/*
 * Resamples blocks of 16-bit sound through a bank of windowed-sinc filters, first cutting stereo
 * to one channel where asked. ENC_AudioConverter picks the channel and sizes the buffers, then
 * hands each block to UT_AudioSampleRateConverter. A set-up must come first. Between blocks,
 * history_ keeps the last frames consumed and carry_ the position of the next output, so the
 * caller has to present unconsumed input again at the front of the next block.
 */
#include "mab/encoder/mab_audio_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// Bounds the size of the bank: 48000 to 44100 needs 147 phases, but rates without a common divisor
// would ask for as many as the output rate.
constexpr int kMaxPhases = 320;
constexpr double kPi = 3.14159265358979323846;

// Three-term Blackman-Harris window over 0 .. n.
double Window(double k, int n) {
  return 0.42323 - 0.49755 * std::cos(2 * kPi * k / n) + 0.07922 * std::cos(4 * kPi * k / n);
}

// Filter overshoot can pass the 16-bit range, which the cast alone cannot represent.
int16_t Clamp16(float value) { return int16_t(std::clamp(value, -32768.0f, 32767.0f)); }

}  // namespace

bool UT_AudioSampleRateConverter::setup(float inRate, float outRate, int channels) {
  // Releasing first means a refused set-up leaves ready_ false, and convert then consumes nothing.
  release();
  inRate_ = int(inRate);
  outRate_ = int(outRate);
  channels_ = channels;
  if (inRate_ <= 0 || outRate_ <= 0 || channels_ < 1) return false;
  carry_ = 0.0;
  if (inRate_ != outRate_) {
    phases_ = std::min(outRate_ / std::gcd(inRate_, outRate_), kMaxPhases);
    ratio_ = float(inRate_) / float(outRate_);
    invRatio_ = 1.0f / ratio_;
    // A whole-number ratio such as 48000 to 24000 takes order 32, whose centre falls on a tap;
    // others such as 48000 to 44100 take 31, centred halfway between two taps.
    order_ = std::fabs(ratio_ - std::floor(ratio_ + 0.5f)) < 0.0001f ? 32 : 31;
    history_.assign(size_t(order_ + 1) * channels_, 0.0f);
    BuildBank();
  }
  ready_ = true;
  return true;
}

// Table p holds the filter delayed by (p - phases) / (2 * phases) of an input sample, so the
// fractional part of the read position picks its own coefficients: a single table would put
// every output on the nearest half sample and cost a 22050 Hz output about 28 dB of accuracy.
void UT_AudioSampleRateConverter::BuildBank() {
  const int taps = order_ + 1;
  const int tables = 2 * phases_ + 1;
  bank_.assign(size_t(tables) * taps, 0.0f);
  for (int p = 0; p < tables; ++p) {
    const double shift = double(p - phases_) / (2.0 * phases_);
    float* table = &bank_[size_t(p) * taps];
    double sum = 0.0;
    for (int k = 0; k <= order_; ++k) {
      const double t = k - shift;
      const double x = (t / order_ - 0.5) * invRatio_ * order_ * kPi;
      const double window = t < 0 || t > order_ ? 0.0 : Window(t, order_);
      // At the centre sin(x) / x would be 0 / 0; its limit is 1, so the window value stands alone.
      const double c = std::fabs(x) < 1e-12 ? window : window * std::sin(x) / x;
      table[k] = float(c);
      sum += c;
    }
    // Brings each table to a sum of 1, so a constant level comes out the same whichever phase is
    // picked.
    for (int k = 0; k < taps; ++k) table[k] = float(table[k] / sum);
  }
}

uint32_t UT_AudioSampleRateConverter::prepareOutput(uint32_t inputBytes,
                                                    std::vector<int16_t>& buffer) {
  if (!ready_) return 0;
  const uint32_t frame = 2 * uint32_t(channels_);
  uint64_t size = (uint64_t(outRate_) * inputBytes + inRate_ - 1) / inRate_;
  // Adds at least one byte and at most a whole frame, so the size ends on a frame boundary with
  // room to spare: 500 bytes of stereo become 504.
  size += frame - size % frame;
  buffer.assign(size / 2, 0);
  // Also the limit for Copy, which is not given the caller's outputMaxBytes.
  outputBufferSize_ = uint32_t(size);
  return outputBufferSize_;
}

float UT_AudioSampleRateConverter::Sample(const int16_t* input, int channel, int64_t frame) const {
  if (frame >= 0) return input[frame * channels_ + channel];
  // Frame -1 is the newest kept frame and -(order_ + 1) the oldest; nothing may reach further
  // back.
  return history_[size_t((order_ + 1 + frame) * channels_ + channel)];
}

void UT_AudioSampleRateConverter::KeepHistory(const int16_t* input, int64_t consumed) {
  const int64_t taps = order_ + 1;
  const int64_t fromInput = std::min(consumed, taps);
  const size_t keep = size_t((taps - fromInput) * channels_);
  // Moves the newest old frames to the front and leaves room behind them: with 32 taps and 10
  // frames consumed, 22 stay and 10 are appended.
  std::copy(history_.end() - keep, history_.end(), history_.begin());
  const int16_t* tail = input + (consumed - fromInput) * channels_;
  for (size_t n = 0; n < size_t(fromInput * channels_); ++n) history_[keep + n] = tail[n];
}

uint32_t UT_AudioSampleRateConverter::Copy(const int16_t* input, uint32_t inputBytes,
                                           int16_t* output, uint32_t& outputBytes) const {
  const uint32_t bytes = std::min(inputBytes, outputBufferSize_) & ~1u;
  std::memcpy(output, input, bytes);
  outputBytes = bytes;
  return bytes;
}

uint32_t UT_AudioSampleRateConverter::convert(const int16_t* input, uint32_t inputBytes,
                                              int16_t* output, uint32_t outputMaxBytes,
                                              uint32_t& outputBytes) {
  outputBytes = 0;
  if (!ready_) return 0;
  if (inRate_ == outRate_) return Copy(input, inputBytes, output, outputBytes);
  // Positions count frames; each channel runs through the same filter with its own history.
  const int64_t frames = inputBytes / 2 / channels_;
  const int64_t outFrames = outputMaxBytes / 2 / channels_;
  const int taps = order_ + 1;
  const int half = order_ / 2;
  const bool odd = order_ % 2 != 0;
  double pos = -carry_;
  int64_t count = 0;
  for (; count < outFrames; ++count, pos += ratio_) {
    const int64_t ip = int64_t(std::floor(pos));
    // Stops before an output whose last tap would lie beyond this block.
    if (ip - half + order_ >= frames) break;
    // With an odd order the filter's centre lies half a sample after ip, so the fraction is
    // measured from there and runs from -0.5 to 0.5.
    const double frac = pos - double(ip) - (odd ? 0.5 : 0.0);
    const int phase =
        std::clamp(int(std::floor(2.0 * phases_ * frac + phases_ + 0.5)), 0, 2 * phases_);
    const float* table = &bank_[size_t(phase) * taps];
    for (int ch = 0; ch < channels_; ++ch) {
      float acc = 0.0f;
      for (int j = 0; j < taps; ++j) acc += Sample(input, ch, ip - half + j) * table[j];
      output[count * channels_ + ch] = Clamp16(acc);
    }
  }
  // Measured from the next output's position, also when the output buffer filled first: the
  // frames its filter reaches stay unconsumed and the history still covers them.
  const int64_t consumed = std::clamp<int64_t>(int64_t(std::floor(pos)) - half + order_, 0, frames);
  // Makes -carry_ equal pos - consumed, the next output's position counted from the first
  // unconsumed frame.
  carry_ = double(consumed) - double(count) * ratio_ + carry_;
  KeepHistory(input, consumed);
  outputBytes = uint32_t(count * channels_ * 2);
  return uint32_t(consumed * channels_ * 2);
}

void UT_AudioSampleRateConverter::release() {
  history_.clear();
  bank_.clear();
  ready_ = false;
}

bool ENC_AudioConverter::configure(float inRate, float outRate, int outChannels, bool takeRight) {
  // A zero here makes the next block that is not empty run Prepare for the new rates.
  inputBytes_ = 0;
  mono_.clear();
  output_.clear();
  outputCapacity_ = 0;
  outChannels_ = outChannels;
  takeRight_ = takeRight;
  return resampler_.setup(inRate, outRate, outChannels);
}

void ENC_AudioConverter::Prepare(uint32_t bytes) {
  inputBytes_ = bytes;
  if (outChannels_ == 2) {
    outputCapacity_ = resampler_.prepareOutput(bytes, output_);
    return;
  }
  mono_.assign(bytes / 4, 0);
  outputCapacity_ = resampler_.prepareOutput(bytes / 2, output_);
}

uint32_t ENC_AudioConverter::convert(const int16_t* samples, uint32_t bytes, const int16_t*& output,
                                     uint32_t& outputBytes) {
  // A block larger than any before gets larger buffers rather than a short conversion.
  if (bytes > inputBytes_) Prepare(bytes);
  // Read after Prepare, which may move the buffer's storage.
  output = output_.data();
  if (outChannels_ == 2) {
    return resampler_.convert(samples, bytes, output_.data(), outputCapacity_, outputBytes);
  }
  const uint32_t frames = bytes / 4;
  for (uint32_t n = 0; n < frames; ++n) mono_[n] = samples[2 * n + (takeRight_ ? 1 : 0)];
  // The count returned here is in bytes of the single channel, half of the stereo bytes it stands
  // for.
  return resampler_.convert(mono_.data(), frames * 2, output_.data(), outputCapacity_, outputBytes);
}
