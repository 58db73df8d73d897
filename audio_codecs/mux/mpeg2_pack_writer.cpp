/*
 * Writes the pack, PES and padding headers of MPEG-2 program streams. SizesFor and
 * WritePacketHeader both depend on HasExtension, so its answer must not change between sizing a
 * packet and writing its header.
 */
#include "audio_codecs/mux/mpeg2_pack_writer.h"

#include "audio_codecs/mux/mux_time.h"

namespace mux {

void Mpeg2PackWriter::WritePadding(int32_t bytes) {
  PutStartCode(0xBE);
  out_->PutBigEndian16(static_cast<uint16_t>(bytes - 6));
  out_->PutStuffing(bytes - 6);
}

HeaderSizes Mpeg2PackWriter::SizesFor(const MuxPacketInfo& info) const {
  // Nine fixed bytes, three for the ES_rate field, and three for the extension: its flag byte and
  // the two-byte buffer field.
  const int32_t minimum = 9 + (withEsRate_ ? 3 : 0) + (HasExtension(info.streamId) ? 3 : 0);
  return {minimum + TimeBytes(info.timeFlags), minimum};
}

void Mpeg2PackWriter::WritePacketHeader(const MuxPacketInfo& info, int32_t payload, int32_t header,
                                        int32_t stuffing) {
  const bool extension = HasExtension(info.streamId);
  PutStartCode(info.streamId);
  out_->PutBigEndian16(static_cast<uint16_t>(header + stuffing + payload - 6));
  out_->PutByte(0x81);  // marker bits, original
  // timeFlags lands in the top two bits, so its values must match the PTS_DTS_flags of the PES
  // header.
  out_->PutByte(static_cast<uint8_t>((info.timeFlags << 6) | (withEsRate_ ? 0x10 : 0) |
                                     (extension ? 0x01 : 0)));
  // Counts what follows the ninth byte, stuffing included: a 25-byte header with 2 bytes of
  // stuffing gives 18.
  out_->PutByte(static_cast<uint8_t>(header + stuffing - 9));
  if (info.timeFlags == kPtsAndDts) {
    PutTimeField(0x3, info.pts);
    PutTimeField(0x1, info.dts);
  } else if (info.timeFlags == kPtsOnly) {
    PutTimeField(0x2, info.pts);
  }
  if (withEsRate_) PutRateField(rateField_);
  if (extension) {
    out_->PutByte(0x1E);  // only the P-STD buffer field follows
    PutBufferField(1, info.streamId, info.bufferSize);
  }
  out_->PutStuffing(stuffing);
}

int32_t Mpeg2PackWriter::WritePackHeader(int64_t scr) {
  const WrittenTime t = ToWrittenTime(scr);
  // Gathers 48 bits: the prefix 01, the 33-bit base in pieces of 3, 15 and 15 bits, each followed
  // by a marker bit, then the 9-bit extension and a last marker.
  const uint64_t bits = (uint64_t{1} << 46) | ((t.base >> 30) & 7) << 43 | uint64_t{1} << 42 |
                        ((t.base >> 15) & 0x7FFF) << 27 | uint64_t{1} << 26 |
                        (t.base & 0x7FFF) << 11 | uint64_t{1} << 10 | uint64_t{t.extension} << 1 |
                        1;
  PutStartCode(0xBA);
  out_->PutBigEndian16(static_cast<uint16_t>(bits >> 32));
  out_->PutBigEndian32(static_cast<uint32_t>(bits));
  // The 22-bit rate is followed by two marker bits, so its top 8 bits go first and the other 14
  // are shifted up by two. A rate field of 25200 is written as 01 89 C3.
  out_->PutByte(static_cast<uint8_t>(rateField_ >> 14));
  out_->PutBigEndian16(static_cast<uint16_t>(((rateField_ << 2) & 0xFFFC) | 3));
  out_->PutByte(0xF8);  // reserved, no pack stuffing
  return 14;
}

}  // namespace mux
