#include "board_control/tsmux_sdk/ts_multiplexer.h"

#include <algorithm>
#include <cstring>

namespace tsmux {
namespace {

// Decoding starts this long after the first packet; a PES packet may leave
// this long before its decoding time.
constexpr int64_t kStartDelay = kClock / 2;
constexpr int64_t kSendAhead = kClock * 3 / 10;
// The input callback is asked for more only while less than this is held.
constexpr std::size_t kVideoHeld = 1536 * 1024;
constexpr std::size_t kAudioHeld = 256 * 1024;
// What one call of the input callback may give: about a third of a second of 6 Mbit/s video and
// half a second of 224 kbit/s sound, so that what the library holds unsent stays short.
constexpr std::size_t kVideoRing = 256 * 1024;
constexpr std::size_t kAudioRing = 16 * 1024;
constexpr std::uint16_t kFirstPid = 0x10, kLastPid = 0x1FFE;

template <class T>
T Field(const std::uint8_t* record, std::size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

StreamSettings ReadStream(const std::uint8_t* record, std::size_t offset) {
  const auto word = Field<std::uint32_t>(record, offset + kStreamWord);
  return {std::uint16_t(word >> 1 & 0x1FFF),
          {std::uint8_t(Field<std::uint32_t>(record, offset + kStreamPesId)), (word >> 15 & 1) != 0,
           (word >> 16 & 1) != 0},
          int(Field<std::int32_t>(record, offset + kStreamUnits)),
          Field<void*>(record, offset + kStreamInput)};
}

bool ValidPid(std::uint16_t pid) { return pid >= kFirstPid && pid <= kLastPid; }

void Report(const Callbacks& callbacks, void* context, int code, const char* text) {
  if (callbacks.error) callbacks.error(context, code, "mux_sinit", text, nullptr);
}

}  // namespace

bool ReadSettings(const std::uint8_t* record, const Callbacks& callbacks, Settings& s) {
  const auto pids = Field<std::uint32_t>(record, kProgramPidsOffset);
  s = {Field<void*>(record, kContextOffset),
       Field<double>(record, kPatRateOffset),
       Field<double>(record, kPmtRateOffset),
       std::uint16_t(Field<std::uint32_t>(record, kStreamIdOffset)),
       int64_t(Field<std::int32_t>(record, kMuxRateOffset)) * 1000000,
       std::uint16_t(pids & 0x1FFF),
       std::uint16_t(pids >> 13 & 0x1FFF),
       std::uint16_t(Field<std::uint32_t>(record, kProgramNumberOffset)),
       Field<std::int32_t>(record, kPcrPeriodOffset),
       ReadStream(record, kVideoOffset),
       ReadStream(record, kAudioOffset)};
  const std::uint16_t video = s.video.pid, audio = s.audio.pid;
  if (!ValidPid(video) || !ValidPid(audio) || !ValidPid(s.pcrPid) || !ValidPid(s.pmtPid) ||
      video == audio || s.pmtPid == video || s.pmtPid == audio || s.pmtPid == s.pcrPid) {
    Report(callbacks, s.context, kBadPid,
           "PIDs must be 16 to 8190 and the PMT's and streams' apart");
    return false;
  }
  if ((s.video.pes.streamId & 0xF0) != 0xE0 || (s.audio.pes.streamId & 0xE0) != 0xC0) {
    Report(callbacks, s.context, kBadPesId, "PES stream ids must be 0xE0-0xEF and 0xC0-0xDF");
    return false;
  }
  if (!(s.patRate > 0) || !(s.pmtRate > 0) || s.muxRate <= 0 || s.pcrPeriodMs <= 0 ||
      s.video.unitsPerPes <= 0 || s.audio.unitsPerPes <= 0 || s.program == 0) {
    Report(callbacks, s.context, kBadRate, "rates, periods, units and program must be above 0");
    return false;
  }
  return true;
}

TsMultiplexer::Stream::Stream(const StreamSettings& s, std::unique_ptr<UnitParser> p)
    : settings(s), parser(std::move(p)) {}

std::size_t TsMultiplexer::Stream::Held() const {
  std::size_t held = parser->Pending();
  for (const Pes& pes : queue) held += pes.bytes.size();
  return held;
}

TsMultiplexer::TsMultiplexer(const Settings& settings, const Callbacks& callbacks)
    : settings_(settings),
      callbacks_(callbacks),
      video_(settings.video, std::make_unique<VideoUnits>()),
      audio_(settings.audio, std::make_unique<AudioUnits>()) {
  for (Stream* s : {&video_, &audio_}) {
    s->ring.resize(s == &video_ ? kVideoRing : kAudioRing);
    std::uint8_t* base = s->ring.data();
    s->buffer = {base, base + s->ring.size(), base, base, std::int32_t(s->ring.size()), base, 0};
  }
}

// A stream is asked for input only when nothing of it is ready to leave: input taken in ahead
// of need would sit here unsent, while the caller, which steps only while its own buffers hold
// enough of both streams, sees them empty and steps no more until its stop.
bool TsMultiplexer::Pull(Stream& s) {
  if (s.ended || !s.queue.empty() || s.Held() >= (&s == &video_ ? kVideoHeld : kAudioHeld))
    return false;
  InputBuffer& b = s.buffer;
  b.read = b.write = b.base;  // everything taken out before: the buffer is empty
  if (callbacks_.input) callbacks_.input(s.settings.input, &b);
  // Only an empty buffer is offered, so a call that adds nothing is the stream's end.
  if (b.write == b.read) {
    s.ended = true;
    b.ended = 1;
    return false;
  }
  if (b.write > b.read) {
    s.parser->Append(b.read, std::size_t(b.write - b.read));
  } else {
    s.parser->Append(b.read, std::size_t(b.end - b.read));
    s.parser->Append(b.base, std::size_t(b.write - b.base));
  }
  b.read = b.write;
  return true;
}

void TsMultiplexer::ClosePes(Stream& s) {
  std::vector<std::uint8_t> payload;
  for (const AccessUnit& unit : s.units)
    payload.insert(payload.end(), unit.bytes.begin(), unit.bytes.end());
  const AccessUnit& first = s.units.front();
  const int64_t dts = first.dts + kStartDelay, pts = first.pts + kStartDelay;
  s.queue.push_back({PesPacket(s.settings.pes, pts / 300, dts / 300, payload), dts});
  s.units.clear();
}

void TsMultiplexer::Cut(Stream& s) {
  while (std::optional<AccessUnit> unit = s.parser->Next(s.ended)) {
    s.units.push_back(std::move(*unit));
    if (int(s.units.size()) >= s.settings.unitsPerPes) ClosePes(s);
  }
  if (s.ended && !s.units.empty()) ClosePes(s);
}

bool TsMultiplexer::ProgramKnown() const {
  return (video_.ended || video_.parser->Type() != kNoStream) &&
         (audio_.ended || audio_.parser->Type() != kNoStream);
}

TsMultiplexer::Stream* TsMultiplexer::Choose(int64_t now, bool& starved) {
  starved = (!video_.ended && video_.queue.empty()) || (!audio_.ended && audio_.queue.empty());
  if (starved) return nullptr;
  Stream* first = nullptr;
  for (Stream* s : {&video_, &audio_})
    if (!s->queue.empty() && (!first || s->queue.front().dts < first->queue.front().dts)) first = s;
  return first && first->queue.front().dts - kSendAhead <= now ? first : nullptr;
}

int64_t TsMultiplexer::Now() const {
  return packets_ * int64_t(kPacketBytes) * 8 * kClock / settings_.muxRate;
}

int64_t TsMultiplexer::PacketTicks() const {
  return (int64_t(kPacketBytes) * 8 * kClock + settings_.muxRate - 1) / settings_.muxRate;
}

void TsMultiplexer::Emit(const Packet& packet) {
  out_.insert(out_.end(), packet.begin(), packet.end());
  ++packets_;
}

void TsMultiplexer::EmitPayload(Stream& s) {
  Pes& pes = s.queue.front();
  Packet packet;
  s.sent += PayloadPacket(s.settings.pid, s.counter++, s.sent == 0, pes.bytes.data() + s.sent,
                          pes.bytes.size() - s.sent, packet);
  Emit(packet);
  if (s.sent == pes.bytes.size()) {
    s.queue.pop_front();
    s.sent = 0;
  }
}

double TsMultiplexer::Step() {
  if (callbacks_.hold && callbacks_.hold() != 0) return kNeedInput;
  bool took = false;
  for (Stream* s : {&video_, &audio_}) {
    took = Pull(*s) || took;
    Cut(*s);
  }
  if (video_.Drained() && audio_.Drained()) return kFinished;
  // Input taken in is progress too: the caller may offer more.
  if (!ProgramKnown()) return took ? kMayContinue : kNeedInput;
  out_.clear();
  // Everything that may leave goes now: the caller steps only as often as input
  // comes, so a step that left packets behind would fall ever further behind.
  for (;;) {
    const int64_t now = Now();
    if (now >= nextPcr_) {
      // The PCR stamps the arrival of its own last byte, ten bytes into the packet.
      const Stream* owner = settings_.pcrPid == video_.settings.pid   ? &video_
                            : settings_.pcrPid == audio_.settings.pid ? &audio_
                                                                      : nullptr;
      // It carries no payload, so it repeats the count of the PID's last packet.
      const std::uint8_t counter = owner ? std::uint8_t(owner->counter - 1) : 0;
      Emit(PcrPacket(settings_.pcrPid, counter, now + 10 * 8 * kClock / settings_.muxRate));
      // Due a packet early, so that no gap exceeds the period.
      nextPcr_ = now + int64_t(settings_.pcrPeriodMs) * kClock / 1000 - PacketTicks();
      continue;
    }
    if (now >= nextPat_) {
      Emit(SectionPacket(
          kPatPid, patCounter_++,
          PatSection(settings_.transportStreamId, settings_.program, settings_.pmtPid)));
      nextPat_ += int64_t(kClock / settings_.patRate);
      continue;
    }
    if (now >= nextPmt_) {
      std::vector<ProgramStream> streams;
      for (const Stream* s : {&video_, &audio_})
        if (s->parser->Type() != kNoStream) streams.push_back({s->parser->Type(), s->settings.pid});
      Emit(SectionPacket(settings_.pmtPid, pmtCounter_++,
                         PmtSection(settings_.program, settings_.pcrPid, streams)));
      nextPmt_ += int64_t(kClock / settings_.pmtRate);
      continue;
    }
    bool starved = false;
    Stream* s = Choose(now, starved);
    if (starved || (video_.Drained() && audio_.Drained())) break;
    if (s) EmitPayload(*s);
    else Emit(NullPacket());
  }
  if (out_.empty()) return took ? kMayContinue : kNeedInput;
  if (callbacks_.output)
    callbacks_.output(settings_.context, out_.data(), std::int32_t(out_.size()));
  return kMayContinue;
}

}  // namespace tsmux
