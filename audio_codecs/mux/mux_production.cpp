// Production of packs: one packet slot at a time while the scheduler allows
// and the output has room, then the end of the multiplex.
#include <algorithm>

#include "audio_codecs/mux/mux_codes.h"
#include "audio_codecs/mux/packet_sizing.h"
#include "audio_codecs/mux/stream_multiplexer.h"

namespace mux {

namespace {
constexpr uint32_t kProgramEndCode = 0x000001B9;
constexpr int32_t kMinimumChunk = 20;  // room for a pack header and a padding packet
}  // namespace

void StreamMultiplexer::Produce() {
  const int32_t slot = settings_.slotSize;
  for (;;) {
    // A slot is only begun when it can be written whole.
    if (output_.GetFreeSpace() < settings_.outputReserve) {
      errors_.Record(kWarnOutputFull);
      return;
    }
    int chosen = -1;
    const MuxAction action = scheduler_->NextAction(chosen);
    if (action == MuxAction::kDone) {
      Finish();
      return;
    }
    if (action == MuxAction::kWait) return;
    if (action == MuxAction::kPad && !settings_.constantRate) {
      scheduler_->Advance(slot);  // at variable rate an idle slot is only time
      continue;
    }
    WriteSlot(action == MuxAction::kSend ? chosen : -1);
  }
}

void StreamMultiplexer::WriteSlot(int chosen) {
  int32_t headers = 0;
  if (slotCounter_ % settings_.packetsPerPack == 0) {
    scheduler_->Advance(9);  // the SCR stands for the time of its own last byte
    headers = writer_->WritePackHeader(scheduler_->Clock());
    const int32_t period = settings_.systemHeaderPeriod;
    if (period == 0 ? packCounter_ == 0 : packCounter_ % period == 0) {
      headers += writer_->WriteSystemHeader(settings_.system);
    }
    scheduler_->Advance(headers - 9);
    ++packCounter_;
  }
  ++slotCounter_;
  const int32_t room = settings_.slotSize - headers;
  if (chosen < 0) {
    writer_->WritePadding(room);
  } else {
    WritePacket(chosen, room);
  }
  scheduler_->Advance(room);
}

void StreamMultiplexer::WritePacket(int index, int32_t room) {
  MuxStream& stream = scheduler_->Stream(index);
  const int64_t clock = scheduler_->Clock();
  MuxPacketInfo info = stream.PacketInfo(clock);
  const HeaderSizes sizes = writer_->SizesFor(info);
  const PacketLayout layout = IsVideoId(info.streamId) ? SizeVideoPacket(info, room, sizes)
                                                       : SizeOtherPacket(info, room, sizes);
  info.timeFlags = layout.timeFlags;
  const bool flushing = scheduler_->Flushing();
  // The last packet of the multiplex leaves room for the end code in its slot.
  const bool last = flushing && stream.InputEnded() && scheduler_->RunningCount() == 1 &&
                    layout.payload == stream.BytesAvailable();
  int32_t rest = layout.rest;
  if (last && settings_.endMode == 1 && rest >= 4) rest -= 4;
  const int32_t stuffing = rest <= settings_.maxStuffing ? rest : 0;
  writer_->WritePacketHeader(info, layout.payload, layout.header, stuffing);
  stream.Send(layout.payload, clock, output_);
  if (rest - stuffing > 0) writer_->WritePadding(rest - stuffing);
  if (flushing && stream.Exhausted()) scheduler_->MarkFinished(index);
  if (last) Finish();
}

void StreamMultiplexer::Finish() {
  if (endWritten_) return;
  if (settings_.endMode == 1) {
    WriteEndCode();
  } else {
    PadToBlock(settings_.endMode);
  }
}

// Pads the output to a multiple of the block with padding packets (each slot's
// share behind a pack header when one is due), then the end code.
void StreamMultiplexer::PadToBlock(int32_t block) {
  int64_t n = block - static_cast<int64_t>(output_.GetTotalBytes() % block) - 4;
  if (n < kMinimumChunk) n += block;
  if (output_.GetFreeSpace() < n + 8) {
    errors_.Record(kWarnOutputFull);
    return;
  }
  while (n > 0) {
    int64_t chunk = std::min<int64_t>(n, settings_.slotSize);
    if (n - chunk > 0 && n - chunk < kMinimumChunk) chunk = n - kMinimumChunk;
    int32_t header = 0;
    scheduler_->Advance(9);
    if (slotCounter_ % settings_.packetsPerPack == 0)
      header = writer_->WritePackHeader(scheduler_->Clock());
    ++slotCounter_;
    writer_->WritePadding(static_cast<int32_t>(chunk - header));
    scheduler_->Advance(chunk - 9);
    n -= chunk;
  }
  WriteEndCode();
}

void StreamMultiplexer::WriteEndCode() {
  output_.PutBigEndian32(kProgramEndCode);
  endWritten_ = true;
}

}  // namespace mux
