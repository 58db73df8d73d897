/*
 * Keeps motion vectors, costs and flags per macroblock for the forward and backward directions.
 * Init is the entry point: it reuses the arrays when they are large enough and otherwise has
 * Allocate replace the whole set. A failed allocation leaves the object empty, with a count of
 * zero.
 */
#include "mpeg_video_encoder/common/motion_data.h"

#include <cstring>

namespace venc {

namespace {

template <class T>
T* Zeroed(AlignedAllocator& allocator, int count) {
  const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(count);
  auto* array = static_cast<T*>(allocator.Allocate(bytes));
  if (array != nullptr) std::memset(static_cast<void*>(array), 0, bytes);
  return array;
}

}  // namespace

MacroblockMotionData::~MacroblockMotionData() { FreeAll(); }

void MacroblockMotionData::FreeAll() {
  for (Direction& d : directions_) {
    for (void* array : {static_cast<void*>(d.flags), static_cast<void*>(d.frameVectors),
                        static_cast<void*>(d.frameCosts), static_cast<void*>(d.firstVectors),
                        static_cast<void*>(d.firstCosts), static_cast<void*>(d.secondVectors),
                        static_cast<void*>(d.secondCosts)}) {
      allocator_.Free(array);
    }
    // Also resets the extremes, and the null pointers let FreeAll run again without harm.
    d = Direction{};
  }
  capacity_ = fieldCapacity_ = 0;
}

bool MacroblockMotionData::Allocate(int macroblocks, bool fieldVectors) {
  FreeAll();
  bool ok = true;
  for (Direction& d : directions_) {
    d.flags = Zeroed<std::uint8_t>(allocator_, macroblocks);
    d.frameVectors = Zeroed<MotionVector>(allocator_, macroblocks);
    d.frameCosts = Zeroed<std::uint16_t>(allocator_, macroblocks);
    d.firstVectors = Zeroed<MotionVector>(allocator_, macroblocks);
    d.firstCosts = Zeroed<std::uint16_t>(allocator_, macroblocks);
    d.secondVectors = Zeroed<MotionVector>(allocator_, macroblocks);
    d.secondCosts = Zeroed<std::uint16_t>(allocator_, macroblocks);
    ok = ok && d.flags && d.frameVectors && d.frameCosts && d.firstVectors && d.firstCosts &&
         d.secondVectors && d.secondCosts;
  }
  // One missing array discards the set, so a nonzero capacity means that both directions are
  // complete.
  if (!ok) {
    FreeAll();
    return false;
  }
  capacity_ = macroblocks;
  // The field arrays are allocated either way; this only records that field vectors were
  // requested, which HasFieldVectors() reports.
  fieldCapacity_ = fieldVectors ? macroblocks : 0;
  return true;
}

bool MacroblockMotionData::Init(const VideoFormat& format, bool fieldVectors) {
  if (format.width < 16 || format.height < 16) return false;
  const int macroblocks = format.mbColumns * format.mbRows;
  const bool grows = macroblocks > capacity_;
  // The first request for field vectors reallocates even if the size fits. Later calls without it
  // keep the field capacity. Going from 1350 macroblocks to 396 keeps the arrays and lowers only
  // the count.
  const bool fieldsFirstWanted = fieldVectors && fieldCapacity_ == 0;
  if ((grows || fieldsFirstWanted) && !Allocate(macroblocks, fieldVectors || fieldCapacity_ > 0)) {
    count_ = 0;
    return false;
  }
  // Reused arrays still hold the previous contents; only newly allocated ones are zero.
  count_ = macroblocks;
  for (Direction& d : directions_) d.maximum = d.minimum = MotionVector{};
  return true;
}

}  // namespace venc
