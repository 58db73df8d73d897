// DVD-Video packs: MPEG-2 packs at the fixed DVD rate; only the first PES
// packet of each stream states its P-STD buffer.
#pragma once

#include "audio_codecs/mux/mpeg2_pack_writer.h"

namespace mux {

class DvdPackWriter : public Mpeg2PackWriter {
 public:
  DvdPackWriter() : Mpeg2PackWriter(false) {}

  void WritePacketHeader(const MuxPacketInfo& info, int32_t payload, int32_t header,
                         int32_t stuffing) override;

 protected:
  bool HasExtension(uint8_t streamId) const override;

 private:
  bool videoStated_ = false;
  bool audioStated_ = false;
};

}  // namespace mux
