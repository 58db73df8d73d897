// SVCD: an MPEG-2 program stream in 2324-byte sectors, one packet per pack,
// variable rate up to 2,788,800 bit/s, a system header in the first pack only.
#pragma once

#include "audio_codecs/mux/mux_kinds.h"

namespace mux {

class SvcdMultiplexer : public ProgramMultiplexer {
 public:
  using ProgramMultiplexer::ProgramMultiplexer;

  // Always the format's own rate.
  MuxRateRange RateRange() const override;

 protected:
  uint32_t CheckVideo(const MuxVideoStreamInfo& info) const override;
  uint32_t CheckAudio(const MuxAudioStreamInfo& info) const override;
  std::unique_ptr<PackWriter> CreateWriter() const override;
  int32_t VideoBuffer(const MuxVideoStreamInfo&) const override { return 235520; }
  bool OwnRate() const override { return true; }
  bool BeforeSetUp() override;
  void AfterSetUp() override;
};

}  // namespace mux
