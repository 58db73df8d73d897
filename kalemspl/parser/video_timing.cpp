// Access-unit timing of video streams: pictures are numbered by the groups of
// pictures before them and their temporal reference; presentation follows display
// order and decoding the order of the stream.
#include <cmath>

#include "kalemspl/parser/internal/packet_header_parser.h"
#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/video_header_info.h"

namespace kalem {

namespace {

// Indexed by the 4-bit frame_rate_code. Codes 1 to 8 are the standard's rates; 0 and the reserved
// codes fall back to 25, so a sequence header cannot give a rate of zero to divide by.
constexpr double kPictureRates[16] = {25.0, 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94,
                                      60.0, 25.0,   25.0, 25.0, 25.0,  25.0, 25.0, 25.0};

// An order word holds the decoding position in its high half and the temporal reference in its low
// half: position 3 with reference 5 is 0x300000005. The cast through int32_t keeps the sign, so a
// low half of 0xFFFFFFFF reads as -1.
int64_t LowHalf(int64_t word) { return static_cast<int32_t>(word & 0xFFFFFFFF); }
int64_t HighHalf(int64_t word) { return word >> 32; }

}  // namespace

VideoPacketHeaderParser::VideoPacketHeaderParser() {
  handlers_.Set(kSequenceHeaderId, &VideoPacketHeaderParser::OnSequenceHeader);
  handlers_.Set(kSequenceExtensionId, &VideoPacketHeaderParser::OnSequenceExtension);
  handlers_.Set(kGroupOfPicturesId, &VideoPacketHeaderParser::OnGroupOfPictures);
  handlers_.Set(kPictureHeaderId, &VideoPacketHeaderParser::OnPicture);
}

uint32_t VideoPacketHeaderParser::Reset() {
  // Until a first picture has been timed there are no start values to return to.
  if (!active_) return kParseFailed;
  gopTime_ = firstGopTime_;
  picturesInGroup_ = frameCounter_ = decodingPosition_ = 0;
  lastTemporalReference_ = -1;
  presentationBase_ =
      HalfUp(first_.dts - (LowHalf(first_.order) + first_.unitNumber) * ticksPerUnit_);
  return PacketHeaderParser::Reset();
}

// After a jump the place in the stream is unknown, and -1 says so in each of these fields. Time
// codes, packet times or a restored record fill them again.
uint32_t VideoPacketHeaderParser::ResetForSeek() {
  if (!active_) return kParseFailed;
  gopTime_ = presentationBase_ = frameCounter_ = picturesInGroup_ = lastTemporalReference_ = -1;
  return PacketHeaderParser::ResetForSeek();
}

// A record given back after a jump sets the group's values it was timed with.
uint32_t VideoPacketHeaderParser::SetCurrentRecord(const TimingRecord* record) {
  if (!active_) return kParseFailed;
  if (record == nullptr) return kParseOk;
  current_ = *record;
  // The group's start is found by going back t pictures. At 25 pictures a second, a record with t
  // = 5, 1200 ms and pts 108000 gives a group time of 1000 ms and a base of 108000 - 5 * 3600 =
  // 90000.
  const int64_t t = LowHalf(record->order);
  gopTime_ = HalfUp(record->ms - t * 1000.0 / unitsPerSecond_);
  presentationBase_ = HalfUp(record->pts - t * ticksPerUnit_);
  decodingPosition_ = HighHalf(record->order);
  // Counts the restored picture as already seen, so the next new picture gets the following
  // position, while a second field, recognised by the reference kept below, shares this one.
  picturesInGroup_ = decodingPosition_ + 1;
  frameCounter_ = record->unitNumber;
  lastTemporalReference_ = t;
  return kParseOk;
}

// Length of a picture in 90 kHz ticks: 3600 at 25 pictures a second. It stays a double because
// 29.97 gives about 3003.003, and rounding here would add up over a group.
void VideoPacketHeaderParser::SetTicks() {
  if (unitsPerSecond_ > 0) ticksPerUnit_ = 90000.0 / unitsPerSecond_;
}

uint32_t VideoPacketHeaderParser::OnSequenceHeader(ParserInfoBlock& block) {
  // sequenceRate_ keeps the header's own rate, so that the extension scales that and a repeated
  // extension does not scale twice.
  sequenceRate_ = unitsPerSecond_ =
      kPictureRates[block.As<SequenceHeaderInfo>().frame_rate_code & 15];
  SetTicks();
  return kParseOk;
}

uint32_t VideoPacketHeaderParser::OnSequenceExtension(ParserInfoBlock& block) {
  const auto& f = block.As<SequenceExtensionInfo>();
  unitsPerSecond_ =
      (f.frame_rate_extension_n + 1.0) * sequenceRate_ / (f.frame_rate_extension_d + 1);
  SetTicks();
  return kParseOk;
}

// Closes the previous group and opens a new one. The time code becomes milliseconds: 00:01:02 and
// 5 pictures at 25 a second is 62000 + 200 = 62200.
uint32_t VideoPacketHeaderParser::OnGroupOfPictures(ParserInfoBlock& block) {
  const auto& f = block.As<GroupOfPicturesInfo>();
  const double rate = unitsPerSecond_;
  if (rate > 0)
    gopTime_ = HalfUp(f.time_code_pictures * 1000.0 / rate + f.time_code_seconds * 1000.0 +
                      f.time_code_minutes * 60000.0 + f.time_code_hours * 3600000.0);
  // Only the first group before activation sets the origin from which later time codes are
  // measured.
  if (!active_ && firstGopTime_ < 0) firstGopTime_ = gopTime_;
  // The base moves on by the pictures of the finished group: 12 pictures of 3600 ticks add 43200.
  // The remainder by 2^33 follows the wrap of 33-bit time stamps. If a part is unknown, the base
  // becomes -1 and waits for a packet time.
  if (packetHeadersSeen_ && presentationBase_ >= 0 && rate > 0 && picturesInGroup_ >= 0)
    presentationBase_ = static_cast<int64_t>(
        std::fmod(presentationBase_ + picturesInGroup_ * ticksPerUnit_, 8589934592.0));
  else presentationBase_ = -1;
  // Counts the pictures before this group. After a jump the count is unknown and is estimated from
  // the time codes: 2000 ms past the first group at 25 a second gives 50.
  if (frameCounter_ >= 0 && picturesInGroup_ >= 0) frameCounter_ += picturesInGroup_;
  else if (gopTime_ >= 0 && firstGopTime_ >= 0)
    frameCounter_ = static_cast<int64_t>((gopTime_ - firstGopTime_) * rate * 0.001);
  // Cleared only now, since both the base and the frame counter above needed the old count.
  picturesInGroup_ = 0;
  lastTemporalReference_ = -1;  // a new group numbers its pictures afresh
  return kParseOk;
}

uint32_t VideoPacketHeaderParser::OnPicture(ParserInfoBlock& block) {
  // Without a rate from a sequence header no time can be worked out.
  if (ticksPerUnit_ <= 0) return kParseOk;
  const int64_t t = block.As<PictureHeaderInfo>().temporal_reference;
  SetPlace(block);
  // Must be compared before the next line overwrites the previous reference.
  const bool repeat = t == lastTemporalReference_;  // the second field of a frame
  lastTemporalReference_ = t;
  TakePacketTime(block.position, false);
  if (!active_) TimeFirstPicture(t, repeat);
  NumberPicture(t, repeat);
  StampPicture(t);
  // Counted after numbering, so positions start at 0, and once per frame even when it comes as two
  // fields. A negative count stays unknown.
  if (picturesInGroup_ >= 0 && !repeat) ++picturesInGroup_;
  current_.order = decodingPosition_ << 32 | t;
  return kParseOk;
}

// Runs for each picture until the parser is active, and fixes the times of the stream's first
// picture, from which Reset starts again.
void VideoPacketHeaderParser::TimeFirstPicture(int64_t t, bool repeat) {
  const double rate = unitsPerSecond_;
  // A stream that starts without a group header counts from time zero.
  if (gopTime_ < 0) gopTime_ = firstGopTime_ = frameCounter_ = picturesInGroup_ = 0;
  if (first_.unitNumber < 0) {
    first_.position = current_.position;
    first_.counter = current_.counter;
    first_.unitNumber = current_.unitNumber = frameCounter_ = decodingPosition_ = 0;
    first_.order = t;
    current_.ms = first_.ms = HalfUp(t * 1000.0 / rate + gopTime_);
  } else {
    if (!repeat) ++decodingPosition_;
    current_.ms = HalfUp((t + current_.unitNumber) * 1000.0 / rate + gopTime_);
  }
  const double ticks = ticksPerUnit_;
  const int64_t firstT = LowHalf(first_.order);
  // With no packet headers nothing better will come, so time starts at zero and the first picture
  // is enough to activate.
  if (!packetHeadersSeen_) {
    first_.pts = HalfUp(firstT * ticks);
    first_.dts = 0;
    current_.dts = HalfUp((decodingPosition_ + current_.unitNumber) * ticks);
    current_.pts = HalfUp((t + current_.unitNumber) * ticks);
    active_ = true;
    return;
  }
  current_.pts = current_.dts = pending_.pts;
  pending_.pts = pending_.dts = -1;
  if (first_.dts >= 0 || current_.pts < 0) return;  // the next picture tries again
  // The time of display place 0, reckoned back from the first timed picture. If the first picture
  // had t = 2 and no time, and the next has t = 0 and pts 90000, this is 90000 and the first
  // picture gets pts 90000 + 2 * 3600 = 97200.
  const double toZero = current_.pts - (t + current_.unitNumber) * ticks;
  first_.pts = HalfUp(toZero + (firstT + first_.unitNumber) * ticks);
  first_.dts = HalfUp(toZero);
  active_ = true;
}

void VideoPacketHeaderParser::NumberPicture(int64_t t, bool repeat) {
  // The exchange uses the restored number once; later pictures count on from it.
  if (pending_.unitNumber >= 0) {  // restored after a jump
    frameCounter_ = std::exchange(pending_.unitNumber, -1);
    picturesInGroup_ = decodingPosition_ = HighHalf(pending_.order);
  } else if (picturesInGroup_ >= 0 && frameCounter_ >= 0) {
    // The first field has already been counted, so with 3 pictures counted its second field goes
    // back to position 2.
    decodingPosition_ = picturesInGroup_ - (repeat ? 1 : 0);
  }
  // The number is that of the pictures before the group, equal for the whole group; the place
  // within it is in order.
  current_.unitNumber = frameCounter_;
  const double rate = unitsPerSecond_;
  if (pending_.ms >= 0) {
    current_.ms = std::exchange(pending_.ms, -1);
    // Recovers the group's start from the restored time, so that the pictures after this one can
    // be timed from it.
    gopTime_ = HalfUp(current_.ms - LowHalf(pending_.order) * 1000.0 / rate);
  } else {
    current_.ms = gopTime_ < 0 ? -1 : HalfUp(t * 1000.0 / rate + gopTime_);
  }
}

// Decoding time follows the position in the stream, presentation time the temporal reference.
// Without packet headers, 12 earlier pictures, position 1 and t = 2 give dts 13 * 3600 = 46800 and
// pts 14 * 3600 = 50400.
void VideoPacketHeaderParser::StampPicture(int64_t t) {
  const double ticks = ticksPerUnit_;
  if (!packetHeadersSeen_) {
    if (frameCounter_ < 0) return;
    current_.dts = HalfUp((decodingPosition_ + frameCounter_) * ticks);
    current_.pts = HalfUp((t + frameCounter_) * ticks);
  } else if (pending_.pts >= 0) {
    // A time from a packet replaces the reckoned base, so errors do not build up: pts 97200 at t =
    // 2 sets it to 90000.
    presentationBase_ = HalfUp(pending_.pts - t * ticks);
    current_.pts = pending_.pts;
    current_.dts = HalfUp(decodingPosition_ * ticks) + presentationBase_;
    pending_.pts = pending_.dts = -1;
  } else if (presentationBase_ < 0) {
    current_.pts = current_.dts = -1;  // after a jump, untimed until a packet gives a time
  } else if (current_.pts >= 0) {
    current_.pts = HalfUp(t * ticks + presentationBase_);
    current_.dts = HalfUp(decodingPosition_ * ticks) + presentationBase_;
  }
}

}  // namespace kalem
