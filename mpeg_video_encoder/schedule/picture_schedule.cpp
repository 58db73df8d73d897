#include "mpeg_video_encoder/schedule/picture_schedule.h"

#include <algorithm>
#include <vector>

namespace venc {

bool PictureSchedule::Configure(int gopSize_, int referenceDistance_, bool closedGroups,
                                int headerPolicy_, int encodedImageDistance) {
  if (gopSize_ <= 0 || referenceDistance_ < 0 || referenceDistance_ >= gopSize_) return false;
  if (encodedImageDistance > gopSize_) return false;
  if (encodedImageDistance > 1) {
    referenceDistance_ = std::min(referenceDistance_, 2);
    gopSize_ = (gopSize_ + encodedImageDistance - 1) / encodedImageDistance * encodedImageDistance;
  }
  gopSize = gopSize_;
  referenceDistance = referenceDistance_;
  headerPolicy = headerPolicy_;
  entries.fill(ScheduleEntry{});
  lastRegistered = -1;
  sceneCounter = 0;
  sinceGopHeader = gopSize;
  pendingSceneCut = false;
  return scheduler.Configure(gopSize_, referenceDistance_, encodedImageDistance, closedGroups);
}

int PictureSchedule::Schedule(bool repeat, bool sceneCut, bool last, std::int64_t time) {
  if (sceneCut && sceneCounter > referenceDistance) {
    sceneCounter = 0;
  } else {
    ++sceneCounter;
    sceneCut = false;
  }
  const int first = scheduler.LastOpened() + 1;
  const int count = scheduler.Open(repeat, sceneCut, last);
  At(first).inputTime = time;
  for (int i = 1; i < count; ++i) At(first + i).inputTime = kNoTime;
  return count;
}

bool PictureSchedule::Register(bool sceneCut) {
  const int number = lastRegistered + 1;
  if (number > scheduler.LastOpened()) return false;
  lastRegistered = number;
  ScheduleEntry& entry = At(number);
  entry.displayNumber = number;
  entry.codingNumber = -1;
  if (sceneCut) pendingSceneCut = true;
  GopSlot& slot = scheduler.Slot(number);
  slot.sceneCut = pendingSceneCut ? 1 : 0;
  if (slot.type != kPictureB) pendingSceneCut = false;
  return true;
}

bool PictureSchedule::Resolve() {
  scheduler.FinaliseTypes();
  std::vector<int> handed;
  GopSlot slot;
  int codingNumber = -1;
  while (scheduler.HandOver(slot, codingNumber)) {
    ScheduleEntry& entry = At(slot.displayNumber);
    if (entry.displayNumber != slot.displayNumber || entry.codingNumber != -1) return false;
    entry.codingNumber = codingNumber;
    entry.type = slot.type;
    entry.bypass = slot.repeatFlag;
    entry.endOfSequence = slot.last;
    entry.sceneCut = slot.sceneCut;
    handed.push_back(slot.displayNumber);
  }
  for (auto it = handed.rbegin(); it != handed.rend(); ++it) {
    SetReferences(*it);
    SetHeaderFlags(*it);
    SetOutputTime(*it);
  }
  return true;
}

bool PictureSchedule::IsAssigned(int displayNumber) const {
  if (displayNumber < 0) return false;
  const ScheduleEntry& entry = Entry(displayNumber);
  return entry.displayNumber == displayNumber && entry.codingNumber != -1;
}

bool PictureSchedule::IsAssignedReference(int displayNumber) const {
  return IsAssigned(displayNumber) && Entry(displayNumber).type != kPictureB;
}

int PictureSchedule::PreviousReference(int displayNumber) const {
  if (Entry(displayNumber).sceneCut) return -1;
  for (int d = displayNumber - 1; d >= 0 && d >= displayNumber - kRingSize; --d)
    if (IsAssignedReference(d)) return Entry(d).codingNumber;
  return -1;
}

int PictureSchedule::NextReference(int displayNumber) const {
  const bool ownCut = Entry(displayNumber).sceneCut != 0;
  for (int d = displayNumber + 1; d <= displayNumber + kRingSize; ++d) {
    if (!IsAssigned(d)) continue;
    if (Entry(d).sceneCut && !ownCut) return -1;
    if (Entry(d).type != kPictureB) return Entry(d).codingNumber;
  }
  return -1;
}

void PictureSchedule::SetReferences(int displayNumber) {
  ScheduleEntry& entry = At(displayNumber);
  entry.forwardReference = PreviousReference(displayNumber);
  entry.backwardReference = entry.type == kPictureB ? NextReference(displayNumber) : -1;
}

// The sequence end follows the picture coded last, which with B pictures is
// not the picture displayed last.
void PictureSchedule::MoveSequenceEnd(int displayNumber) {
  int target = displayNumber;
  for (int d = displayNumber - referenceDistance; d < displayNumber + referenceDistance; ++d)
    if (IsAssigned(d) && Entry(d).codingNumber > Entry(target).codingNumber) target = d;
  if (target == displayNumber) return;
  At(displayNumber).endOfSequence = 0;
  At(target).endOfSequence = 1;
}

void PictureSchedule::SetHeaderFlags(int displayNumber) {
  if (Entry(displayNumber).endOfSequence && referenceDistance > 1) MoveSequenceEnd(displayNumber);
  ScheduleEntry& entry = At(displayNumber);
  entry.sequenceHeader = 0;
  entry.gopHeader = 0;
  if (entry.type == kPictureI) {
    entry.reference = referenceDistance != 0;
    entry.sequenceHeader =
        entry.codingNumber == 0 || (entry.codingNumber % gopSize == 0 && headerPolicy == 4);
    if (sinceGopHeader >= gopSize) {
      entry.gopHeader = 1;
      sinceGopHeader = 1;
    } else {
      ++sinceGopHeader;
    }
    return;
  }
  entry.reference = entry.type == kPictureP && !entry.bypass;
  ++sinceGopHeader;
}

void PictureSchedule::SetOutputTime(int displayNumber) {
  ScheduleEntry& entry = At(displayNumber);
  entry.outputTime = kNoTime;
  for (int d = displayNumber + referenceDistance; d >= displayNumber - 1 && d >= 0; --d) {
    if (IsAssigned(d) && Entry(d).codingNumber == displayNumber) {
      entry.outputTime = Entry(d).inputTime;
      return;
    }
  }
}

int PictureSchedule::FindCodingNumber(int codingNumber) const {
  for (int d = lastRegistered; d >= 0 && d > lastRegistered - kRingSize; --d)
    if (IsAssigned(d) && Entry(d).codingNumber == codingNumber) return d;
  return -1;
}

}  // namespace venc
