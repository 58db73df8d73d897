/*
 * Keeps fewer than eight bits pending and moves whole bytes into the caller's buffer. Attach must
 * come before writing, and InitCoders before blocks are packed. A write that does not fit blocks
 * later ones until the buffer is attached again, so callers need to check for overflow.
 */
#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include "mpeg_video_encoder/syntax/block_layer_writer.h"

#include <cstring>

namespace venc {

bool VideoBitWriter::Attach(std::uint8_t* out, int size) {
  if (!out || size < 1) return false;
  buffer_ = out;
  capacity_ = size;
  byteIndex_ = 0;
  pendingBits_ = 0;
  pendingValue_ = 0;
  lastBitPosition_ = 0;
  overflowed_ = false;
  return true;
}

void VideoBitWriter::PutBit(int bit) { PutBits(bit ? 1u : 0u, 1); }

void VideoBitWriter::AlignToByte() {
  // Three pending bits are filled up with five zeros; at a byte boundary nothing is written.
  if (pendingBits_ > 0) PutBits(0, 8 - pendingBits_);
}

void VideoBitWriter::PutZeroBytes(int count) {
  AlignToByte();
  if (count <= 0 || !Fits(count)) return;
  std::memset(buffer_ + byteIndex_, 0, std::size_t(count));
  byteIndex_ += count;
}

int VideoBitWriter::GetByteCount() const {
  if (!buffer_) return -1;
  // A partly filled byte counts as a whole one, though its bits are still pending and not yet in
  // the buffer.
  return byteIndex_ + (pendingBits_ > 0 ? 1 : 0);
}

int VideoBitWriter::GetBitsSinceLastCall() {
  if (!buffer_) return -1;
  const int position = byteIndex_ * 8 + pendingBits_;
  const int bits = position - lastBitPosition_;
  lastBitPosition_ = position;
  return bits;
}

int VideoBitWriter::GetBytesSinceMark() const {
  if (!buffer_) return -1;
  return GetByteCount() - pictureMark_;
}

bool VideoBitWriter::InitCoders(int intraDcPrecision, bool intraVlcFormat, int mpegVersion,
                                int /*processorLevel: one plain coder serves every level*/,
                                int chromaCode) {
  // Both coders are set up before the results are joined, so a failure of the first does not skip
  // the second.
  const bool first = coders_[0].Init(intraDcPrecision, intraVlcFormat, mpegVersion, chromaCode);
  const bool second = coders_[1].Init(intraDcPrecision, intraVlcFormat, mpegVersion, chromaCode);
  return first && second;
}

void VideoBitWriter::PutBlocks(const MacroblockBlocks& blocks) {
  // Room for any macroblock: pack without checking every field.
  if (buffer_ && !overflowed_ && capacity_ - byteIndex_ >= kBlockLayerMostBytes) {
    byteIndex_ +=
        PackBlockLayer(buffer_ + byteIndex_, pendingValue_, pendingBits_, coders_[0], blocks);
    return;
  }
  WriteBlockLayer(*this, coders_[0], blocks);
}

}  // namespace venc
