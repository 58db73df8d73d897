/*
 * Turns waiting input frames into output frames of another width, layout or rate, reading and
 * writing in place in two separate FIFOs. ConvertPcm asks the accumulator how many output frames
 * the input yields, cuts the input down to the output's room, then runs one of two loops: sample
 * picking when the bit width changes, interpolation when it does not. The fraction of an output
 * frame left over stays in the accumulator, so successive calls for one stream must share it.
 */
#include "audio_codecs/internal/pcm_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {
namespace {

// Little-endian and sign-extended: bytes FF FF read as -1 in 16 bits. 8-bit samples are signed
// here, as the run step has already removed the 0x80 offset.
int32_t ReadSample(const uint8_t* p, int container) {
  switch (container) {
    case 8:
      return static_cast<int8_t>(p[0]);
    case 16:
      return static_cast<int16_t>(p[0] | p[1] << 8);
    default:
      return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                  static_cast<uint32_t>(p[3]) << 24);
  }
}

void WriteSample(uint8_t* p, int container, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < container / 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

double FullScale(int bits) { return std::ldexp(1.0, bits - 1); }

// Clamping comes before the cast, since converting an out-of-range double to int32_t is undefined;
// the cast cuts towards zero.
int32_t Scaled(double value, double scale, double limit) {
  return static_cast<int32_t>(std::clamp(value * scale, -limit, limit));
}

// Widening or narrowing: the nearest earlier input frame, mixed and scaled to the new width.
void ConvertWidth(const uint8_t* in, const PcmDescriptor& from, uint8_t* out,
                  const PcmDescriptor& to, const ChannelMatrix& m, int64_t n, int64_t count,
                  double step) {
  // From 16 to 24 bits, limit is 8388607 and scale 8388607 / 32768, so at full gain the lowest
  // input, -32768, lands on -8388607, just within the clamp.
  const double limit = FullScale(to.bits) - 1.0;
  const double scale = limit / FullScale(from.bits);
  const int inFrame = from.FrameBytes(), outFrame = to.FrameBytes();
  const int inSample = from.container / 8, outSample = to.container / 8;
  for (int64_t i = 0; i < count; ++i) {
    // With 2 frames in and 3 out, step is 0.667 and the sources are frames 0, 0 and 1.
    const uint8_t* src = in + std::min<int64_t>(static_cast<int64_t>(i * step), n - 1) * inFrame;
    for (int o = 0; o < to.channels; ++o) {
      double acc = 0.0;
      for (int c = 0; c < from.channels; ++c)
        acc += ReadSample(src + c * inSample, from.container) * static_cast<double>(m.gain[o][c]);
      WriteSample(out + i * outFrame + o * outSample, to.container, Scaled(acc, scale, limit));
    }
  }
}

// Same width: linear interpolation between neighbouring input frames.
void ConvertLayoutAndRate(const uint8_t* in, const PcmDescriptor& from, uint8_t* out,
                          const PcmDescriptor& to, const ChannelMatrix& m, int64_t n, int64_t count,
                          double step) {
  const double limit = FullScale(to.bits) - 1.0;
  const double scale = limit / FullScale(to.bits);
  const bool routing = m.IsRouting();
  const int inFrame = from.FrameBytes(), outFrame = to.FrameBytes();
  const int inSample = from.container / 8, outSample = to.container / 8;
  for (int64_t i = 0; i < count; ++i) {
    const double x = i * step;
    const int64_t k = std::min<int64_t>(static_cast<int64_t>(x), n - 1);
    const int64_t next = i == count - 1 ? k : std::min<int64_t>(k + 1, n - 1);
    const double f = x - static_cast<double>(k);
    auto at = [&](int c) {
      const double a = ReadSample(in + k * inFrame + c * inSample, from.container);
      const double b = ReadSample(in + next * inFrame + c * inSample, from.container);
      return a + (b - a) * f;
    };
    for (int o = 0; o < to.channels; ++o) {
      int32_t v;
      if (routing) {
        // Interpolating between two samples stays within their range, so no clamp is needed and
        // full gain passes unscaled.
        v = static_cast<int32_t>(at(m.Source(o)));
      } else {
        double acc = 0.0;
        for (int c = 0; c < from.channels; ++c) acc += at(c) * m.gain[o][c];
        v = Scaled(acc, scale, limit);
      }
      WriteSample(out + i * outFrame + o * outSample, to.container, v);
    }
  }
}

}  // namespace

int64_t SampleCountAccumulator::Preview(int64_t a, int64_t b, int64_t n, double& remainder) const {
  // remainder_ is kept as a time, output frames divided by b, so a * remainder_ is that time in
  // input frames. From 44100 to 48000, 100 frames give 108.84: 108 now, and the 0.84 carried makes
  // the next 100 give 109.69, so 109.
  const double t = (static_cast<double>(a) * remainder_ + static_cast<double>(n)) *
                   static_cast<double>(b) / static_cast<double>(a);
  const double whole = std::trunc(t);
  remainder = (t - whole) / static_cast<double>(b);
  return static_cast<int64_t>(whole);
}

bool ChannelMatrix::IsRouting() const {
  for (int o = 0; o < 8; ++o) {
    int ones = 0;
    for (int c = 0; c < 8; ++c) {
      if (gain[o][c] == 1.0f) ++ones;
      else if (gain[o][c] != 0.0f) return false;
    }
    if (ones > 1) return false;
  }
  return true;
}

int ChannelMatrix::Source(int output) const {
  for (int c = 0; c < 8; ++c)
    if (gain[output][c] == 1.0f) return c;
  return 0;
}

ChannelMatrix DefaultMatrix(int inputChannels, int outputChannels) {
  ChannelMatrix m;
  std::memset(m.gain, 0, sizeof m.gain);
  for (int o = 0; o < std::min(inputChannels, 8); ++o) m.gain[o][o] = 1.0f;
  if (inputChannels == 1)
    for (int o = 1; o < outputChannels; ++o) m.gain[o][0] = 1.0f;
  if (outputChannels == 1 && inputChannels > 1) {
    // Overwrites the 1.0 that the diagonal put in row 0. The gains add up to 1: stereo gets 0.5
    // each, so two full-scale inputs do not exceed full scale.
    for (int c = 0; c < inputChannels; ++c) m.gain[0][c] = 1.0f / static_cast<float>(inputChannels);
  }
  return m;
}

bool ConvertPcm(ByteFifo& in, const PcmDescriptor& from, ByteFifo& out, const PcmDescriptor& to,
                const ChannelMatrix& matrix, SampleCountAccumulator& accumulator) {
  const auto valid = [](int c) { return c == 8 || c == 16 || c == 32; };
  if (!valid(from.container) || !valid(to.container)) return false;
  const int inFrame = from.FrameBytes(), outFrame = to.FrameBytes();
  int64_t n = in.GetFill() / inFrame;
  int32_t room = out.GetFreeSpace();
  uint8_t* target = out.GetWritePointer(room);
  const int64_t roomFrames = room / outFrame;
  double remainder = 0.0;
  int64_t count = accumulator.Preview(from.rate, to.rate, n, remainder);
  // Take only as much input as the output has room for, so that nothing is squeezed.
  if (count > roomFrames) {
    // This estimate ignores the carried fraction, which may still push count past the room; hence
    // the loop. Preview changes no state, so it can be repeated with a smaller n.
    n = roomFrames * from.rate / to.rate;
    count = accumulator.Preview(from.rate, to.rate, n, remainder);
    while (count > roomFrames && n > 0)
      count = accumulator.Preview(from.rate, to.rate, --n, remainder);
  }
  // Having no whole frame or no room is not an error; the carried fraction stays untouched.
  if (n == 0) return true;
  accumulator.Accept(remainder);
  // count can be 0 although input is consumed: one frame from 48000 to 24000 yields 0.5, which the
  // accumulator holds.
  if (count > 0) {
    const double step = static_cast<double>(n) / static_cast<double>(count);
    if (to.bits != from.bits)
      ConvertWidth(in.GetReadPointer(), from, target, to, matrix, n, count, step);
    else ConvertLayoutAndRate(in.GetReadPointer(), from, target, to, matrix, n, count, step);
    out.Commit(static_cast<int32_t>(count * outFrame));
  }
  in.Consume(static_cast<int32_t>(n * inFrame));
  return true;
}

}  // namespace audio
