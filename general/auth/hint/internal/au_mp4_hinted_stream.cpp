/*
 * Writes a media track and its RTP hint track side by side. A unit given to writeAU is copied into
 * the queue, where schedule sets its send time and rate, then collected by group until a packet's
 * worth is there; build writes the media samples first, has the packetizer cut the packets and
 * stores them as one hint sample. Without ordered transmission the queue is left out. The order is
 * open, writeAU, close: close flushes what is held, closes the media stream and completes the hint
 * track, or removes it if a step failed.
 */
#include "general/auth/hint/internal/au_mp4_hinted_stream.h"

#include <algorithm>
#include <cstdlib>

#include "general/auth/rtp/au_rtp_payload.h"
#include "general/os/os_error.h"
#include "general/util/h264_byte_stream.h"

namespace {

constexpr uint32_t kMpeg4Visual = 0x20, kH264 = 0x21;
constexpr uint32_t kDefaultRate = 64000;
constexpr int kNalLengthSize = 4;
constexpr uint32_t kChunkSamples = 50;
// Hint tracks take ids above the media tracks' so that streams opened later keep theirs.
constexpr uint32_t kHintTrackIds = 1000;
// Both flags must be set for a unit to count as a repetition.
constexpr uint16_t kRepetition = AU_FLAG_RANDOM_ACCESS | AU_FLAG_REPEATED;

// A video object layer start code in the configuration means the stream has resync
// markers to cut packets at.
bool HasVideoObjectLayer(const AU_DecoderConfig& c) {
  const uint8_t* d = c.decoderSpecificInfo;
  if (d == nullptr || c.decoderSpecificInfoSize < 4) return false;
  // Matches 00 00 01 followed by any byte from 0x20 to 0x2F.
  for (uint32_t i = 0; i + 3 < c.decoderSpecificInfoSize; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0xF0) == 0x20) return true;
  }
  return false;
}

// Takes the first value that is set, with the decoder buffer read as one second of data. The
// result is used as a divisor, hence the default at the end.
uint32_t TransmissionRate(const AU_DecoderConfig& c) {
  if (c.avgBitrate) return c.avgBitrate;
  if (c.maxBitrate) return c.maxBitrate;
  if (c.bufferSizeDB) return c.bufferSizeDB * 8;
  return kDefaultRate;
}

// Rounds up for the non-negative values used here: 7 / 2 gives 4. Sending time must not be rounded
// down, or the last bytes would be late.
int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

bool IsStreamingProfile3gpp6(uint32_t profile) { return profile >= 3 && profile <= 6; }

}  // namespace

// ownedMedia_ is declared before track_ and media_, so it already holds the stream when they take
// its pointer.
AU_MP4HintedOutputStream::AU_MP4HintedOutputStream(mp4::Movie* movie,
                                                   std::unique_ptr<AU_MP4OutputStream> media,
                                                   const AU_HintSetup& setup)
    : movie_(movie),
      ownedMedia_(std::move(media)),
      track_(ownedMedia_.get()),
      media_(ownedMedia_.get()),
      setup_(setup) {}

// Nothing is owned here: the SDP stream and the session must stay alive until close() has run,
// which may be as late as the destructor. Units go through the SDP stream, while track_ is the
// media stream inside it.
AU_MP4HintedOutputStream::AU_MP4HintedOutputStream(mp4::Movie* movie, AU_SDPOutputStream* sdp,
                                                   const AU_SDPSession* session,
                                                   const AU_HintSetup& setup)
    : movie_(movie),
      track_(sdp->inner()),
      media_(sdp),
      sdp_(sdp),
      session_(session),
      setup_(setup) {}

AU_MP4HintedOutputStream::~AU_MP4HintedOutputStream() { close(); }

AU_MP4HintedOutputStream::Copy AU_MP4HintedOutputStream::CopyOf(const AU_AccessUnit& unit) {
  Copy copy{unit, std::vector<uint8_t>(unit.data, unit.data + unit.size)};
  // Units stay here after writeAU has returned, so the copy must point at its own bytes and not
  // the caller's.
  copy.unit.data = copy.data.data();
  return copy;
}

int AU_MP4HintedOutputStream::open(const AU_DecoderConfig* config) {
  // The media stream opens first, because its track id and the SDP stream's payload type are
  // needed below.
  if (const int rc = media_->open(config)) return rc;
  if (sdp_) {
    sdp_->setDestinationPort(0);  // the track's description names no port
    setup_.payloadType = sdp_->payloadType();
  }
  const AU_DecoderConfig& c = *config;
  code_ = AU_RTPChoosePayloadFormat(config, setup_.streamingProfile, false);
  odStream_ = c.streamType == AU_STREAM_OBJECT_DESCRIPTORS;
  h264_ = c.objectTypeIndication == kH264;
  timeScale_ = c.timeScale;
  priming_ = c.priming;
  movieTimeScale_ = movie_->TimeScale();
  // The time scale is a divisor throughout. When this fails hintTrack_ stays null, so writeAU
  // refuses units and close() only closes the media stream.
  if (timeScale_ == 0 || movie_->FindTrack(track_->trackId()) == nullptr) return OS_ERR_INTERNAL;
  hintTrack_ = movie_->AddTrack(movie_->FreeTrackId(track_->trackId() + kHintTrackIds),
                                mp4::FourCC("hint"), timeScale_);
  hintTrack_->AddSampleEntry(mp4::RtpHintEntry(setup_.maxPacketSize, timeScale_));
  // The hint track ends where its media track does.
  writer_ = std::make_unique<UT_SampleWriter>(
      hintTrack_, nullptr, timeScale_, kChunkSamples,
      UT_SampleWriter::LastSampleOf(c.streamType, track_->frameRate(), timeScale_));
  packetizer_ = std::make_unique<AU_HintPacketizer>(code_, setup_.payloadType, setup_.maxPacketSize,
                                                    timeScale_);
  if (code_ == AU_PAYLOAD_MP4V && c.decoderSpecificInfo) {
    packetizer_->setLeadingBytes(c.decoderSpecificInfo, c.decoderSpecificInfoSize);
  }
  // All three conditions are needed; otherwise spans are cut by size alone.
  packetizer_->setCutAtResync(c.streamType == AU_STREAM_VISUAL &&
                              c.objectTypeIndication == kMpeg4Visual && HasVideoObjectLayer(c));
  groupCapacity_ = AU_FramePacker(setup_.maxPacketSize, code_, c.objectTypeIndication).capacity();
  // Unit records are written only if packets can hold several units and the profile is 3 to 6.
  packetizer_->setUnitInfo(groupCapacity_ > 1 && IsStreamingProfile3gpp6(setup_.streamingProfile));
  transmissionRate_ = TransmissionRate(c);
  // The time to send a full decoder buffer at the rate, in hundredths of a tick; 800 is 8 bits
  // times 100. A buffer of 8000 bytes at 1000 ticks and 64000 bit/s gives 100000, which is one
  // second.
  initialDelay_ = int64_t(c.bufferSizeDB) * timeScale_ * 800 / transmissionRate_;
  nextSendTime_ = -initialDelay_;
  transmissionEndMs_ = -(initialDelay_ / 100) * 1000 / timeScale_;
  if (setup_.alternateGroups) {
    hintTrack_->SelectByBandwidth(movie_->FindTrack(track_->trackId())->AlternateGroup());
  }
  return OS_OK;
}

int AU_MP4HintedOutputStream::writeAU(const AU_AccessUnit* unit) {
  if (hintTrack_ == nullptr || closed_) return OS_ERR_INTERNAL;
  // The limit is in movie ticks and is converted before comparing: 600 at movie scale 600 is 90000
  // at 90000 ticks. Units at or past it are dropped from both tracks, and the caller still gets
  // OS_OK.
  if (setup_.durationLimit > 0 &&
      unit->dts >= setup_.durationLimit * timeScale_ / movieTimeScale_) {
    return OS_OK;
  }
  if (!setup_.orderedTransmission) return group(*unit, unit->dts, transmissionRate_);
  queue_.push_back(CopyOf(*unit));
  // Set again on the stored element, so that it points at the buffer this element owns.
  queue_.back().unit.data = queue_.back().data.data();
  queuedBytes_ += unit->size;
  return schedule(false);
}

// Sends the queue's first unit early enough that the queued bytes leave at the rate
// before their decoding times, but never more than the initial delay early.
int AU_MP4HintedOutputStream::schedule(bool force) {
  const int64_t scale = int64_t(timeScale_) * 800;
  while (!queue_.empty()) {
    const int64_t first = queue_.front().unit.dts * 100;
    // Unless forced, the first unit waits until the queue spans the initial delay, because the
    // rate below depends on the units that follow it.
    if (!force && queue_.back().unit.dts * 100 < first + initialDelay_) break;
    // The latest of three times wins: when the previous unit has been sent, when sending must
    // start for the queued bytes to be in time, and the earliest start allowed.
    nextSendTime_ =
        std::max({nextSendTime_, first - CeilDiv(int64_t(queuedBytes_) * scale, transmissionRate_),
                  first - initialDelay_});
    // A unit leaves at least a hundredth of a tick before its decoding time, which also keeps the
    // first span in the loop below positive.
    if (nextSendTime_ >= first) nextSendTime_ = first - 1;
    int64_t rate = transmissionRate_;
    int64_t bytes = 0;
    // Raises the rate until the bytes up to each queued unit arrive by its decoding time. At 1000
    // ticks, 2000 bytes due in 10000 hundredths need 160000 bit/s.
    for (const Copy& q : queue_) {
      bytes += q.unit.size;
      const int64_t span = q.unit.dts * 100 - nextSendTime_;
      if (span > 0) rate = std::max(rate, bytes * scale / span);
    }
    const AU_AccessUnit& front = queue_.front().unit;
    const int rc = group(front, nextSendTime_ / 100, uint32_t(rate));
    // The next unit cannot start before this one has been sent at its rate. front refers into the
    // queue, so its size is read before pop_front.
    nextSendTime_ += int64_t(front.size) * scale / rate;
    queuedBytes_ -= front.size;
    // The unit is removed before rc is checked, so a failed unit is not tried again.
    queue_.pop_front();
    if (rc != OS_OK) return rc;
  }
  return OS_OK;
}

int AU_MP4HintedOutputStream::group(const AU_AccessUnit& unit, int64_t sendTime, uint32_t rate) {
  // The first unit sets send time and rate for the whole group, as its units share a packet.
  if (group_.empty()) {
    groupSendTime_ = sendTime;
    groupRate_ = rate;
  }
  group_.push_back(CopyOf(unit));
  group_.back().unit.data = group_.back().data.data();
  return group_.size() >= groupCapacity_ ? flushGroup() : OS_OK;
}

int AU_MP4HintedOutputStream::flushGroup() {
  if (group_.empty()) return OS_OK;
  const int rc = build(group_, groupSendTime_, groupRate_);
  // The group is emptied even when build failed.
  group_.clear();
  return rc;
}

int AU_MP4HintedOutputStream::build(std::vector<Copy>& units, int64_t sendTime, uint32_t rate) {
  const AU_AccessUnit& first = units[0].unit;
  // The stream's first unit is never a repetition, since the media track does not hold anything
  // yet.
  const bool repetition = (first.flags & kRepetition) == kRepetition && mediaSampleCount_ > 0;
  // Repeated object descriptors go into neither track.
  if (odStream_ && repetition) return OS_OK;
  // Self-contained samples carry their own bytes: a repetition is not written to the media track
  // again, and object descriptors can differ from what the media track stores.
  const bool selfContained = odStream_ || repetition;
  std::vector<AU_HintUnit> hintUnits;
  if (repetition) {
    hintUnits.push_back({&units[0].unit, hintSampleCount_ + 1});
  } else if (const int rc = writeMedia(units, &hintUnits)) {
    return rc;
  }
  std::vector<mp4::HintPacket> packets;
  // Rate 0 makes the packetizer send all packets at the decoding time.
  const AU_HintPacing pacing{sendTime, setup_.orderedTransmission ? rate : 0};
  const int rc = packetizer_->packetize(hintUnits.data(), uint32_t(hintUnits.size()), selfContained,
                                        pacing, &packets);
  // An empty unit or a group of AMR no-data frames gives no packets; the media samples stay and no
  // hint sample is written.
  if (rc != OS_OK || packets.empty()) return rc;
  return writeHintSample(packets, units, selfContained, sendTime, rate);
}

// The media track gets the units; the hint track refers to them as the media track
// stores them (H.264 with length-prefixed NAL units).
int AU_MP4HintedOutputStream::writeMedia(std::vector<Copy>& units,
                                         std::vector<AU_HintUnit>* hintUnits) {
  for (Copy& u : units) {
    // The media stream must get the unit as it came in, before the steps below replace its bytes
    // with the form that is hinted.
    if (const int rc = media_->writeAU(&u.unit)) return rc;
    ++mediaSampleCount_;
    if (odStream_ && session_) {
      mp4::Bytes full;
      if (!session_->streamingObjectDescriptors(*sdp_, u.unit.data, u.unit.size, &full)) {
        return OS_ERR_INTERNAL;
      }
      u.data = std::move(full);
      u.unit.data = u.data.data();
      u.unit.size = uint32_t(u.data.size());
    }
    // The packetizer walks 4-byte NAL lengths, and its offsets must fit the sample as stored, so
    // the unit is converted the same way here.
    if (h264_) {
      uint8_t* converted = nullptr;
      size_t size = 0;
      if (const int rc =
              UT_H264ConvertAU(kNalLengthSize, u.unit.data, u.unit.size, &converted, &size)) {
        return rc;
      }
      u.data.assign(converted, converted + size);
      free(converted);
      u.unit.data = u.data.data();
      u.unit.size = uint32_t(size);
    }
    // Sample numbers start at 1: the media count has just been raised, while the hint sample is
    // yet to be written. The pointer stays valid because units is not resized.
    hintUnits->push_back({&u.unit, odStream_ ? hintSampleCount_ + 1 : mediaSampleCount_});
  }
  return OS_OK;
}

int AU_MP4HintedOutputStream::writeHintSample(const std::vector<mp4::HintPacket>& packets,
                                              const std::vector<Copy>& units, bool selfContained,
                                              int64_t sendTime, uint32_t rate) {
  mp4::Bytes additional;
  if (selfContained) {
    // Joined in unit order, which the offsets added up in packetizeGroup rely on.
    for (const Copy& u : units) additional.insert(additional.end(), u.data.begin(), u.data.end());
  }
  uint64_t sampleBytes = 0;
  for (const mp4::HintPacket& p : packets) {
    statistics_.Add(p, int32_t(int64_t(p.relativeTime) * 1000 / timeScale_));
    overheadBytes_ += 40 + p.HeaderBytes();
    // Header bytes count as overhead, so only the unit's own bytes are summed here.
    sampleBytes += p.PayloadBytes() - p.HeaderBytes();
  }
  const AU_AccessUnit& first = units[0].unit;
  if (!firstSample_) {
    statistics_.largestDelta =
        std::max(statistics_.largestDelta, uint32_t((first.dts - lastDts_) * 1000 / timeScale_));
  }
  const mp4::Bytes sample = mp4::HintSample(packets, additional);
  if (const int rc = writer_->BeginSample(first.dts)) return rc;
  writer_->ChunkData().insert(writer_->ChunkData().end(), sample.begin(), sample.end());
  if (const int rc =
          writer_->EndSample(first.cts, first.dts, (first.flags & AU_FLAG_RANDOM_ACCESS) != 0)) {
    return rc;
  }
  // Raised only after the sample is stored, so that build can use the count plus one as the next
  // sample's number.
  ++hintSampleCount_;
  if (firstSample_) firstDts_ = first.dts;
  firstSample_ = false;
  lastDts_ = first.dts;
  units_ += units.size();
  payloadBytes_ += sampleBytes;
  // Send time plus the time the bytes take at the rate: 1000 bytes at 1000 ticks and 64000 bit/s
  // take 125 ticks, so a send time of 500 ends at 625 ms.
  transmissionEndMs_ =
      (int64_t(sampleBytes) * timeScale_ * 8 / rate + sendTime) * 1000 / timeScale_;
  return OS_OK;
}

int AU_MP4HintedOutputStream::flush() {
  if (hintTrack_ == nullptr || closed_) return OS_OK;
  // The queue is emptied into the group first; flushGroup then writes a group that is not full.
  const int rc = schedule(true);
  return rc == OS_OK ? flushGroup() : rc;
}

int AU_MP4HintedOutputStream::setDuration(int64_t duration) {
  const int rc = flush();
  // Set even if the flush failed; rc still reports that failure.
  if (setup_.durationLimit <= 0) setup_.durationLimit = duration;
  return rc;
}

int AU_MP4HintedOutputStream::close() {
  if (closed_) return OS_OK;
  int rc = flush();
  // Set after flush(), which does nothing once the stream is closed.
  closed_ = true;
  if (sdp_ && hintTrack_ && !firstSample_ && lastDts_ > firstDts_) {
    // Overhead in bits per second over the decoding time covered: 5000 bytes in 180000 ticks at
    // 90000 is 20000. The check above keeps the divisor positive. It is set before the media
    // stream closes, and the description is taken after.
    sdp_->setExtraBandwidth(
        uint32_t(overheadBytes_ * 8 * timeScale_ / uint64_t(lastDts_ - firstDts_)));
  }
  const int mediaRc = media_->close();
  if (sdp_ && mediaRc == OS_OK) takeDescription();
  if (hintTrack_ == nullptr) return mediaRc;
  // The earliest failure is the one returned, and finishTrack runs only if nothing failed. On
  // failure the hint track goes and the media track stays.
  if (rc == OS_OK) rc = mediaRc;
  if (rc == OS_OK) rc = finishTrack();
  if (rc != OS_OK) {
    movie_->RemoveTrack(hintTrack_->Id());
    hintTrack_ = nullptr;
  }
  return rc;
}

void AU_MP4HintedOutputStream::takeDescription() {
  setup_.rtpmap = sdp_->encoding();
  setup_.mediaSdp = sdp_->mediaText();
}

int AU_MP4HintedOutputStream::finishTrack() {
  const int64_t end =
      setup_.durationLimit > 0 ? setup_.durationLimit * timeScale_ / movieTimeScale_ : 0;
  if (const int rc = writer_->Finish(end)) return rc;
  // The hint track starts where its media track does: after an empty edit, not inside itself,
  // and like it leaves out the coder's priming, so both end together.
  const uint64_t hinted = hintTrack_->MediaDuration();
  const uint64_t priming = std::min<uint64_t>(priming_, hinted);
  // Length without priming, in movie ticks: 97024 ticks at 48000 less 1024 leave 96000, which is
  // 1200 at movie scale 600. If nothing is left, the edit gets one second.
  const uint64_t media = (hinted - priming) * movieTimeScale_ / timeScale_;
  const int64_t start = std::max<int64_t>(firstDts_ * movieTimeScale_ / timeScale_, 0);
  hintTrack_->InsertDelayedMediaEdit(uint64_t(start), media ? media : movieTimeScale_, priming);
  const uint64_t packets = statistics_.packets;
  const uint32_t maxPdu = setup_.maxPacketSize;
  // The average adds the 12-byte RTP header to each packet's payload and is capped at the packet
  // limit; without packets it is 0.
  const uint32_t avgPdu =
      packets ? uint32_t(std::min<uint64_t>(maxPdu, statistics_.payloadBytes / packets + 12)) : 0;
  const uint32_t avgRate =
      media ? uint32_t(std::min<uint64_t>(transmissionRate_,
                                          statistics_.payloadBytes * movieTimeScale_ * 8 / media))
            : 0;
  hintTrack_->SetHintHeader(uint16_t(maxPdu), uint16_t(avgPdu), transmissionRate_, avgRate);
  hintTrack_->SetEnabled(false);
  // Sample constructors with track index 0 read the first track this reference names.
  hintTrack_->AddReference(mp4::FourCC("hint"), track_->trackId());
  statistics_.payloadType = setup_.payloadType;
  statistics_.rtpmap = setup_.rtpmap;
  hintTrack_->AddUserData(mp4::FourCC("hinf"), mp4::HintInformation(statistics_));
  // The control line names the hint track, not the media track. It is appended directly, so
  // mediaSdp must end with its own line break.
  const std::string sdp =
      setup_.mediaSdp + "a=control:trackID=" + std::to_string(hintTrack_->Id()) + "\r\n";
  hintTrack_->AddUserData(mp4::FourCC("hnti"), mp4::TrackSdp(sdp));
  return OS_OK;
}

int AU_MP4HintedOutputStream::getStats(uint32_t stats[AU_STATS_WORDS]) {
  // 64-bit values take two words, the low one first. Words not set below stay 0.
  const auto put64 = [stats](int at, uint64_t v) {
    stats[at] = uint32_t(v);
    stats[at + 1] = uint32_t(v >> 32);
  };
  std::fill(stats, stats + AU_STATS_WORDS, 0);
  stats[0] = uint32_t(units_);
  put64(2, payloadBytes_);
  put64(4, uint64_t(lastDts_));
  stats[6] = timeScale_;
  put64(8, uint64_t(transmissionEndMs_));
  put64(10, overheadBytes_);
  return OS_OK;
}

int AU_MP4HintedOutputStream::configure(const AU_DecoderConfig* config) {
  // Goes to the media stream only; the packetizer keeps the leading bytes and settings it got in
  // open().
  return media_->configure(config);
}
