// Pack and packet headers of MPEG-1 system streams.
#pragma once

#include "audio_codecs/mux/pack_writer.h"

namespace mux {

class Mpeg1PackWriter : public PackWriter {
 public:
  void WritePadding(int32_t bytes) override;
  HeaderSizes SizesFor(const MuxPacketInfo& info) const override;
  void WritePacketHeader(const MuxPacketInfo& info, int32_t payload, int32_t header,
                         int32_t stuffing) override;
  int32_t WritePackHeader(int64_t scr) override;
};

}  // namespace mux
