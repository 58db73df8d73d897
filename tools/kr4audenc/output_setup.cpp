/*
 * Completes the options from the input file's shape, checks the result against what the formats
 * can code, and hands it to the transcoder. Resolve fills the gaps for BitRateRefusal,
 * BitRateCarriesMode and SetOutput alike, so the checks judge the same values that are set later.
 * RateRefusal has to be asked as well, because BitRateRefusal stays silent when a format has no
 * bit rates at the sample rate.
 */
#include "output_setup.h"

#include <algorithm>
#include <vector>

#include "audio_codecs/ac3/ac3_encoder.h"

namespace kr4audenc {
namespace {

// The results are the mode numbers of the MPEG audio frame header. Without --mode the output's
// channel count decides: one channel gives 3, otherwise 0.
int MpegMode(Mode mode, int channels) {
  switch (mode) {
    case Mode::kStereo:
      return 0;
    case Mode::kJoint:
      return 1;
    case Mode::kDual:
      return 2;
    case Mode::kMono:
      return 3;
    default:
      return channels == 1 ? 3 : 0;
  }
}

// Usual bit rates when none is given.
int DefaultBitRate(Format format, int channels) {
  // The count is the output's, so a stereo input with --mode mono gets the mono rate, 128000 for
  // mp2. PCM also lands in the default branch, but its output format takes no bit rate.
  switch (format) {
    case Format::kMp1:
      return channels == 1 ? 192000 : 384000;
    case Format::kMp2:
      return channels == 1 ? 128000 : 224000;
    default:
      return channels == 1 ? 96000 : 192000;
  }
}

// 1+1 for dual channel, 1/0 for mono, 2/0 otherwise.
int Ac3Mode(Mode mode, int channels) { return mode == Mode::kDual ? 0 : channels == 1 ? 1 : 2; }

}  // namespace

int OutputChannels(const Options& o, int inputChannels) {
  if (o.mode == Mode::kMono) return 1;
  // Stereo, joint and dual all mean two channels, even from a mono input. Without a mode, an input
  // with more than two channels also becomes two.
  if (o.mode != Mode::kDefault) return 2;
  return inputChannels == 1 ? 1 : 2;
}

namespace {

// The output's shape with the defaults filled in.
struct Target {
  int channels;
  int rate;
  int bitRate;
};

Target Resolve(const Options& o, int inputRate, int inputChannels) {
  // Settled first because the default bit rate depends on it: a mono 44100 Hz input with just
  // --format mp2 resolves to 1 channel, 44100 Hz and 128000 bit/s.
  const int channels = OutputChannels(o, inputChannels);
  return {channels, o.rate ? o.rate : inputRate,
          o.bitRate ? o.bitRate : DefaultBitRate(o.format, channels)};
}

}  // namespace

namespace {

// The bit rates the format codes at a sample rate, in kbit/s; none for PCM.
std::vector<int> FormatKbps(Format format, int rate) {
  // Stays 0 for PCM, where the table pointer is null, so the range below is empty.
  int32_t count = 0;
  const int32_t* kbps = format == Format::kAc3 ? audio::Ac3EncoderBitRates(&count)
                        : format == Format::kPcm
                            ? nullptr
                            : AUDIO_GetMpegBitRates(format == Format::kMp1 ? 1 : 2, rate, &count);
  return std::vector<int>(kbps, kbps + count);
}

}  // namespace

std::string BitRates(Format format, int rate) {
  const std::vector<int> kbps = FormatKbps(format, rate);
  std::string rates;
  // "or" goes before the entry equal to the last one, so the last value must not occur earlier in
  // the list. 32, 40 and 48 become "32000, 40000 or 48000".
  for (const int k : kbps)
    rates += (rates.empty() ? "" : k == kbps.back() ? " or " : ", ") + std::to_string(k * 1000);
  return rates;
}

std::string BitRateRefusal(const Options& o, int inputRate, int inputChannels) {
  const Target target = Resolve(o, inputRate, inputChannels);
  const int rate = target.rate, bitRate = target.bitRate;
  const std::vector<int> kbps = FormatKbps(o.format, rate);
  // An empty table is no refusal: PCM has no bit rates, and a bad sample rate is RateRefusal's to
  // report. The remainder test stops 128500 from passing as 128 after the division.
  if (kbps.empty() ||
      (bitRate % 1000 == 0 && std::count(kbps.begin(), kbps.end(), bitRate / 1000) > 0))
    return "";
  return (o.bitRate ? "--bitrate " : "the default bit rate, ") + std::to_string(bitRate) +
         (o.bitRate ? "" : ",") + " is not a bit rate of this format at " + std::to_string(rate) +
         " Hz: it takes " + BitRates(o.format, rate);
}

std::string RateRefusal(const Options& o, int inputRate) {
  if (o.format == Format::kPcm) return "";
  const int rate = o.rate ? o.rate : inputRate;
  const std::vector<int> rates = o.format == Format::kAc3
                                     ? std::vector<int>{32000, 44100, 48000}
                                     : std::vector<int>{16000, 22050, 24000, 32000, 44100, 48000};
  if (std::count(rates.begin(), rates.end(), rate) > 0) return "";
  std::string taken;
  for (const int r : rates)
    taken += (taken.empty() ? "" : r == rates.back() ? " or " : ", ") + std::to_string(r);
  // The hint about resampling appears when the rate came from the input, where the user has not
  // yet tried --rate.
  return (o.rate ? "--rate " : "the input's rate, ") + std::to_string(rate) +
         (o.rate ? "" : " Hz,") + " is not a sample rate of this format: it takes " + taken +
         (o.rate ? "" : " (--rate HZ resamples it)");
}

bool SetOutput(AudioTranscoder* t, const Options& o, int inputRate, int inputChannels) {
  // The names bind by position to Target's fields. All three are int, so reordering the struct
  // would swap values without a compile error.
  const auto [channels, rate, bitRate] = Resolve(o, inputRate, inputChannels);
  switch (o.format) {
    case Format::kMp1:
    case Format::kMp2: {
      // Filled by position, so the order must follow the struct's declaration; the third value is
      // the layer.
      const AudioMpegFormat f{rate,
                              bitRate,
                              o.format == Format::kMp1 ? 1 : 2,
                              MpegMode(o.mode, channels),
                              static_cast<uint8_t>(o.crc),
                              0,
                              1};
      return AUDIO_SetOutputFormatMpeg(t, &f, 0);
    }
    case Format::kAc3: {
      const AudioAc3Format f{rate, bitRate, Ac3Mode(o.mode, channels), 0, 0, 1, 0, 0, 0, -1, -1, -1,
                             -1,   -1};
      return AUDIO_SetOutputFormat(t, &f, 0);
    }
    case Format::kPcm: {
      const AudioPcmFormat f{rate, 16, channels};
      return AUDIO_SetOutputFormatPcm(t, &f, 0);
    }
    default:
      return false;
  }
}

bool BitRateCarriesMode(const Options& o, int inputRate, int inputChannels) {
  if (o.format != Format::kAc3) return true;
  const Target target = Resolve(o, inputRate, inputChannels);
  // The encoder takes kbit/s and the division drops a remainder, so the result is meaningful for a
  // bit rate that BitRateRefusal has accepted.
  return audio::Ac3EncoderCarriesMode(target.rate, target.bitRate / 1000,
                                      Ac3Mode(o.mode, target.channels)) != 0;
}

}  // namespace kr4audenc
