/*
 * Finds MPEG start codes and frame headers by their byte patterns and unpacks their bit fields
 * into the records the multiplexer takes. HoldsPicture tells a caller when it has read enough of
 * the stream for ProbeVideo, which asks for a count of the whole stream only if the header gives
 * no usable rate. HoldsWholeFrame checks the audio bytes against the record ProbeAudio made from
 * them.
 */
#include "es_probe.h"

#include <algorithm>
#include <cstddef>

#include "audio_codecs/audio_transcoder.h"

namespace kr4mux {

namespace {

// Indexed by the header's rate code, 1 to 8; entry 0 only fills the place of a code that
// ProbeVideo refuses.
constexpr float kFrameRates[] = {0.0f,  24000.0f / 1001, 24.0f,           25.0f, 30000.0f / 1001,
                                 30.0f, 50.0f,           60000.0f / 1001, 60.0f};

constexpr uint32_t kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// Returns the offset of the code's first zero byte, or -1. A code cut off by the end of the data
// is not found.
std::ptrdiff_t FindCode(const std::vector<uint8_t>& es, size_t from, uint8_t code) {
  for (size_t i = from; i + 4 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

// Bits per second over the whole stream, for headers that give no rate; a few
// huge pictures can average more than a record holds, which then gets its most.
uint32_t AverageRate(const PictureCounter& whole, float frameRate) {
  // Also keeps the division below from a zero length. Otherwise 1000000 bytes in 50 pictures at 25
  // a second last 2 s and give 4000000 bit/s.
  if (whole.Pictures() == 0) return 0;
  const double seconds = whole.Pictures() / static_cast<double>(frameRate);
  return static_cast<uint32_t>(std::min(whole.Bytes() * 8.0 / seconds, double{UINT32_MAX}));
}

}  // namespace

void PictureCounter::Add(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    last_ = last_ << 8 | data[i];
    if (since_ < 4) ++since_;
    // last_ outlives the call, so a code split between two pieces is still found. Waiting for four
    // bytes keeps the zeros last_ starts with from counting: a stream beginning 01 00 would
    // otherwise match at its second byte.
    if (since_ == 4 && last_ == 0x00000100) {
      ++pictures_;
      since_ = 0;
    }
  }
  bytes_ += size;
}

std::optional<MuxVideoStreamInfo> ProbeVideo(const std::vector<uint8_t>& es) {
  return ProbeVideo(es, [&es] {
    PictureCounter whole;
    whole.Add(es.data(), es.size());
    return whole;
  });
}

std::optional<MuxVideoStreamInfo> ProbeVideo(const std::vector<uint8_t>& head,
                                             const std::function<PictureCounter()>& count) {
  const std::ptrdiff_t seq = FindCode(head, 0, 0xB3);
  if (seq < 0 || static_cast<size_t>(seq) + 12 > head.size()) return std::nullopt;
  const uint8_t* h = head.data() + seq;
  const int rateCode = h[7] & 0x0F;
  if (rateCode < 1 || rateCode > 8) return std::nullopt;
  // The rate's 18 bits span three bytes: eight, eight and the top two of the third.
  uint32_t rateValue = (uint32_t{h[8]} << 10) | (uint32_t{h[9]} << 2) | (h[10] >> 6);
  int32_t kind = 1;
  const std::ptrdiff_t ext = FindCode(head, static_cast<size_t>(seq) + 4, 0xB5);
  const std::ptrdiff_t pic = FindCode(head, static_cast<size_t>(seq) + 4, 0x00);
  // Other extensions share code B5, so it must come before the first picture and carry identifier
  // 1, the sequence extension's.
  if (ext >= 0 && (pic < 0 || ext < pic) && static_cast<size_t>(ext) + 8 <= head.size() &&
      (head[ext + 4] >> 4) == 1) {
    kind = 2;
    const uint32_t w = (uint32_t{head[ext + 4]} << 24) | (uint32_t{head[ext + 5]} << 16) |
                       (uint32_t{head[ext + 6]} << 8) | head[ext + 7];
    // The 12 upper bits of the rate sit just above the lowest bit of w and go on top of the
    // header's 18.
    rateValue |= ((w >> 1) & 0xFFF) << 18;
  }
  const float frameRate = kFrameRates[rateCode];
  constexpr uint32_t kVariableRate = 0x3FFFF;
  // All ones in the low 18 bits mark a variable rate, whatever the extension adds. Other values
  // count units of 400 bit/s: 10000 is 4000000 bit/s.
  const uint32_t bitRate = (rateValue & kVariableRate) == kVariableRate || rateValue == 0
                               ? AverageRate(count(), frameRate)
                               : rateValue * 400;
  return MuxVideoStreamInfo{frameRate, bitRate, kind, 1};
}

std::optional<MuxAudioStreamInfo> ProbeAudio(const std::vector<uint8_t>& es) {
  if (es.size() < 4 || es[0] != 0xFF || (es[1] & 0xF0) != 0xF0) return std::nullopt;
  const int lowRate = (es[1] & 0x08) ? 0 : 1;
  const int layerBits = (es[1] >> 1) & 3;
  if (layerBits != 3 && layerBits != 2) return std::nullopt;  // Layer I or II only
  const int layer2 = layerBits == 2 ? 1 : 0;
  const int rateIndex = es[2] >> 4;
  const int freqIndex = (es[2] >> 2) & 3;
  // Index 0 is free format and names no rate, 15 is forbidden and frequency 3 is reserved. This
  // keeps both table lookups below in range: rate indexes 1 to 14 read entries 0 to 13.
  if (rateIndex == 0 || rateIndex == 15 || freqIndex == 3) return std::nullopt;
  MuxAudioStreamInfo info{};
  info.sampleRate = kSampleRates[lowRate][freqIndex];
  int32_t count = 0;
  const int32_t* kbps = AUDIO_GetMpegBitRates(layer2 + 1, int32_t(info.sampleRate), &count);
  info.bitRate = uint32_t(kbps[rateIndex - 1]) * 1000u;
  info.channels = (es[3] >> 6) == 3 ? 1 : 2;
  info.audioKind = (lowRate ? 256 : 16) * (layer2 ? 2 : 1);
  info.inputForm = 1;
  return info;
}

bool HoldsPicture(const std::vector<uint8_t>& es) {
  // A picture code ahead of the sequence header does not count, as the second search starts behind
  // that header.
  const std::ptrdiff_t seq = FindCode(es, 0, 0xB3);
  return seq >= 0 && FindCode(es, static_cast<size_t>(seq) + 4, 0x00) >= 0;
}

bool HoldsWholeFrame(const std::vector<uint8_t>& es, const MuxAudioStreamInfo& info) {
  if (es.size() < 4 || info.sampleRate == 0) return false;
  const uint64_t padding = (es[2] >> 1) & 1;
  const bool layer1 = info.audioKind == 16 || info.audioKind == 256;
  const uint64_t length = layer1 ? (12ull * info.bitRate / info.sampleRate + padding) * 4
                                 : 144ull * info.bitRate / info.sampleRate + padding;
  return es.size() >= length;
}

}  // namespace kr4mux
