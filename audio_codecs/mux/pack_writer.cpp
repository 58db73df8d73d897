/*
 * Packs header values into the marker-bit layouts of MPEG system streams and appends them to the
 * attached FIFO. The small field writers are shared by the subclasses and by the system header,
 * which is built here. Attach must come before any write, since out_ starts as null.
 */
#include "audio_codecs/mux/pack_writer.h"

#include "audio_codecs/mux/mux_time.h"

namespace mux {

void PackWriter::PutStartCode(uint8_t code) { out_->PutBigEndian32(0x00000100u | code); }

void PackWriter::PutTimeField(uint8_t prefix, int64_t ticks27) {
  // The 33 bits are split 3, 15 and 15, each group followed by a 1 bit. With prefix 2, 27,000,000
  // ticks become 90,000 and the bytes 21 00 05 BF 21.
  const uint64_t t = ToWrittenTime(ticks27).base;
  out_->PutByte(static_cast<uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 1));
  out_->PutBigEndian16(static_cast<uint16_t>(((t >> 14) & 0xFFFE) | 1));
  out_->PutBigEndian16(static_cast<uint16_t>(((t << 1) & 0xFFFE) | 1));
}

void PackWriter::PutBufferField(uint8_t prefix, uint8_t streamId, int32_t bufferSize) {
  out_->PutBigEndian16(static_cast<uint16_t>((prefix << 14) | BufferBits(streamId, bufferSize)));
}

void PackWriter::PutRateField(uint32_t rate) {
  rate &= 0x3FFFFF;
  out_->PutByte(static_cast<uint8_t>(0x80 | (rate >> 15)));
  out_->PutBigEndian16(static_cast<uint16_t>(((rate << 1) & 0xFFFE) | 1));
}

int32_t PackWriter::WriteSystemHeader(const SystemHeaderFields& fields) {
  const int32_t count = static_cast<int32_t>(fields.streams.size());
  PutStartCode(0xBB);
  // The length leaves out the start code and itself, 6 bytes together: two streams give 12 here
  // and 18 as the returned size.
  out_->PutBigEndian16(static_cast<uint16_t>(6 + 3 * count));
  PutRateField(fields.rateBound);
  out_->PutByte(static_cast<uint8_t>((fields.audioBound << 2) | (fields.fixed ? 2 : 0) |
                                     (fields.csps ? 1 : 0)));
  out_->PutByte(static_cast<uint8_t>((fields.audioLock ? 0x80 : 0) | (fields.videoLock ? 0x40 : 0) |
                                     0x20 | (fields.videoBound & 0x1F)));
  out_->PutByte(0xFF);
  for (const SystemHeaderFields::Entry& entry : fields.streams) {
    out_->PutByte(entry.streamId);
    PutBufferField(3, entry.streamId, entry.bufferSize);
  }
  return 12 + 3 * count;
}

}  // namespace mux
