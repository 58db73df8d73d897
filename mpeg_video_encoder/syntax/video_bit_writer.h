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
    const int total = pendingBits + count;
    if (!Fits(total / 8)) return;
    const std::uint64_t fieldMask = (std::uint64_t{1} << count) - 1;
    const std::uint64_t word = (std::uint64_t{pendingValue} << count) | (value & fieldMask);
    int bits = total;
    while (bits >= 8) {
      bits -= 8;
      buffer[byteIndex++] = static_cast<std::uint8_t>(word >> bits);
    }
    pendingBits = bits;
    pendingValue = static_cast<std::uint32_t>(word & ((1u << bits) - 1));
  }
  void PutBit(int bit);
  void AlignToByte();

  int GetByteCount() const;
  int GetBitsSinceLastCall();
  void MarkByteCount() { pictureMark = GetByteCount(); }
  int GetBytesSinceMark() const;
  bool Overflowed() const { return overflowed; }

  bool InitCoders(int intraDcPrecision, bool intraVlcFormat, int mpegVersion, int processorLevel,
                  int chromaCode);
  // The block layer of one coded macroblock through the first coefficient coder.
  void PutBlocks(const MacroblockBlocks& blocks);
  void ResetDcPredictors() { coders[0].ResetDcPredictors(); }
  CoefficientCoder& Coder(int index) { return coders[index]; }

 private:
  bool Fits(int completedBytes) {
    if (!buffer || overflowed || completedBytes > capacity - byteIndex) {
      overflowed = true;
      return false;
    }
    return true;
  }

  std::uint8_t* buffer = nullptr;
  int byteIndex = 0;
  int pendingBits = 0;
  std::uint32_t pendingValue = 0;
  int capacity = 0;
  bool overflowed = false;
  CoefficientCoder coders[2];
  int pictureMark = -1;
  int lastBitPosition = 0;
};

}  // namespace venc
