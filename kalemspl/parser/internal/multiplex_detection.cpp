// The detectors of multiplexed streams: system and program streams, and the PES
// packets of a transport stream.
#include <cstring>
#include <new>

#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/internal/stream_detector.h"

namespace kalem {

MultiplexStreamDetector::MultiplexStreamDetector(uint16_t firstIdentifier,
                                                 uint16_t streamIdentifier)
    : StreamDetector(firstIdentifier, streamIdentifier) {
  handlers_.Set(kSystemHeaderId, &MultiplexStreamDetector::OnSystemHeader);
  handlers_.Set(kPacketHeaderId, &MultiplexStreamDetector::OnMpeg1Packet);
  handlers_.Set(kPesHeaderId, &MultiplexStreamDetector::OnPacket);
  handlers_.Set(kPackHeaderId, &MultiplexStreamDetector::OnPack);
}

MultiplexStreamDetector::~MultiplexStreamDetector() = default;

// Makes the detector on first request; later calls for the same low byte return it whatever
// `audio` says. OnPacket looks in the same slots but creates nothing, so packets count only after
// this call.
StreamDetector* MultiplexStreamDetector::DetectorFor(uint32_t streamId, bool audio) {
  Ref<StreamDetector>& slot = streams_[streamId & 0xFF];
  const auto id = static_cast<uint16_t>(streamId);
  if (!slot) {
    if (audio) slot = MakeRef<AudioStreamDetector>(FirstIdentifier(), id);
    else slot = MakeRef<VideoStreamDetector>(FirstIdentifier(), id);
  }
  return slot.get();
}

// Succeeds with a null *info when the stream is done but no system header is held.
uint32_t MultiplexStreamDetector::GetStreamInfo(const ParserInfoBlock** info) const {
  if (!IsDone() || info == nullptr) return kParseFailed;
  *info = systemHeader_ ? &systemHeader_->head : nullptr;
  return kParseOk;
}

// With no streams this returns true and a count of 0, so OnPacket also compares the count with the
// expected number.
bool MultiplexStreamDetector::AllStreamsDone(int32_t* count) const {
  *count = 0;
  bool all = true;
  for (const auto& stream : streams_) {
    if (!stream) continue;
    ++*count;
    all = all && stream->IsDone();
  }
  return all;
}

uint32_t MultiplexStreamDetector::OnSystemHeader(ParserInfoBlock& block) {
  auto& header = *static_cast<SystemHeaderInfo*>(block.data);
  const bool first = !systemHeader_;
  if (first) systemHeader_.reset(new (std::nothrow) SystemHeaderBlock);
  // CountStreams needs the previous header's bounds, so these are replaced only afterwards.
  // stream_kind is changed before the copy below, so the stored header carries it too.
  const BoundsUpdate update = CountStreams(expectedStreams_, audioBound_, videoBound_, header);
  if (update.split) header.stream_kind = 2;
  SetStreamType(update.split ? 3 : 8);
  expectedStreams_ = update.expected;
  audioBound_ = header.audio_bound;
  videoBound_ = header.video_bound;
  if (systemHeader_) std::memcpy(&systemHeader_->fields, &header, sizeof header);
  return kParseOk;
}

uint32_t MultiplexStreamDetector::OnMpeg1Packet(ParserInfoBlock& block) {
  // Type 3, set by a split system header, outlasts these packets; otherwise the type becomes 1.
  if (StreamType() != 3) SetStreamType(1);
  return OnPacket(block);
}

uint32_t MultiplexStreamDetector::OnPacket(ParserInfoBlock& block) {
  Ref<StreamDetector>& stream = streams_[FactsOf(block).stream_id & 0xFF];
  if (!stream) return kParseOk;
  const uint32_t result = stream->DispatchInfoBlock(&block);
  if (result != kParseOk) return result;
  // Without an expected count the end is left to OnPack or EndOfData. With 3 expected, two
  // finished streams are not enough.
  if (expectedStreams_ >= 1) {
    const bool all = AllStreamsDone(&streamsFound_);
    if (all && streamsFound_ >= expectedStreams_) SetDone();
  }
  return kParseOk;
}

uint32_t MultiplexStreamDetector::OnPack(ParserInfoBlock& block) {
  if (expectedStreams_ != 0) return kParseOk;
  const auto scr = static_cast<int64_t>(block.As<PackHeaderInfo>().scr);
  if (firstScr_ < 0) firstScr_ = scr;
  // A difference of 90000 still waits and 90001 goes on; a clock that has gone back waits too.
  if (scr - firstScr_ < 90001) return kParseOk;
  // A second into a stream without a system header: what has been found is all.
  EndStreams(false);
  // EndStreams left the number of streams here. Zero lets the next pack try again, as the guard at
  // the top returns on anything else.
  if (!IsDone()) expectedStreams_ = 0;
  return kParseOk;
}

void MultiplexStreamDetector::EndOfData() { EndStreams(true); }

void MultiplexStreamDetector::EndStreams(bool passOver) {
  bool all = true, any = false;
  expectedStreams_ = 0;
  for (auto& stream : streams_) {
    if (!stream) continue;
    ++expectedStreams_;
    stream->EndOfData();
    all = all && stream->IsDone();
    any = any || stream->IsDone();
  }
  // No streams at all counts as all finished. At the end of the data one finished stream is
  // enough, while OnPack's call needs them all.
  if (all || (passOver && any)) SetDone();
}

PesStreamDetector::PesStreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier)
    : StreamDetector(firstIdentifier, streamIdentifier) {
  handlers_.Set(kPesHeaderId, &PesStreamDetector::OnPesHeader);
  handlers_.Set(kPacketHeaderId, &PesStreamDetector::OnMpeg1Packet);
}

uint32_t PesStreamDetector::GetStreamInfo(const ParserInfoBlock** info) const {
  if (!IsDone() || info == nullptr || !child_) return kParseFailed;
  *info = nullptr;
  // The child's result is dropped, so a child that fails without writing leaves *info null and the
  // call still succeeds.
  child_->GetStreamInfo(info);
  return kParseOk;
}

void PesStreamDetector::EndOfData() {
  SetDone();
  if (child_) child_->EndOfData();
}

// Only video and audio ids set a type, 6 or 7. On another id OnPesHeader ends the detection, while
// OnMpeg1Packet reports a failure.
bool PesStreamDetector::TypeFrom(uint32_t streamId) {
  if (!IsVideoStreamId(streamId) && !IsAudioStreamId(streamId)) return false;
  SetStreamType(IsVideoStreamId(streamId) ? 6 : 7);
  if (child_ && child_->IsDone()) SetDone();
  return true;
}

uint32_t PesStreamDetector::OnPesHeader(ParserInfoBlock& block) {
  if (!TypeFrom(FactsOf(block).stream_id)) SetDone();
  return kParseOk;
}

uint32_t PesStreamDetector::OnMpeg1Packet(ParserInfoBlock& block) {
  return TypeFrom(FactsOf(block).stream_id) ? kParseOk : kParseFailed;
}

}  // namespace kalem
