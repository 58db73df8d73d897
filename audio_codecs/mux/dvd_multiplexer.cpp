#include "audio_codecs/mux/dvd_multiplexer.h"

#include <algorithm>

#include "audio_codecs/mux/dvd_pack_writer.h"
#include "audio_codecs/mux/packet_sizing.h"

namespace mux {

namespace {
constexpr int32_t kVobuBuffer = 1500000;
constexpr uint32_t kDvdMaxRate = 10080000;
constexpr uint32_t kDvdRateField = kDvdMaxRate / 400;
constexpr int32_t kPackRoom = kDvdPack - 14;
}  // namespace

DvdMultiplexer::DvdMultiplexer(int32_t videoSlots, int32_t audioSlots)
    : ProgramMultiplexer(videoSlots, audioSlots) {
  filling_.Open(kVobuBuffer - kDvdPack, true);
  waiting_.Open(kVobuBuffer, true);
}

MuxRateRange DvdMultiplexer::RateRange() const {
  return {ProgramMultiplexer::RateRange().lowest, kDvdMaxRate};
}

std::unique_ptr<PackWriter> DvdMultiplexer::CreateWriter() const {
  return std::make_unique<DvdPackWriter>();
}

bool DvdMultiplexer::BeforeSetUp() {
  settings_.slotSize = kDvdPack;
  settings_.packetsPerPack = 1;
  return filling_.GetReadPointer() != nullptr && waiting_.GetReadPointer() != nullptr;
}

bool DvdMultiplexer::MoveWaiting() {
  const int32_t n = std::min(waiting_.GetFill(), output_.GetFreeSpace() - 1);
  if (n > 0 && output_.Write(waiting_.GetReadPointer(), n)) waiting_.Consume(n);
  return waiting_.GetFill() == 0;
}

// A VOBU may end once it holds about 0.4 s of data at the mux rate, or
// presents 0.4 s of pictures: a stream running well below its stated rate
// would otherwise gather units of several seconds, where DVD players expect
// at most one. packsAhead counts packs still to be written before the unit.
bool DvdMultiplexer::VobuDue(int64_t pts, int32_t packsAhead) const {
  const int64_t minimum = settings_.currentRate / 40960 + 1;
  constexpr int64_t kUnitTicks = 36000;  // 0.4 s at 90 kHz
  return vobu_.packs + packsAhead >= minimum ||
         (!vobu_.video.empty() && pts / 300 - vobu_.video.front().pts >= kUnitTicks);
}

// A VOBU begins at a timed video packet that opens with a sequence or GOP
// header, once one is due.
bool DvdMultiplexer::StartsVobu(const MuxPacketInfo& info, int32_t timeFlags) const {
  return IsVideoId(info.streamId) && timeFlags != kNoTimes && info.randomAccess &&
         VobuDue(info.pts, 0);
}

// A GOP's first byte in the middle of a packet can open no VOBU, and its
// header would be split from its picture: a packet stops short of a GOP that
// is due to open the next VOBU, which then begins with the following pack.
bool DvdMultiplexer::StopBeforeDueGop(const MuxStream& stream, int32_t payload,
                                      MuxPacketInfo& info) const {
  const UnitMark gop = stream.NextRandomAccess();
  if (gop.offset <= 0 || gop.offset >= payload || !VobuDue(gop.pts, 1)) return false;
  info.bytesAvailable = gop.offset;
  return true;
}

void DvdMultiplexer::OpenVobu() {
  vobu_ = Vobu{};
  vobu_.firstPack = packsWritten_;
  vobu_.previousPacks = previousPacks_;
  // The navigation pack stands first in the stream, so it is timed there (and
  // its bytes count for the clock) although it is built when the VOBU closes.
  scheduler_->Advance(9);
  vobu_.startClock = scheduler_->Clock();
  scheduler_->Advance(kDvdPack - 9);
  ++packsWritten_;
  vobuOpen_ = true;
}

bool DvdMultiplexer::CloseVobu(bool last) {
  if (!MoveWaiting()) return false;
  vobu_.last = last;
  writer_->Attach(&waiting_, kDvdRateField);
  writer_->WritePackHeader(vobu_.startClock);
  writer_->Attach(&filling_, kDvdRateField);
  const auto body = NavPackBody(vobu_, navTimes_, VideoInfo().frameRate);
  waiting_.Write(body.data(), static_cast<int32_t>(body.size()));
  waiting_.Write(filling_.GetReadPointer(), filling_.GetFill());
  filling_.Consume(filling_.GetFill());
  previousPacks_ = vobu_.packs;
  vobuOpen_ = false;
  MoveWaiting();
  return true;
}

bool DvdMultiplexer::WritePack(int index) {
  MuxStream& stream = scheduler_->Stream(index);
  MuxPacketInfo info = stream.PacketInfo(scheduler_->Clock());
  const HeaderSizes sizes = writer_->SizesFor(info);
  PacketLayout layout = IsVideoId(info.streamId) ? SizeVideoPacket(info, kPackRoom, sizes)
                                                 : SizeOtherPacket(info, kPackRoom, sizes);
  // A VOBU that would outgrow its buffer is closed at the next pack.
  const bool full = filling_.GetFreeSpace() < 2 * kDvdPack;
  if (vobuOpen_ && (StartsVobu(info, layout.timeFlags) || full) && !CloseVobu(false)) return false;
  if (!vobuOpen_) OpenVobu();
  if (IsVideoId(info.streamId) && StopBeforeDueGop(stream, layout.payload, info)) {
    layout = SizeVideoPacket(info, kPackRoom, sizes);
  }
  info.timeFlags = layout.timeFlags;
  scheduler_->Advance(9);
  writer_->WritePackHeader(scheduler_->Clock());
  scheduler_->Advance(14 - 9);
  const int32_t stuffing = layout.rest <= settings_.maxStuffing ? layout.rest : 0;
  writer_->WritePacketHeader(info, layout.payload, layout.header, stuffing);
  stream.Send(layout.payload, scheduler_->Clock(), filling_);
  if (layout.rest - stuffing > 0) writer_->WritePadding(layout.rest - stuffing);
  scheduler_->Advance(kPackRoom);
  if (IsVideoId(info.streamId) && info.timeFlags != kNoTimes) {
    vobu_.video.push_back({info.pts / 300, info.pictureType, vobu_.packs});
  }
  ++vobu_.packs;
  ++packsWritten_;
  if (scheduler_->Flushing() && stream.Exhausted()) scheduler_->MarkFinished(index);
  return true;
}

void DvdMultiplexer::Finish() {
  if (vobuOpen_ && vobu_.packs > 1 && !CloseVobu(true)) return;
  vobuOpen_ = false;
  if (MoveWaiting()) EndWithoutCode();
}

void DvdMultiplexer::Produce() {
  writer_->Attach(&filling_, kDvdRateField);
  while (!EndWritten()) {
    if (!MoveWaiting()) {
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
    if (action == MuxAction::kPad) {
      scheduler_->Advance(kDvdPack);  // an idle pack is only time
      continue;
    }
    if (!WritePack(chosen)) return;
  }
}

}  // namespace mux
