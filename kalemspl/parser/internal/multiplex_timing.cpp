// The trackers of multiplexes: the per-stream trackers they keep, and the system and
// program stream kind, which passes pack and packet headers on to the tracker of each
// stream and decides when the whole input is timed.
#include "kalemspl/parser/internal/packet_header_parser.h"
#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/multiplex_info.h"

namespace kalem {

StreamTrackers::StreamTrackers(uint32_t keyCount) : streams_(keyCount) {}

StreamTrackers::~StreamTrackers() = default;

// Returns the slot's tracker, made on the first request for the key. The audio argument counts
// only at that moment: a later call with the other value still gets the existing tracker. A key
// outside the table, or a failed allocation, gives null.
PacketHeaderParser* StreamTrackers::TrackerFor(uint32_t key, bool audio) {
  if (key >= streams_.size()) return nullptr;
  Ref<PacketHeaderParser>& slot = streams_[key];
  if (!slot) {
    if (audio) slot = MakeRef<AudioPacketHeaderParser>();
    else slot = MakeRef<VideoPacketHeaderParser>();
    // A tracker made after SetScrCorrection was called would otherwise miss the switch, which is
    // why the container remembers it too.
    if (slot) slot->SetScrCorrection(scrCorrection_);
  }
  return slot.get();
}

void StreamTrackers::SetScrCorrection(bool on) {
  for (auto& stream : streams_)
    if (stream) stream->SetScrCorrection(on);
  scrCorrection_ = on;
}

void StreamTrackers::NoteClock(int64_t clock) {
  for (auto& stream : streams_)
    if (stream) stream->NoteClock(clock);
}

// There is no single rate for a group of streams, so this fails even while active; ask the
// stream's own tracker.
uint32_t StreamTrackers::GetUnitRate(double* rate) const {
  *rate = 0;
  return kParseFailed;
}

uint32_t StreamTrackers::GetTicksPerUnit(double* ticks) const {
  *ticks = 0;
  return kParseFailed;
}

uint32_t StreamTrackers::Reset() {
  if (!active_) return kParseFailed;
  for (auto& stream : streams_) {
    if (!stream) continue;
    const uint32_t result = stream->Reset();
    // Stops at the first stream that fails: the streams before it are already reset, while the
    // later ones and this object's own records are not.
    if (result != kParseOk) return result;
  }
  return PacketHeaderParser::Reset();
}

uint32_t StreamTrackers::ResetForSeek() {
  if (!active_) return kParseFailed;
  for (auto& stream : streams_)
    if (stream) stream->ResetForSeek();
  return PacketHeaderParser::ResetForSeek();
}

MultiplexPacketHeaderParser::MultiplexPacketHeaderParser() : StreamTrackers(256) {
  handlers_.Set(kPackHeaderId, &MultiplexPacketHeaderParser::OnPack);
  handlers_.Set(kSystemHeaderId, &MultiplexPacketHeaderParser::OnSystemHeader);
  handlers_.Set(kPesHeaderId, &MultiplexPacketHeaderParser::OnPacket);
  handlers_.Set(kPacketHeaderId, &MultiplexPacketHeaderParser::OnPacket);
}

// Counts inactive trackers too. With no tracker at all it returns true and a count of 0, so
// OnPacket also compares the count with the announced number.
bool MultiplexPacketHeaderParser::AllStreamsActive(int32_t* count) const {
  *count = 0;
  bool all = true;
  for (const auto& stream : streams_) {
    if (!stream) continue;
    ++*count;
    all = all && stream->IsActive();
  }
  return all;
}

// A stream that ended untimed (a damaged packet's stream id, say) holds up none.
void MultiplexPacketHeaderParser::EndOfData() {
  active_ = ended_ = true;
  bool all = true, any = false;
  expectedStreams_ = 0;
  for (auto& stream : streams_) {
    if (!stream) continue;
    ++expectedStreams_;
    stream->EndOfData();
    all = all && stream->IsActive();
    any = any || stream->IsActive();
  }
  // One timed stream is enough here: with three trackers of which one is active, the input is
  // active. It stays inactive only if trackers exist and none was timed.
  active_ = all || any;
}

uint32_t MultiplexPacketHeaderParser::OnPack(ParserInfoBlock& block) {
  // The streams see the pack first, so their clocks are up to date before the packets that follow
  // it are judged.
  for (auto& stream : streams_) {
    if (!stream) continue;
    const uint32_t result = stream->DispatchInfoBlock(&block);
    if (result != kParseOk) return result;
  }
  SetPlace(block);
  const auto scr = static_cast<int64_t>(block.As<PackHeaderInfo>().scr);
  current_.pts = current_.dts = scr;
  if (active_) return kParseOk;
  if (first_.pts < 0) first_.pts = first_.dts = scr;
  // Without a system header the input counts as timed a second into it.
  if (scr - first_.pts > 90000 && expectedStreams_ == 0) {
    const bool all = AllStreamsActive(&streamsFound_);
    expectedStreams_ = all ? streamsFound_ : 0;
    active_ = all;
  }
  return kParseOk;
}

uint32_t MultiplexPacketHeaderParser::OnSystemHeader(ParserInfoBlock& block) {
  const auto& header = block.As<SystemHeaderInfo>();
  // CountStreams needs the bounds of the previous header, so they are replaced only after the
  // call.
  expectedStreams_ = CountStreams(expectedStreams_, audioBound_, videoBound_, header).expected;
  audioBound_ = header.audio_bound;
  videoBound_ = header.video_bound;
  return kParseOk;
}

uint32_t MultiplexPacketHeaderParser::OnPacket(ParserInfoBlock& block) {
  Ref<PacketHeaderParser>& stream = streams_[FactsOf(block).stream_id & 0xFF];
  // Packets of streams nobody requested a tracker for are skipped without error.
  if (!stream) return kParseOk;
  const uint32_t result = stream->DispatchInfoBlock(&block);
  if (result != kParseOk) return result;
  if (!active_ && expectedStreams_ >= 1) {
    const bool all = AllStreamsActive(&streamsFound_);
    // With two streams announced, one active tracker is not enough; a third, untimed tracker would
    // hold the input back as well.
    active_ = all && streamsFound_ >= expectedStreams_;
  }
  return kParseOk;
}

}  // namespace kalem
