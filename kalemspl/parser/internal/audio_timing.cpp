// Access-unit timing of audio streams: frames are counted from the first one, and
// timed from their number or from the packet they start in.
#include <algorithm>

#include "kalemspl/parser/audio_frame_info.h"
#include "kalemspl/parser/internal/packet_header_parser.h"
#include "kalemspl/parser/internal/parse_status.h"

namespace kalem {

AudioPacketHeaderParser::AudioPacketHeaderParser() {
  handlers_.Set(kMpegAudioFrameId, &AudioPacketHeaderParser::OnMpegAudioFrame);
  handlers_.Set(kAc3FrameId, &AudioPacketHeaderParser::OnAc3Frame);
  handlers_.Set(kLpcmAudioId, &AudioPacketHeaderParser::OnLpcm);
}

// Frames are counted from the first one by their place. MPEG audio frames are whole
// bytes around a fractional mean (padding adds a byte to some): the number is the
// distance over that mean, rounded, so that the count does not drift however long
// the stream. An encoder that never pads (twolame's default) makes every 44.1 kHz
// frame the shorter length: until a padded frame is seen, that length is the mean. ADTS frames
// vary in length: their payload length stands for the mean length, which is only an
// estimate.
uint32_t AudioPacketHeaderParser::OnMpegAudioFrame(ParserInfoBlock& block) {
  const auto& f = block.As<MpegAudioFrameInfo>();
  if (!active_ && firstPosition_ < 0) firstPosition_ = block.position;
  double frameBytes = 0;
  const bool adts = f.layer_index == 3;
  variableFrames_ = adts || f.stream_frames > 0;
  if (adts) {
    frameBytes = f.frame_size;
  } else if (f.sampling_frequency > 0) {
    // The header block keeps the padding bit at 44.1 kHz only.
    padded_ = padded_ || f.padding_bit != 0 || f.sampling_frequency != 44100;
    frameBytes =
        padded_ ? f.samples_per_frame / 8.0 * f.bit_rate / f.sampling_frequency : f.frame_size;
  }
  return OnFrame(block, f.sampling_frequency, f.samples_per_frame, frameBytes, firstPosition_,
                 !adts);
}

// AC-3 frame sizes count 16-bit words, and positions are counted from the byte before 0.
uint32_t AudioPacketHeaderParser::OnAc3Frame(ParserInfoBlock& block) {
  const auto& f = block.As<Ac3FrameInfo>();
  return OnFrame(block, f.sampling_frequency, f.samples_per_frame, 2.0 * f.frame_size, -1, false);
}

// LPCM frames carry no timing of their own.
uint32_t AudioPacketHeaderParser::OnLpcm(ParserInfoBlock& block) {
  SetPlace(block);
  TakePacketTime(block.position, true);
  current_.pts = current_.dts = current_.unitNumber = current_.ms = -1;
  current_.order = 0;
  active_ = true;
  return kParseOk;
}

uint32_t AudioPacketHeaderParser::OnFrame(const ParserInfoBlock& block, uint32_t rate,
                                          uint32_t samples, double frameBytes,
                                          int64_t firstPosition, bool rounded) {
  SetPlace(block);
  TakePacketTime(block.position, true);
  if (active_) return TimeFrame(block, frameBytes, firstPosition, rounded);
  if (unitsPerSecond_ == 0 && samples > 0) unitsPerSecond_ = static_cast<double>(rate) / samples;
  if (unitsPerSecond_ <= 0) return kParseFailed;  // a reserved rate: nothing can be timed
  if (ticksPerUnit_ == 0) ticksPerUnit_ = 90000.0 / unitsPerSecond_;
  if (first_.unitNumber >= 0) {  // after a jump the numbering goes on
    current_.unitNumber = current_.unitNumber < 0 ? 0 : current_.unitNumber + 1;
    current_.ms = static_cast<int64_t>(1000.0 / unitsPerSecond_ * current_.unitNumber);
  } else {
    first_.position = block.position;
    first_.counter = block.counter;
    first_.unitNumber = first_.order = first_.ms = 0;
    current_.unitNumber = current_.order = current_.ms = 0;
    NoteCounted(block.position, 0);
  }
  pending_.order = 0;
  TimeFirstFrame();
  return kParseOk;
}

void AudioPacketHeaderParser::TimeFirstFrame() {
  const double offset = current_.unitNumber * ticksPerUnit_;
  if (!packetHeadersSeen_) {
    first_.pts = first_.dts = 0;
    current_.pts = current_.dts = HalfUp(offset);
    active_ = true;
    return;
  }
  current_.pts = current_.dts = pending_.dts;
  pending_.pts = pending_.dts = -1;
  if (first_.dts >= 0 || current_.dts < 0) return;  // the next frame tries again
  first_.pts = first_.dts = HalfUp(current_.dts - offset);
  active_ = true;
}

void AudioPacketHeaderParser::NoteCounted(int64_t position, int64_t number) {
  if (number % kIndexStep != 0) return;
  if (!index_.empty() && index_.back().number >= number) return;  // counted again
  index_.push_back({position, number});
}

bool AudioPacketHeaderParser::NumberFromIndex(int64_t position, int64_t* number) const {
  const auto at = std::lower_bound(
      index_.begin(), index_.end(), position,
      [](const CountedFrame& frame, int64_t place) { return frame.position < place; });
  if (at == index_.end() || at->position != position) return false;
  *number = at->number;
  return true;
}

bool AudioPacketHeaderParser::CountedPlace(int64_t time, int64_t* position) const {
  if (!active_ || packetHeadersSeen_ || !variableFrames_ || index_.empty()) return false;
  const CountedFrame* found = nullptr;
  for (const CountedFrame& frame : index_) {
    if (HalfUp(frame.number * ticksPerUnit_) > time) break;
    found = &frame;
  }
  if (found == nullptr) return false;
  *position = found->position;
  return true;
}

uint32_t AudioPacketHeaderParser::TimeFrame(const ParserInfoBlock& block, double frameBytes,
                                            int64_t firstPosition, bool rounded) {
  current_.order = 0;
  int64_t number = 0;
  if (pending_.unitNumber >= 0) {
    number = std::exchange(pending_.unitNumber, -1);
  } else if (current_.unitNumber >= 0) {
    number = current_.unitNumber + 1;
    if (!packetHeadersSeen_) NoteCounted(block.position, number);
  } else if (packetHeadersSeen_) {
    if (pending_.pts < 0) return kParseOk;
    number = HalfUp((pending_.pts - first_.pts) / ticksPerUnit_);
  } else if (variableFrames_) {
    if (!NumberFromIndex(block.position, &number)) {
      current_.pts = current_.dts = current_.unitNumber = current_.ms = -1;
      return kParseOk;
    }
  } else {
    if (frameBytes < 1) return kParseFailed;  // free format: no size to count frames by
    const int64_t distance = block.position - firstPosition;
    number = rounded ? HalfUp(static_cast<double>(distance) / frameBytes)
                     : distance / static_cast<int64_t>(frameBytes);
  }
  current_.unitNumber = number;
  current_.ms = static_cast<int64_t>(1000.0 / unitsPerSecond_ * number);
  if (!packetHeadersSeen_) {
    current_.pts = current_.dts = HalfUp(number * ticksPerUnit_);
  } else if (pending_.dts >= 0) {
    current_.pts = current_.dts = pending_.dts;
    pending_.pts = pending_.dts = -1;
  } else if (current_.pts >= 0) {
    current_.pts = current_.dts = current_.pts + HalfUp(ticksPerUnit_);
  }
  return kParseOk;
}

}  // namespace kalem
