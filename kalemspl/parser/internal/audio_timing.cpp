// Access-unit timing of audio streams: frames are counted from the first one, and
// timed from their number or from the packet they start in.
#include <algorithm>
#include <cmath>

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
// bytes around a fractional mean (padding adds a slot to some), or all of the shorter
// length where the encoder never pads (twolame's default): the frame's place tells its
// number while it fits one of the two. Where the bit rate changes (VBR without a tag)
// or a place fits neither, the frames are counted one by one instead, as those of a
// tagged VBR stream and ADTS frames (whose lengths vary) always are.
uint32_t AudioPacketHeaderParser::OnMpegAudioFrame(ParserInfoBlock& block) {
  const auto& f = block.As<MpegAudioFrameInfo>();
  if (!active_ && firstPosition_ < 0) firstPosition_ = block.position;
  const bool adts = f.layer_index == 3;
  if (!adts && firstFrame_.rate == 0 && f.sampling_frequency > 0) {
    firstFrame_ = {f.layer_index,
                   f.bit_rate,
                   f.sampling_frequency,
                   f.frame_size,
                   f.layer_index == 0 ? 4u : 1u,
                   f.samples_per_frame / 8.0 * f.bit_rate / f.sampling_frequency};
  }
  if (!adts && firstFrame_.rate != 0 &&
      (f.bit_rate != firstFrame_.bitRate || f.sampling_frequency != firstFrame_.rate ||
       f.layer_index != firstFrame_.layer))
    StartCounting();
  variableFrames_ = adts || f.stream_frames > 0 || counting_;
  return OnFrame(block, f.sampling_frequency, f.samples_per_frame,
                 adts ? f.frame_size : firstFrame_.mean, firstPosition_, !adts);
}

bool AudioPacketHeaderParser::FitsPlace(int64_t distance, int64_t number) {
  const double off = std::abs(static_cast<double>(distance) - number * firstFrame_.mean);
  const bool padded = lengths_ != Lengths::kUnpadded && off <= firstFrame_.slot;
  const bool unpadded =
      lengths_ != Lengths::kPadded && distance == number * int64_t{firstFrame_.length};
  if (padded != unpadded) lengths_ = padded ? Lengths::kPadded : Lengths::kUnpadded;
  return padded || unpadded;
}

bool AudioPacketHeaderParser::NumberFromPlace(int64_t distance, int64_t* number) {
  const int64_t byMean = HalfUp(static_cast<double>(distance) / firstFrame_.mean);
  const int64_t byLength = distance / std::max<int64_t>(1, firstFrame_.length);
  if (lengths_ != Lengths::kUnpadded && byMean != byLength) {
    // Both ways may fit, each with its own number: only counting tells then.
    const Lengths before = lengths_;
    const bool meanFits = FitsPlace(distance, byMean);
    lengths_ = before;
    const bool lengthFits = lengths_ != Lengths::kPadded && FitsPlace(distance, byLength);
    lengths_ = before;
    if (meanFits == lengthFits) return false;
    *number = meanFits ? byMean : byLength;
  } else {
    *number = lengths_ == Lengths::kUnpadded ? byLength : byMean;
  }
  return FitsPlace(distance, *number);
}

void AudioPacketHeaderParser::StartCounting() {
  if (counting_ || packetHeadersSeen_) return;
  counting_ = variableFrames_ = true;
  // Numbers from a place may be wrong: the frames wait for a counted place.
  if (!countedFromFirst_) current_.pts = current_.dts = current_.unitNumber = current_.ms = -1;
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
    countedFromFirst_ = true;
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
  // MPEG audio frames numbered without packet times, while their places tell.
  const bool byPlace = rounded && !packetHeadersSeen_ && !variableFrames_;
  if (pending_.unitNumber >= 0) {
    number = std::exchange(pending_.unitNumber, -1);
    countedFromFirst_ = true;
  } else if (current_.unitNumber >= 0) {
    number = current_.unitNumber + 1;
    if (byPlace && frameBytes >= 1 && !FitsPlace(block.position - firstPosition, number))
      StartCounting();
    if (current_.unitNumber < 0) return kParseOk;  // counting starts at a counted place
    if (!packetHeadersSeen_ && countedFromFirst_) NoteCounted(block.position, number);
  } else if (packetHeadersSeen_) {
    if (pending_.pts < 0) return kParseOk;
    number = HalfUp((pending_.pts - first_.pts) / ticksPerUnit_);
  } else if (!variableFrames_ && frameBytes < 1) {
    return kParseFailed;  // free format: no size to count frames by
  } else if (!variableFrames_ && !rounded) {
    number = (block.position - firstPosition) / static_cast<int64_t>(frameBytes);
    countedFromFirst_ = false;
  } else if (!variableFrames_ && NumberFromPlace(block.position - firstPosition, &number)) {
    countedFromFirst_ = false;
  } else {
    StartCounting();
    if (!NumberFromIndex(block.position, &number)) {
      current_.pts = current_.dts = current_.unitNumber = current_.ms = -1;
      return kParseOk;
    }
    countedFromFirst_ = true;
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
