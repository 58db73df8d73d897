#pragma once

#include "mpeg_video_encoder/schedule/gop_pattern.h"

#include <array>
#include <cstdint>
#include <memory>

namespace venc {

// One picture as the group scheduler sees it, before its type is final.
struct GopSlot {
  int displayNumber = -1;
  int type = 0;
  std::uint8_t repeatFlag = 0;  // between encoded images, or a repeat of the previous picture
  std::uint8_t sceneCut = 0;
  std::uint8_t last = 0;
  std::uint8_t fixed = 0;  // the type will not change any more
};

// Types incoming pictures from the display-order pattern, then settles the
// types once the pictures they depend on have arrived: trailing B pictures
// wait for their next reference picture, repeats and the last picture become
// references, scene cuts turn the next reference picture into an I picture.
class GopScheduler {
 public:
  static constexpr int kRingSize = 64;

  bool Configure(int gopSize, int referenceDistance, int encodedImageDistance, bool closedGroups);

  // How many numbers the next Open will take.
  int CountToOpen(bool last) const;
  // Opens the next display number and the repeated numbers that travel with it; returns the count.
  int Open(bool repeat, bool sceneCut, bool last);
  int LastOpened() const { return lastOpened_; }
  GopSlot& Slot(int displayNumber) { return ring_[Index(displayNumber)]; }

  // Fixes every type that can be fixed now.
  void FinaliseTypes();
  // The next settled slot in display order with its coding number; false when none is left.
  bool HandOver(GopSlot& slot, int& codingNumber);

 private:
  static int Index(int number) {
    return static_cast<int>(static_cast<unsigned>(number) % kRingSize);
  }
  void OpenOne(int type, bool repeatFlag, bool sceneCut, bool last);
  int FirstUnsettled() const;
  void Settle(GopSlot& slot);
  void Promote(int displayNumber);

  std::unique_ptr<GopPattern> pattern_;
  std::array<GopSlot, kRingSize> ring_{};
  int encodedImageDistance_ = 1;
  int lastOpened_ = -1;
  int handedOver_ = -1;
  int resolvedUpTo_ = -1;
  int bCount_ = 0;
};

}  // namespace venc
