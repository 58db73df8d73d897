// The multiplex kinds: which streams each accepts and how it writes packs.
#pragma once

#include <memory>

#include "audio_codecs/mux/stream_multiplexer.h"

namespace mux {

// MPEG-1 system stream (kind 1).
class SystemMultiplexer : public StreamMultiplexer {
 public:
  using StreamMultiplexer::StreamMultiplexer;

 protected:
  uint32_t CheckVideo(const MuxVideoStreamInfo& info) const override;
  uint32_t CheckAudio(const MuxAudioStreamInfo& info) const override;
  std::unique_ptr<PackWriter> CreateWriter() const override;
  int32_t MaxStuffing() const override { return 16; }
};

// MPEG-2 program stream (kind 16).
class ProgramMultiplexer : public StreamMultiplexer {
 public:
  using StreamMultiplexer::StreamMultiplexer;

 protected:
  uint32_t CheckVideo(const MuxVideoStreamInfo& info) const override;
  uint32_t CheckAudio(const MuxAudioStreamInfo& info) const override;
  std::unique_ptr<PackWriter> CreateWriter() const override;
  int32_t MaxStuffing() const override { return 32; }
};

// A multiplexer of the kind, or null when the kind or the counts are refused.
std::unique_ptr<StreamMultiplexer> CreateMultiplexer(int32_t videoCount, int32_t audioCount,
                                                     int32_t thirdCount, int32_t fourthCount,
                                                     int32_t kind);

}  // namespace mux
