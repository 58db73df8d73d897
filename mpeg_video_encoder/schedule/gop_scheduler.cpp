/*
 * Slots in a ring pass through three stages, each marked by a counter: opened, resolved and handed
 * over. Open writes provisional types, FinaliseTypes walks back from the newest slot that can be
 * settled, and HandOver copies out settled slots while computing their coding numbers. Configure
 * has to succeed first, since the pattern it creates supplies the types.
 */
#include "mpeg_video_encoder/schedule/gop_scheduler.h"

namespace venc {

bool GopScheduler::Configure(int gopSize, int referenceDistance, int encodedImageDistance,
                             bool closedGroups) {
  pattern_ = std::make_unique<GopPattern>(GopPattern::Order::Display, gopSize, referenceDistance,
                                          encodedImageDistance, closedGroups);
  encodedImageDistance_ = encodedImageDistance;
  ring_.fill(GopSlot{});
  lastOpened_ = handedOver_ = resolvedUpTo_ = -1;
  bCount_ = 0;
  return pattern_->IsUsable();
}

int GopScheduler::CountToOpen(bool last) const {
  // Takes the next number and the flagged ones directly after it, so distance 4 opens four at a
  // time. A last picture is opened alone.
  int count = 1;
  if (last || encodedImageDistance_ < 2) return count;
  while (pattern_->GetPictureFlag(lastOpened_ + 1 + count) != 0) ++count;
  return count;
}

void GopScheduler::OpenOne(int type, bool repeatFlag, bool sceneCut, bool last) {
  ++lastOpened_;
  GopSlot& slot = Slot(lastOpened_);
  slot.displayNumber = lastOpened_;
  slot.type = type;
  slot.repeatFlag = repeatFlag ? 1 : 0;
  slot.sceneCut = sceneCut ? 1 : 0;
  slot.last = last ? 1 : 0;
  slot.fixed = 0;
}

int GopScheduler::Open(bool repeat, bool sceneCut, bool last) {
  const int count = CountToOpen(last);
  const int first = lastOpened_ + 1;
  OpenOne(pattern_->GetPictureType(first), repeat || pattern_->GetPictureFlag(first) != 0,
          repeat ? false : sceneCut, last);
  for (int i = 1; i < count; ++i) OpenOne(pattern_->GetPictureType(first + i), true, false, false);
  return count;
}

// The newest slot whose type can be settled now, or -1: trailing B pictures
// wait for the reference picture after them unless the stream ends there.
int GopScheduler::FirstUnsettled() const {
  int number = lastOpened_;
  if (number < 0) return -1;
  const GopSlot& newest = ring_[Index(number)];
  if (newest.last || newest.type != kPictureB) return number;
  for (; number >= 0 && number > lastOpened_ - kRingSize; --number) {
    const GopSlot& slot = ring_[Index(number)];
    // Reaching a settled slot before a reference picture means that the newer B pictures are still
    // waiting.
    if (slot.fixed) return -1;
    if (slot.type != kPictureB) return number;
  }
  return -1;
}

// Turns an unsettled B picture into a reference, and leaves slots that are already references or
// fixed as they are.
void GopScheduler::Promote(int displayNumber) {
  if (displayNumber < 0) return;
  GopSlot& slot = Slot(displayNumber);
  if (slot.type != kPictureB || slot.fixed) return;
  slot.type = slot.sceneCut ? kPictureI : kPictureP;
}

void GopScheduler::Settle(GopSlot& slot) {
  if (slot.type == kPictureP) {
    if (slot.sceneCut) slot.type = kPictureI;
    else if (slot.repeatFlag) Promote(slot.displayNumber - 1);
  } else if (slot.type == kPictureB) {
    if (slot.repeatFlag) {
      Promote(slot.displayNumber);
      Promote(slot.displayNumber - 1);
    } else if (slot.last) {
      Promote(slot.displayNumber);
    }
  }
  slot.fixed = 1;
}

void GopScheduler::FinaliseTypes() {
  const int start = FirstUnsettled();
  if (start < 0) return;
  if (start > resolvedUpTo_) resolvedUpTo_ = start;
  // Stops at the first fixed slot, because an earlier call has already settled what lies behind
  // it.
  for (int number = start; number >= 0 && number > start - kRingSize; --number) {
    GopSlot& slot = Slot(number);
    if (slot.fixed) break;
    Settle(slot);
  }
}

bool GopScheduler::HandOver(GopSlot& slot, int& codingNumber) {
  if (handedOver_ >= resolvedUpTo_) return false;
  ++handedOver_;
  slot = Slot(handedOver_);
  if (slot.type == kPictureB) {
    // A B picture is coded one place later than displayed, and the reference after a run of B
    // pictures moves ahead of them. Display order I B B P gets coding numbers 0, 2, 3 and 1, the P
    // picture being 3 - 2.
    codingNumber = handedOver_ + 1;
    ++bCount_;
  } else {
    codingNumber = handedOver_ - bCount_;
    bCount_ = 0;
  }
  return true;
}

}  // namespace venc
