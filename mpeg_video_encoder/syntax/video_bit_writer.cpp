#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include "mpeg_video_encoder/syntax/block_layer_writer.h"

namespace venc {

bool VideoBitWriter::Attach(std::uint8_t* out, int size) {
  if (!out || size < 1) return false;
  buffer = out;
  capacity = size;
  byteIndex = 0;
  pendingBits = 0;
  pendingValue = 0;
  lastBitPosition = 0;
  overflowed = false;
  return true;
}

void VideoBitWriter::PutBit(int bit) { PutBits(bit ? 1u : 0u, 1); }

void VideoBitWriter::AlignToByte() {
  if (pendingBits > 0) PutBits(0, 8 - pendingBits);
}

int VideoBitWriter::GetByteCount() const {
  if (!buffer) return -1;
  return byteIndex + (pendingBits > 0 ? 1 : 0);
}

int VideoBitWriter::GetBitsSinceLastCall() {
  if (!buffer) return -1;
  const int position = byteIndex * 8 + pendingBits;
  const int bits = position - lastBitPosition;
  lastBitPosition = position;
  return bits;
}

int VideoBitWriter::GetBytesSinceMark() const {
  if (!buffer) return -1;
  return GetByteCount() - pictureMark;
}

bool VideoBitWriter::InitCoders(int intraDcPrecision, bool intraVlcFormat, int mpegVersion,
                                int /*processorLevel: one plain coder serves every level*/,
                                int chromaCode) {
  const bool first = coders[0].Init(intraDcPrecision, intraVlcFormat, mpegVersion, chromaCode);
  const bool second = coders[1].Init(intraDcPrecision, intraVlcFormat, mpegVersion, chromaCode);
  return first && second;
}

void VideoBitWriter::PutBlocks(const MacroblockBlocks& blocks) {
  // Room for any macroblock: pack without checking every field.
  if (buffer && !overflowed && capacity - byteIndex >= kBlockLayerMostBytes) {
    byteIndex += PackBlockLayer(buffer + byteIndex, pendingValue, pendingBits, coders[0], blocks);
    return;
  }
  WriteBlockLayer(*this, coders[0], blocks);
}

}  // namespace venc
