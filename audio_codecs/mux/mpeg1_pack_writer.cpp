/*
 * Writes the pack, packet and padding headers of MPEG-1 streams. SizesFor tells the caller the
 * header length before the payload is chosen, so it must agree with what WritePacketHeader writes.
 */
#include "audio_codecs/mux/mpeg1_pack_writer.h"

namespace mux {

// Padding of at least 7 bytes: header, an FF for even sizes, the no-times byte
// 0F, then FF up to the size.
void Mpeg1PackWriter::WritePadding(int32_t bytes) {
  PutStartCode(0xBE);
  out_->PutBigEndian16(static_cast<uint16_t>(bytes - 6));
  int32_t left = bytes - 6;
  if (bytes % 2 == 0) {
    out_->PutByte(0xFF);
    --left;
  }
  out_->PutByte(0x0F);
  out_->PutStuffing(left - 1);
}

HeaderSizes Mpeg1PackWriter::SizesFor(const MuxPacketInfo& info) const {
  const int32_t times = TimeBytes(info.timeFlags);
  // Start code, length and buffer field take 8 bytes; without times, the single 0F byte makes 9.
  return {times == 0 ? 9 : 8 + times, 9};
}

void Mpeg1PackWriter::WritePacketHeader(const MuxPacketInfo& info, int32_t payload, int32_t header,
                                        int32_t stuffing) {
  PutStartCode(info.streamId);
  // The length field does not count the 6 bytes up to its own end: a 13-byte header with 2000
  // bytes of payload gives 2007.
  out_->PutBigEndian16(static_cast<uint16_t>(header + stuffing + payload - 6));
  out_->PutStuffing(stuffing);
  PutBufferField(1, info.streamId, info.bufferSize);
  if (info.timeFlags == kPtsAndDts) {
    PutTimeField(0x3, info.pts);
    PutTimeField(0x1, info.dts);
  } else if (info.timeFlags == kPtsOnly) {
    PutTimeField(0x2, info.pts);
  } else {
    out_->PutByte(0x0F);
  }
}

int32_t Mpeg1PackWriter::WritePackHeader(int64_t scr) {
  PutStartCode(0xBA);
  PutTimeField(0x2, scr);
  PutRateField(rateField_);
  return 12;
}

}  // namespace mux
