/*
 * Remembers separately for video and MPEG audio whether a packet header was written, and leaves
 * out the buffer field afterwards.
 */
#include "audio_codecs/mux/dvd_pack_writer.h"

namespace mux {

bool DvdPackWriter::HasExtension(uint8_t streamId) const {
  if (IsVideoId(streamId)) return !videoStated_;
  if (IsMpegAudioId(streamId)) return !audioStated_;
  return false;
}

void DvdPackWriter::WritePacketHeader(const MuxPacketInfo& info, int32_t payload, int32_t header,
                                      int32_t stuffing) {
  // The base call asks HasExtension, so the flags may change only after it.
  Mpeg2PackWriter::WritePacketHeader(info, payload, header, stuffing);
  if (IsVideoId(info.streamId)) videoStated_ = true;
  if (IsMpegAudioId(info.streamId)) audioStated_ = true;
}

}  // namespace mux
