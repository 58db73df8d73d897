// VCD: an MPEG-1 system stream in sectors: two leading system-header sectors,
// then one packet per sector (2324 bytes video, 2304 audio) at a constant rate
// set by the video bit rate, each sector a fixed time apart.
#pragma once

#include "audio_codecs/mux/stream_multiplexer.h"

namespace mux {

class VcdMultiplexer : public StreamMultiplexer {
 public:
  VcdMultiplexer() : StreamMultiplexer(1, 1) {}

  int32_t StartVcd(int32_t flag, bool ownsOutput) override;
  // The one rate the video's bit rate sets.
  MuxRateRange RateRange() const override;

 protected:
  uint32_t CheckVideo(const MuxVideoStreamInfo& info) const override;
  uint32_t CheckAudio(const MuxAudioStreamInfo& info) const override;
  std::unique_ptr<PackWriter> CreateWriter() const override;
  int32_t MaxStuffing() const override { return 16; }
  bool OwnRate() const override { return true; }
  bool BeforeSetUp() override;
  void AfterSetUp() override;
  int64_t StreamOrigin(int64_t delay) const override;
  void Produce() override;

 private:
  void WriteHeaderSector(const SystemHeaderFields::Entry& entry);
  void WriteDataSector(int index);
  void EndSector() { scheduler_->AdvanceTime(sectorTicks_ * 300); }
  // With the start flag set, 20 zero bytes complete each audio sector to 2324.
  void CompleteAudioSector();

  int32_t flag_ = 0;
  int64_t sectorTicks_ = 1200;  // 90 kHz
  bool headerSectorsWritten_ = false;
};

// Mux rate and 90 kHz ticks per sector for a video bit rate.
struct VcdTiming {
  uint32_t rate;
  int64_t sectorTicks;
};
VcdTiming VcdTimingFor(uint32_t videoBitRate);

}  // namespace mux
