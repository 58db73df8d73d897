#include "board_control/tsmux_sdk/es_units.h"

#include <algorithm>
#include <cstring>

namespace tsmux {
namespace {

constexpr std::uint8_t kPictureCode = 0x00;
constexpr std::uint8_t kSequenceCode = 0xB3;
constexpr std::uint8_t kExtensionCode = 0xB5;
constexpr std::uint8_t kSequenceEndCode = 0xB7;
constexpr std::uint8_t kGopCode = 0xB8;

// Frame periods of the sequence header's frame rate codes 1 to 8.
constexpr int64_t kFrameTicks[] = {1126125, 1125000, 1080000, 900900,
                                   900000,  540000,  450450,  450000};

bool StartCodeAt(const std::vector<std::uint8_t>& d, std::size_t i) {
  return d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}

// The first start code at or after `from` with its code byte in `d`, else where a scan resumes
// once more has come (the last three bytes may begin one). Each code's 1 is found by memchr: a
// constant-rate stream's repeated pictures are mostly zero stuffing.
std::size_t NextStartCode(const std::vector<std::uint8_t>& d, std::size_t from) {
  const std::size_t size = d.size();
  if (size < 4) return from;
  for (std::size_t one = from + 2; one + 1 < size; ++one) {
    const void* found = std::memchr(d.data() + one, 1, size - 1 - one);
    if (!found) break;
    one = std::size_t(static_cast<const std::uint8_t*>(found) - d.data());
    if (d[one - 1] == 0 && d[one - 2] == 0) return one - 2;
  }
  return std::max(from, size - 3);
}

// Kilobits per second by version (MPEG-1, lower sampling frequencies) and layer.
constexpr int kMpegRates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
constexpr int kMpegSampleRates[3] = {44100, 48000, 32000};
constexpr int kAc3Rates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int kAc3SampleRates[3] = {48000, 44100, 32000};
constexpr std::size_t kFrameHeaderBytes = 5;

}  // namespace

void UnitParser::Append(const std::uint8_t* data, std::size_t count) {
  data_.insert(data_.end(), data, data + count);
}

void UnitParser::Drop(std::size_t count) {
  data_.erase(data_.begin(), data_.begin() + long(count));
}

AccessUnit UnitParser::Take(std::size_t count, int64_t dts, int64_t pts) {
  AccessUnit unit{std::vector<std::uint8_t>(data_.begin(), data_.begin() + long(count)), dts, pts};
  Drop(count);
  return unit;
}

bool VideoUnits::Synchronise() {
  for (std::size_t i = 0; i + 3 < data_.size(); ++i) {
    if (StartCodeAt(data_, i) && data_[i + 3] == kSequenceCode) {
      Drop(i);
      synced_ = true;
      return true;
    }
  }
  Drop(data_.size() > 3 ? data_.size() - 3 : 0);
  return false;
}

bool VideoUnits::ReadHeader(std::size_t i) {
  const std::uint8_t code = data_[i + 3];
  if (code == kSequenceCode) {
    if (i + 8 > data_.size()) return false;
    const int rateCode = data_[i + 7] & 0x0F;
    if (rateCode >= 1 && rateCode <= 8) frameTicks_ = kFrameTicks[rateCode - 1];
    if (type_ == kNoStream) type_ = kMpeg1Video;
  } else if (code == kExtensionCode) {
    if (i + 5 > data_.size()) return false;
    if (data_[i + 4] >> 4 == 1) type_ = kMpeg2Video;  // sequence extension
  } else if (code == kGopCode) {
    gop_ = true;
  } else if (code == kPictureCode) {
    if (i + 6 > data_.size()) return false;
    temporalReference_ = data_[i + 4] << 2 | data_[i + 5] >> 6;
    picture_ = true;
  }
  return true;
}

AccessUnit VideoUnits::TakeUnit(std::size_t count) {
  if (gop_) gopBase_ = coded_;
  // Presentation follows the temporal reference within the GOP, from 0 like the
  // sound's, so that a picture and the sound captured with it share a time;
  // decoding goes one picture ahead.
  const int64_t dts = (coded_ - 1) * frameTicks_;
  const int64_t pts = (gopBase_ + temporalReference_) * frameTicks_;
  ++coded_;
  picture_ = gop_ = false;
  scan_ = 0;
  return Take(count, dts, std::max(pts, dts));
}

std::optional<AccessUnit> VideoUnits::Next(bool ended) {
  if (!synced_ && !Synchronise()) return std::nullopt;
  for (; (scan_ = NextStartCode(data_, scan_)) + 3 < data_.size(); ++scan_) {
    const std::uint8_t code = data_[scan_ + 3];
    const bool opens = code == kSequenceCode || code == kGopCode || code == kPictureCode;
    if (picture_ && opens && scan_ > 0) return TakeUnit(scan_);
    if (picture_ && code == kSequenceEndCode) return TakeUnit(scan_ + 4);
    if (!ReadHeader(scan_)) return std::nullopt;
  }
  if (ended && picture_) return TakeUnit(data_.size());
  return std::nullopt;
}

std::optional<AudioUnits::Frame> AudioUnits::ReadFrame(const std::uint8_t* p) {
  if (p[0] == 0x0B && p[1] == 0x77) {
    const int sampleCode = p[4] >> 6, sizeCode = p[4] & 0x3F;
    if (sampleCode == 3 || sizeCode >= 38) return std::nullopt;
    const int rate = kAc3SampleRates[sampleCode];
    const int kbps = kAc3Rates[sizeCode >> 1];
    // Frame size in 16-bit words: 1536 samples at the bit rate; 44.1 kHz pads odd codes.
    const int words = sampleCode == 1 ? kbps * 96000 / 44100 + (sizeCode & 1) : kbps * 96000 / rate;
    return Frame{kAc3Audio, std::size_t(words) * 2, 1536, rate};
  }
  if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return std::nullopt;
  const int lowRates = (p[1] & 0x08) ? 0 : 1;
  const int layer = 4 - ((p[1] >> 1) & 3);  // 1..3; 4 is reserved
  const int rateIndex = p[2] >> 4, sampleIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
  if (layer == 4 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3) return std::nullopt;
  const int rate = kMpegSampleRates[sampleIndex] >> lowRates;
  const int bitRate = kMpegRates[lowRates][layer - 1][rateIndex] * 1000;
  const StreamType type = lowRates ? kMpeg2Audio : kMpeg1Audio;
  if (layer == 1) return Frame{type, std::size_t((12 * bitRate / rate + padding) * 4), 384, rate};
  const int samples = layer == 3 && lowRates ? 576 : 1152;
  return Frame{type, std::size_t(samples / 8 * bitRate / rate + padding), samples, rate};
}

bool AudioUnits::Confirmed(std::size_t at, const Frame& frame) const {
  if (type_ != kNoStream) return frame.type == type_;
  // The first sync counts only when the next frame's header follows it.
  const std::size_t next = at + frame.bytes;
  if (next + kFrameHeaderBytes > data_.size()) return false;
  const std::optional<Frame> following = ReadFrame(data_.data() + next);
  return following && following->type == frame.type;
}

std::optional<AccessUnit> AudioUnits::Next(bool) {
  // Anything before a frame of the stream's kind is skipped.
  std::size_t skip = 0;
  std::optional<Frame> frame;
  for (; skip + kFrameHeaderBytes <= data_.size(); ++skip) {
    frame = ReadFrame(data_.data() + skip);
    if (frame && Confirmed(skip, *frame)) break;
    // An unconfirmed first sync may yet be confirmed by more data.
    if (frame && type_ == kNoStream && skip + frame->bytes + kFrameHeaderBytes > data_.size()) {
      Drop(skip);
      return std::nullopt;
    }
    frame.reset();
  }
  Drop(skip);
  if (!frame || data_.size() < frame->bytes) return std::nullopt;
  type_ = frame->type;
  const int64_t time = samples_ * kClock / frame->rate;
  samples_ += frame->samples;
  return Take(frame->bytes, time, time);
}

}  // namespace tsmux
