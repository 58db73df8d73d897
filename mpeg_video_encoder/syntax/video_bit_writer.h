#pragma once

#include "mpeg_video_encoder/common/block_data.h"
#include "mpeg_video_encoder/syntax/coefficient_coder.h"

#include <cstdint>

namespace venc {

// Packs variable-length fields most significant bit first into the caller's
// buffer. A write that does not fit writes nothing and marks the writer as
// overflowed until the next Attach; the picture being written is then lost.
class VideoBitWriter {
 public:
  bool Attach(std::uint8_t* buffer, int size);

  // The low `count` bits of value, 1 <= count <= 32; inline, for the macroblock layer calls it
  // for every field.
  void PutBits(std::uint32_t value, int count) {
    const int total = pendingBits_ + count;
    if (!Fits(total / 8)) return;
    const std::uint64_t fieldMask = (std::uint64_t{1} << count) - 1;
    const std::uint64_t word = (std::uint64_t{pendingValue_} << count) | (value & fieldMask);
    int bits = total;
    while (bits >= 8) {
      bits -= 8;
      buffer_[byteIndex_++] = static_cast<std::uint8_t>(word >> bits);
    }
    pendingBits_ = bits;
    pendingValue_ = static_cast<std::uint32_t>(word & ((1u << bits) - 1));
  }
  void PutBit(int bit);
  void AlignToByte();
  // `count` zero bytes at a byte boundary, at once: a repeated picture of a constant-rate
  // stream is mostly such stuffing.
  void PutZeroBytes(int count);

  int GetByteCount() const;
  int GetBitsSinceLastCall();
  void MarkByteCount() { pictureMark_ = GetByteCount(); }
  int GetBytesSinceMark() const;
  bool Overflowed() const { return overflowed_; }

  bool InitCoders(int intraDcPrecision, bool intraVlcFormat, int mpegVersion, int processorLevel,
                  int chromaCode);
  // The block layer of one coded macroblock through the first coefficient coder.
  void PutBlocks(const MacroblockBlocks& blocks);
  void ResetDcPredictors() { coders_[0].ResetDcPredictors(); }
  CoefficientCoder& Coder(int index) { return coders_[index]; }

 private:
  bool Fits(int completedBytes) {
    if (!buffer_ || overflowed_ || completedBytes > capacity_ - byteIndex_) {
      overflowed_ = true;
      return false;
    }
    return true;
  }

  std::uint8_t* buffer_ = nullptr;
  int byteIndex_ = 0;
  int pendingBits_ = 0;
  std::uint32_t pendingValue_ = 0;
  int capacity_ = 0;
  bool overflowed_ = false;
  CoefficientCoder coders_[2];
  int pictureMark_ = -1;
  int lastBitPosition_ = 0;
};

}  // namespace venc
