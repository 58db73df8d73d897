/*
 * Lays out a system stream as equal time slots of one sector each. The caller gives no sizes or
 * rate: BeforeSetUp takes them from the format and the video bit rate, and AfterSetUp corrects
 * what the common set-up derived. Produce writes the header sectors once, then data or padding
 * sectors as the scheduler decides. Each sector ends by advancing the scheduler's clock by the
 * same step.
 */
#include "audio_codecs/mux/vcd_multiplexer.h"

#include "audio_codecs/mux/mpeg1_pack_writer.h"
#include "audio_codecs/mux/vcd_sectors.h"

namespace mux {

namespace {
constexpr int32_t kVcdThreshold = 2302;
constexpr int32_t kVcdOutputReserve = 4608;
constexpr int64_t kVcdOriginBase = 20000;  // 90 kHz
}  // namespace

// Each pair comes to 2352 bytes per sector: 1,411,200 / 8 * 1200 / 90000, with the ticks falling
// as the rate rises. The bounds are inclusive, so 1,152,000 still gets the lowest rate.
VcdTiming VcdTimingFor(uint32_t videoBitRate) {
  if (videoBitRate <= 1152000) return {1411200, 1200};
  if (videoBitRate <= 2528000) return {2822400, 600};
  return {4233600, 400};
}

// The zeros and false get past Start's rate tests; BeforeSetUp then sets the values that apply.
int32_t VcdMultiplexer::StartVcd(int32_t flag, bool ownsOutput) {
  flag_ = flag;
  return Start(0, 0, 0, false, ownsOutput);
}

MuxRateRange VcdMultiplexer::RateRange() const {
  const uint32_t rate = VcdTimingFor(VideoInfo().bitRate).rate;
  return {rate, rate};
}

uint32_t VcdMultiplexer::CheckVideo(const MuxVideoStreamInfo& info) const {
  if ((info.inputForm & 3) == 0) return kVideoFormRefused;
  if (info.videoKind != 1) return kVideoKindNotAllowed;
  return 0;
}

uint32_t VcdMultiplexer::CheckAudio(const MuxAudioStreamInfo& info) const {
  if ((info.inputForm & 3) == 0) return kAudioFormRefused;
  if (info.audioKind != 32) return kAudioKindNotAllowed;
  if (info.channels != 1 && info.channels != 2) return kAudioChannelsNotAllowed;
  if (info.bitRate != 112000u * static_cast<uint32_t>(info.channels)) return kAudioRateNotAllowed;
  if (info.sampleRate != 44100) return kAudioSampleRateNotAllowed;
  return 0;
}

std::unique_ptr<PackWriter> VcdMultiplexer::CreateWriter() const {
  return std::make_unique<Mpeg1PackWriter>();
}

bool VcdMultiplexer::BeforeSetUp() {
  const VcdTiming timing = VcdTimingFor(VideoInfo().bitRate);
  sectorTicks_ = timing.sectorTicks;
  settings_.maxRate = timing.rate;
  settings_.constantRate = true;
  settings_.slotSize = kVcdSector;
  settings_.packetsPerPack = 1;
  return true;
}

void VcdMultiplexer::AfterSetUp() {
  settings_.readyThreshold = kVcdThreshold;
  settings_.outputReserve = kVcdOutputReserve;
  // Above 1,856,000 bit/s the system header states a larger video buffer; the
  // model and the packet headers keep the standard one.
  const int64_t rate = settings_.maxRate;
  for (SystemHeaderFields::Entry& entry : settings_.system.streams) {
    if (IsVideoId(entry.streamId) && rate > 1856000) {
      // Dividing before multiplying gives a whole number of 1024-byte units: 69 * 1024 = 70656 at
      // 2,822,400 bit/s and 104 * 1024 = 106496 at 4,233,600.
      entry.bufferSize = static_cast<int32_t>((rate * 46 + 2280) / 1856000 * 1024);
    }
  }
}

// Ignores the common start delay and allows the time of two sectors instead: at 1200 ticks each,
// 22400 * 300 = 6,720,000.
int64_t VcdMultiplexer::StreamOrigin(int64_t) const {
  return (kVcdOriginBase + 2 * sectorTicks_) * 300;
}

// A sector holding a system header for one stream: 2324 bytes for video,
// 2304 for audio.
void VcdMultiplexer::WriteHeaderSector(const SystemHeaderFields::Entry& entry) {
  const bool video = IsVideoId(entry.streamId);
  SystemHeaderFields fields;
  fields.rateBound = settings_.maxRate / 400;
  fields.audioBound = video ? 0 : 1;
  fields.videoBound = video ? 1 : 0;
  fields.csps = true;
  fields.audioLock = true;
  fields.videoLock = true;
  fields.streams = {entry};
  const int32_t headers =
      writer_->WritePackHeader(scheduler_->Clock()) + writer_->WriteSystemHeader(fields);
  writer_->WritePadding((video ? kVcdSector : kVcdAudioSector) - headers);
  if (!video) CompleteAudioSector();
  EndSector();
}

void VcdMultiplexer::CompleteAudioSector() {
  static constexpr uint8_t kZeros[kVcdSector - kVcdAudioSector] = {};
  if (flag_ != 0) output_.Write(kZeros, sizeof kZeros);
}

void VcdMultiplexer::WriteDataSector(int index) {
  MuxStream& stream = scheduler_->Stream(index);
  const int64_t clock = scheduler_->Clock();
  MuxPacketInfo info = stream.PacketInfo(clock);
  const bool video = IsVideoId(info.streamId);
  const bool ended = stream.InputEnded();
  const VcdSector s = !video  ? VcdAudioSector(info, ended)
                      : ended ? VcdLastVideoSectors(info)
                              : VcdVideoSector(info);
  info.timeFlags = s.timeFlags;
  // One end code closes the multiplex, in the room the last sector keeps for
  // it; a stream that ends earlier fills its last sector instead.
  const bool final = s.last && scheduler_->RunningCount() == 1;
  int32_t stuffing = s.stuffing, padding = s.padding;
  // The last video sector is laid out with at least 12 bytes of padding, so 8 or more remain after
  // the end code takes its 4.
  if (video && final) padding -= 4;
  // VcdAudioSector left these 4 bytes free. For a payload of 1000 without times, 12 + 9 + 1
  // stuffing + 1000 + 1278 padding + 4 = 2304.
  if (!video && s.last && !final) (padding > 0 ? padding : stuffing) += 4;
  writer_->WritePackHeader(clock);
  writer_->WritePacketHeader(info, s.payload + (s.zeroByte ? 1 : 0), s.header, stuffing);
  stream.Send(s.payload, clock, output_);
  if (s.zeroByte) output_.PutByte(0);
  if (padding > 0) writer_->WritePadding(padding);
  if (!video) CompleteAudioSector();
  // Must follow the test for final, which counts this stream as still running.
  if (ended && stream.Exhausted()) scheduler_->MarkFinished(index);
  if (final) WriteEndCode();
  EndSector();
}

void VcdMultiplexer::Produce() {
  for (;;) {
    if (output_.GetFreeSpace() < settings_.outputReserve) {
      errors_.Record(kWarnOutputFull);
      return;
    }
    if (!headerSectorsWritten_) {
      for (const SystemHeaderFields::Entry& entry : settings_.system.streams)
        WriteHeaderSector(entry);
      headerSectorsWritten_ = true;
      continue;
    }
    int chosen = -1;
    const MuxAction action = scheduler_->NextAction(chosen);
    if (action == MuxAction::kDone) {
      // A later step can come here again; the test keeps it from writing a second end code.
      if (!EndWritten()) WriteEndCode();
      return;
    }
    if (action == MuxAction::kWait) return;
    if (action == MuxAction::kPad) {
      // An idle slot still fills a sector, 12 bytes of pack header and 2312 of padding, which
      // keeps the rate constant.
      writer_->WritePackHeader(scheduler_->Clock());
      writer_->WritePadding(kVcdSector - 12);
      EndSector();
      continue;
    }
    WriteDataSector(chosen);
  }
}

}  // namespace mux
