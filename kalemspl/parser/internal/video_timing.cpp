// Access-unit timing of video streams: pictures are numbered by the groups of
// pictures before them and their temporal reference; presentation follows display
// order and decoding the order of the stream.
#include <algorithm>
#include <cmath>

#include "kalemspl/parser/internal/packet_header_parser.h"
#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/video_header_info.h"

namespace kalem {

namespace {

// Pictures per second by frame_rate_code. Codes 1 to 8 have rates of their own; 0 and 9 to 15 fall
// back to 25, so any 4-bit code gives a usable rate.
constexpr double kPictureRates[16] = {25.0, 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94,
                                      60.0, 25.0,   25.0, 25.0, 25.0,  25.0, 25.0, 25.0};

// An order word holds the decoding position in its upper 32 bits and the temporal reference in its
// lower 32. The cast restores the sign of the lower half, so a stored -1 reads as -1.
int64_t LowHalf(int64_t word) { return static_cast<int32_t>(word & 0xFFFFFFFF); }
int64_t HighHalf(int64_t word) { return word >> 32; }

}  // namespace

// Only the blocks that bear on timing are handled: the rate, the length of a picture, the start of
// a group and the picture itself.
VideoPacketHeaderParser::VideoPacketHeaderParser() {
  handlers_.Set(kSequenceHeaderId, &VideoPacketHeaderParser::OnSequenceHeader);
  handlers_.Set(kSequenceExtensionId, &VideoPacketHeaderParser::OnSequenceExtension);
  handlers_.Set(kPictureCodingExtensionId, &VideoPacketHeaderParser::OnPictureCodingExtension);
  handlers_.Set(kGroupOfPicturesId, &VideoPacketHeaderParser::OnGroupOfPictures);
  handlers_.Set(kPictureHeaderId, &VideoPacketHeaderParser::OnPicture);
}

uint32_t VideoPacketHeaderParser::Reset() {
  if (!active_) return kParseFailed;
  gopTime_ = firstGopTime_;
  picturesInGroup_ = frameCounter_ = decodingPosition_ = 0;
  lastTemporalReference_ = -1;
  groupStart_ = 0;
  groupCounted_ = true;
  halves_.fill(0);
  presentationBase_ =
      HalfUp(first_.dts - (LowHalf(first_.order) + first_.unitNumber) * ticksPerUnit_);
  return PacketHeaderParser::Reset();
}

uint32_t VideoPacketHeaderParser::ResetForSeek() {
  if (!active_) return kParseFailed;
  // -1 marks a value as unknown. Until a group header, a packet time or a given record supplies
  // it, the code below works around it or leaves pictures untimed.
  gopTime_ = presentationBase_ = frameCounter_ = picturesInGroup_ = lastTemporalReference_ = -1;
  groupStart_ = -1;
  groupCounted_ = false;
  halves_.fill(0);
  return PacketHeaderParser::ResetForSeek();
}

// A record given back after a jump sets the group's values it was timed with.
uint32_t VideoPacketHeaderParser::SetCurrentRecord(const TimingRecord* record) {
  if (!active_) return kParseFailed;
  if (record == nullptr) return kParseOk;
  current_ = *record;
  const int64_t t = LowHalf(record->order);
  const double before = HalvesBefore(t);
  // Takes the time of the pictures shown earlier in the group off the record's own time. A half
  // lasts 500 / rate ms, so at 25 pictures per second 8 halves before it take off 160 ms.
  gopTime_ = HalfUp(record->ms - before * 500.0 / unitsPerSecond_);
  presentationBase_ = HalfUp(record->pts - before * HalfTicks());
  groupStart_ = packetHeadersSeen_ ? -1 : record->pts - before * HalfTicks();
  groupCounted_ = false;
  decodingPosition_ = HighHalf(record->order);
  // The record's picture is already counted, so the next one decodes one place later.
  picturesInGroup_ = decodingPosition_ + 1;
  frameCounter_ = record->unitNumber;
  lastTemporalReference_ = t;
  return kParseOk;
}

void VideoPacketHeaderParser::SetTicks() {
  // Ticks of the 90 kHz clock per picture: 3600 at 25 pictures per second. A rate of 0 leaves the
  // earlier value.
  if (unitsPerSecond_ > 0) ticksPerUnit_ = 90000.0 / unitsPerSecond_;
}

uint32_t VideoPacketHeaderParser::OnSequenceHeader(ParserInfoBlock& block) {
  // sequenceRate_ keeps the header's own rate, so that a repeated sequence extension scales that
  // and not a rate already scaled.
  sequenceRate_ = unitsPerSecond_ =
      kPictureRates[block.As<SequenceHeaderInfo>().frame_rate_code & 15];
  SetTicks();
  return kParseOk;
}

uint32_t VideoPacketHeaderParser::OnSequenceExtension(ParserInfoBlock& block) {
  const auto& f = block.As<SequenceExtensionInfo>();
  // With n = 1 and d = 0 a rate of 25 becomes 50; with both 0 it is unchanged.
  unitsPerSecond_ =
      (f.frame_rate_extension_n + 1.0) * sequenceRate_ / (f.frame_rate_extension_d + 1);
  SetTicks();
  progressiveSequence_ = f.progressive_sequence != 0;
  return kParseOk;
}

// The extension follows its picture's header: it tells how long that picture lasts,
// which times the pictures after it in display order.
uint32_t VideoPacketHeaderParser::OnPictureCodingExtension(ParserInfoBlock& block) {
  const auto& f = block.As<PictureCodingExtensionInfo>();
  const int64_t t = lastTemporalReference_;
  if (t < 0 || t >= static_cast<int64_t>(halves_.size())) return kParseOk;
  int halves = 2;  // a field picture's pair lasts a frame
  // Lengths are in halves of a frame time. In a progressive sequence a repeated picture is shown
  // as two or three whole frames, 4 or 6 halves; otherwise one field is added, which makes 3.
  if (f.picture_structure == 3 && f.repeat_first_field != 0)
    halves = progressiveSequence_ ? (f.top_field_first != 0 ? 6 : 4) : 3;
  // The second field of a frame has the same temporal reference, so it finds the entry filled and
  // does not count in the mean again.
  if (halves_[t] == 0) {
    halvesSeen_ += halves;
    ++picturesMeasured_;
  }
  halves_[t] = static_cast<uint8_t>(halves);
  return kParseOk;
}

// Notes a counted group's start, or takes one noted for the group at this place.
void VideoPacketHeaderParser::PlaceGroup(int64_t position) {
  // groups_ is sorted by position with one entry per place; inserting at the lower bound keeps it
  // so.
  const auto at = std::lower_bound(
      groups_.begin(), groups_.end(), position,
      [](const CountedGroup& group, int64_t place) { return group.position < place; });
  const bool noted = at != groups_.end() && at->position == position;
  // After a jump the start is only an estimate, so a start noted earlier for this place replaces
  // it. Estimates are not noted themselves.
  if (noted && !groupCounted_) {
    groupStart_ = at->start;
    groupCounted_ = true;
  } else if (!noted && groupCounted_ && groupStart_ >= 0) {
    groups_.insert(at, {position, groupStart_});
  }
}

double VideoPacketHeaderParser::HalvesBefore(int64_t t) const {
  // Before any picture has been measured, a length of 2 halves, one frame time, is assumed.
  const double mean =
      picturesMeasured_ > 0 ? static_cast<double>(halvesSeen_) / picturesMeasured_ : 2.0;
  const int64_t known = std::min<int64_t>(t, static_cast<int64_t>(halves_.size()));
  double sum = 0;
  for (int64_t i = 0; i < known; ++i) {
    // Pictures arrive in decoding order, so one shown earlier may not have been measured yet. The
    // length two places back is tried first, as film pulldown alternates between 3 and 2: with 3
    // and 2 known and two unknown after them, the sum before picture 4 is 3 + 2 + 3 + 2 = 10.
    // Failing that, the mean is used.
    if (halves_[i] != 0) sum += halves_[i];
    else if (i >= 2 && halves_[i - 2] != 0) sum += halves_[i - 2];
    else sum += mean;
  }
  return sum + (t - known) * mean;
}

uint32_t VideoPacketHeaderParser::OnGroupOfPictures(ParserInfoBlock& block) {
  const auto& f = block.As<GroupOfPicturesInfo>();
  const double rate = unitsPerSecond_;
  if (rate > 0)
    gopTime_ = HalfUp(f.time_code_pictures * 1000.0 / rate + f.time_code_seconds * 1000.0 +
                      f.time_code_minutes * 60000.0 + f.time_code_hours * 3600000.0);
  if (!active_ && firstGopTime_ < 0) firstGopTime_ = gopTime_;
  // The display length of the group that has just ended. It must be taken before halves_ and
  // picturesInGroup_ are cleared below.
  const double span = picturesInGroup_ >= 0 ? HalvesBefore(picturesInGroup_) * HalfTicks() : -1;
  // Time stamps have 33 bits, so the base wraps at 2 to the power 33, which is 8589934592.
  if (packetHeadersSeen_ && presentationBase_ >= 0 && rate > 0 && span >= 0)
    presentationBase_ = static_cast<int64_t>(std::fmod(presentationBase_ + span, 8589934592.0));
  else presentationBase_ = -1;
  // With the count lost, the number of pictures is estimated from the time codes: 62200 ms after
  // the first group at 25 per second gives 1555.
  if (frameCounter_ >= 0 && picturesInGroup_ >= 0) frameCounter_ += picturesInGroup_;
  else if (gopTime_ >= 0 && firstGopTime_ >= 0)
    frameCounter_ = static_cast<int64_t>((gopTime_ - firstGopTime_) * rate * 0.001);
  if (groupStart_ >= 0 && span >= 0) {
    groupStart_ += span;
  } else {
    groupCounted_ = !active_;  // the stream's first group starts at 0
    groupStart_ = frameCounter_ >= 0 ? frameCounter_ * ticksPerUnit_ : -1;
  }
  if (!packetHeadersSeen_) PlaceGroup(block.position);
  // The table is indexed by temporal reference, which starts again in the new group.
  halves_.fill(0);
  picturesInGroup_ = 0;
  lastTemporalReference_ = -1;  // a new group numbers its pictures afresh
  return kParseOk;
}

uint32_t VideoPacketHeaderParser::OnPicture(ParserInfoBlock& block) {
  // Without a rate no time can be worked out, so the picture is passed over.
  if (ticksPerUnit_ <= 0) return kParseOk;
  const int64_t t = block.As<PictureHeaderInfo>().temporal_reference;
  SetPlace(block);
  const bool repeat = t == lastTemporalReference_;  // the second field of a frame
  lastTemporalReference_ = t;
  TakePacketTime(block.position, false);
  if (!active_) TimeFirstPicture(t, repeat);
  // Numbering comes before stamping because it sets the decoding position that StampPicture uses.
  // The count of pictures goes up only after both, so that they see the number of pictures before
  // this one.
  NumberPicture(t, repeat);
  StampPicture(t);
  if (picturesInGroup_ >= 0 && !repeat) ++picturesInGroup_;
  current_.order = decodingPosition_ << 32 | t;
  return kParseOk;
}

void VideoPacketHeaderParser::TimeFirstPicture(int64_t t, bool repeat) {
  const double rate = unitsPerSecond_;
  // A stream that opens without a group header is treated as if a group had started at time 0.
  if (gopTime_ < 0) gopTime_ = firstGopTime_ = frameCounter_ = picturesInGroup_ = 0;
  if (first_.unitNumber < 0) {
    first_.position = current_.position;
    first_.counter = current_.counter;
    first_.unitNumber = current_.unitNumber = frameCounter_ = decodingPosition_ = 0;
    first_.order = t;
    groupStart_ = 0;
    groupCounted_ = true;
    current_.ms = first_.ms = HalfUp(HalvesBefore(t) * 500.0 / rate + gopTime_);
  } else {
    if (!repeat) ++decodingPosition_;
    current_.ms = HalfUp((t + current_.unitNumber) * 1000.0 / rate + gopTime_);
  }
  const double ticks = ticksPerUnit_;
  const int64_t firstT = LowHalf(first_.order);
  // Without packet headers the stream's own clock starts at 0, so the first picture can be timed
  // at once.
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
  // Goes back from this picture's packet time to the time of unit 0, so that the first picture can
  // be stamped even if the time came with a later one.
  const double toZero = current_.pts - HalvesBefore(t) * HalfTicks() - current_.unitNumber * ticks;
  first_.pts = HalfUp(toZero + HalvesBefore(firstT) * HalfTicks() + first_.unitNumber * ticks);
  first_.dts = HalfUp(toZero);
  active_ = true;
}

void VideoPacketHeaderParser::NumberPicture(int64_t t, bool repeat) {
  if (pending_.unitNumber >= 0) {  // restored after a jump
    // The exchange empties the pending number, so a restored position is applied to one picture
    // only.
    frameCounter_ = std::exchange(pending_.unitNumber, -1);
    picturesInGroup_ = decodingPosition_ = HighHalf(pending_.order);
    if (!packetHeadersSeen_) groupStart_ = frameCounter_ * ticksPerUnit_;
  } else if (picturesInGroup_ >= 0 && frameCounter_ >= 0) {
    // The second field of a frame shares the place of the first, which has already been counted:
    // the third picture gets 2 - 0, its second field 3 - 1.
    decodingPosition_ = picturesInGroup_ - (repeat ? 1 : 0);
  }
  // This is the number of pictures before the group, the same for the whole group; the place
  // within it is in the order word.
  current_.unitNumber = frameCounter_;
  const double rate = unitsPerSecond_;
  if (pending_.ms >= 0) {
    current_.ms = std::exchange(pending_.ms, -1);
    gopTime_ = HalfUp(current_.ms - HalvesBefore(LowHalf(pending_.order)) * 500.0 / rate);
  } else {
    current_.ms = gopTime_ < 0 ? -1 : HalfUp(HalvesBefore(t) * 500.0 / rate + gopTime_);
  }
}

// A picture is shown after those before it in display order, each for its own number of
// fields; decoding goes at the mean pace.
void VideoPacketHeaderParser::StampPicture(int64_t t) {
  const double shown = HalvesBefore(t) * HalfTicks();
  const double decoded = HalvesBefore(decodingPosition_) * HalfTicks();
  if (!packetHeadersSeen_) {
    // With the group's start unknown the stamps are left as they are.
    if (groupStart_ < 0) return;
    current_.dts = HalfUp(groupStart_ + decoded);
    current_.pts = HalfUp(groupStart_ + shown);
  } else if (pending_.pts >= 0) {
    // A packet time moves the base, so later pictures without a time of their own count on from
    // the latest one given.
    presentationBase_ = HalfUp(pending_.pts - shown);
    current_.pts = pending_.pts;
    current_.dts = HalfUp(decoded) + presentationBase_;
    pending_.pts = pending_.dts = -1;
  } else if (presentationBase_ < 0) {
    current_.pts = current_.dts = -1;  // after a jump, untimed until a packet gives a time
  } else if (current_.pts >= 0) {
    current_.pts = HalfUp(shown + presentationBase_);
    current_.dts = HalfUp(decoded) + presentationBase_;
  }
}

}  // namespace kalem
