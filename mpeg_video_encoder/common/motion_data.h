#pragma once

#include "mpeg_video_encoder/common/aligned_allocator.h"
#include "mpeg_video_encoder/common/video_format.h"

#include <cstdint>

namespace venc {

// Half-sample vector {horizontal, vertical}; 32 units per macroblock of the coded picture.
struct MotionVector {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MotionVector&) const = default;
};

// Units of field vectors, one per interface: a field vector's vertical component counts half
// lines of its field (field units) here, in the searchers, in the bidirectional cost, in the
// macroblock writer (which halves its frame-unit predictor itself) and in motion compensation,
// so the slice coder hands stored field vectors over unchanged, never doubled. Frame units
// (vertical doubled) appear only where a field result stands for the whole macroblock: the frame
// vector of a macroblock searched by fields, and the extremes, so that the f_codes cover frame
// and field vectors alike.
class MacroblockMotionData {
 public:
  MacroblockMotionData() = default;
  ~MacroblockMotionData();
  MacroblockMotionData(const MacroblockMotionData&) = delete;
  MacroblockMotionData& operator=(const MacroblockMotionData&) = delete;

  // False for pictures narrower or lower than 16 pixels or when the heap refuses. Keeps the
  // arrays while they are large enough; always clears the extremes.
  bool Init(const VideoFormat& format, bool fieldVectors);

  // forward set: the forward direction, clear: the backward one.
  std::uint8_t* Flags(bool forward) const { return Side(forward).flags; }
  MotionVector* FrameVectors(bool forward) const { return Side(forward).frameVectors; }
  std::uint16_t* FrameCosts(bool forward) const { return Side(forward).frameCosts; }
  MotionVector* FirstFieldVectors(bool forward) const { return Side(forward).firstVectors; }
  std::uint16_t* FirstFieldCosts(bool forward) const { return Side(forward).firstCosts; }
  MotionVector* SecondFieldVectors(bool forward) const { return Side(forward).secondVectors; }
  std::uint16_t* SecondFieldCosts(bool forward) const { return Side(forward).secondCosts; }
  MotionVector& Maximum(bool forward) { return SideRef(forward).maximum; }
  MotionVector& Minimum(bool forward) { return SideRef(forward).minimum; }
  const MotionVector& Maximum(bool forward) const { return Side(forward).maximum; }
  const MotionVector& Minimum(bool forward) const { return Side(forward).minimum; }

  bool HasFieldVectors() const { return fieldCapacity_ > 0; }
  int Count() const { return count_; }

  std::uint8_t forwardInUse = 0;
  std::uint8_t backwardInUse = 0;

 private:
  struct Direction {
    std::uint8_t* flags = nullptr;
    MotionVector* frameVectors = nullptr;
    std::uint16_t* frameCosts = nullptr;
    MotionVector* firstVectors = nullptr;
    std::uint16_t* firstCosts = nullptr;
    MotionVector* secondVectors = nullptr;
    std::uint16_t* secondCosts = nullptr;
    MotionVector maximum;
    MotionVector minimum;
  };

  const Direction& Side(bool forward) const { return forward ? directions_[0] : directions_[1]; }
  Direction& SideRef(bool forward) { return forward ? directions_[0] : directions_[1]; }
  bool Allocate(int macroblocks, bool fieldVectors);
  void FreeAll();

  AlignedAllocator allocator_;
  Direction directions_[2];
  int count_ = 0;
  int capacity_ = 0;
  int fieldCapacity_ = 0;
};

}  // namespace venc
