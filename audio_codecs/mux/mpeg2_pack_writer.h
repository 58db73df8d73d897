// Pack headers and PES headers of MPEG-2 program streams.
#pragma once

#include "audio_codecs/mux/pack_writer.h"

namespace mux {

class Mpeg2PackWriter : public PackWriter {
 public:
  // withEsRate: PES headers carry the ES_rate field.
  explicit Mpeg2PackWriter(bool withEsRate) : withEsRate_(withEsRate) {}

  void WritePadding(int32_t bytes) override;
  HeaderSizes SizesFor(const MuxPacketInfo& info) const override;
  void WritePacketHeader(const MuxPacketInfo& info, int32_t payload, int32_t header,
                         int32_t stuffing) override;
  int32_t WritePackHeader(int64_t scr) override;

 protected:
  // Whether the PES header of this stream carries the P-STD buffer field.
  virtual bool HasExtension(uint8_t streamId) const {
    return IsVideoId(streamId) || IsMpegAudioId(streamId);
  }

 private:
  const bool withEsRate_;
};

}  // namespace mux
