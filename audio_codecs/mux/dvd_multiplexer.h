// DVD-Video VOB: 2048-byte packs of one packet each, gathered into video
// object units (VOBUs) that each open with a navigation pack; no end code.
#pragma once

#include "audio_codecs/mux/dvd_nav_pack.h"
#include "audio_codecs/mux/mux_kinds.h"
#include "audio_codecs/mux/packet_sizing.h"

namespace mux {

class DvdMultiplexer : public ProgramMultiplexer {
 public:
  DvdMultiplexer(int32_t videoSlots, int32_t audioSlots);

  MuxRateRange RateRange() const override;

 protected:
  std::unique_ptr<PackWriter> CreateWriter() const override;
  int32_t MaxStuffing() const override { return 7; }
  int32_t VideoBuffer(const MuxVideoStreamInfo&) const override { return 237568; }
  bool BeforeSetUp() override;
  void Produce() override;
  void PrepareOutput() override { MoveWaiting(); }

 private:
  // Moves the finished VOBU into the output as far as it has room; true when
  // nothing waits any more.
  bool MoveWaiting();
  // Whether a unit with this presentation time (27 MHz) may open the next VOBU.
  bool VobuDue(int64_t pts, int32_t packsAhead) const;
  // Whether the pack about to be written begins a new VOBU.
  bool StartsVobu(const MuxPacketInfo& info, int32_t timeFlags) const;
  // Ends a video packet of this payload before a GOP that is due to open the
  // next VOBU; true when it cut the bytes the packet may take.
  bool StopBeforeDueGop(const MuxStream& stream, int32_t payload, MuxPacketInfo& info) const;
  void OpenVobu();
  // Builds the navigation pack and hands the VOBU over to wait for output;
  // false while the one before still waits.
  bool CloseVobu(bool last);
  // Writes one pack of the stream; false when it has to wait for output room.
  bool WritePack(int index);
  void Finish();

  audio::ByteFifo filling_;  // packs of the VOBU being built
  audio::ByteFifo waiting_;  // a finished VOBU, navigation pack first
  bool vobuOpen_ = false;
  Vobu vobu_;
  NavTimes navTimes_;
  int64_t packsWritten_ = 0;
  int32_t previousPacks_ = 0;
};

}  // namespace mux
