/*
 * Each picture passes through Schedule, which opens its number and keeps its arrival time, then
 * Register, which stamps the entry and records the scene decision, and finally Resolve, which
 * copies settled types and coding numbers into the entries. References, header flags and times are
 * derived in a second pass, once the whole batch has its numbers. Entries and scheduler slots use
 * the same ring index, the display number modulo 64.
 */
#include "mpeg_video_encoder/schedule/picture_schedule.h"

#include <algorithm>
#include <vector>

namespace venc {

bool PictureSchedule::Configure(int gopSize, int referenceDistance, bool closedGroups,
                                int headerPolicy, int encodedImageDistance) {
  if (gopSize <= 0 || referenceDistance < 0 || referenceDistance >= gopSize) return false;
  if (encodedImageDistance > gopSize) return false;
  if (encodedImageDistance > 1) {
    referenceDistance = std::min(referenceDistance, 2);
    gopSize = (gopSize + encodedImageDistance - 1) / encodedImageDistance * encodedImageDistance;
  }
  gopSize_ = gopSize;
  referenceDistance_ = referenceDistance;
  headerPolicy_ = headerPolicy;
  entries_.fill(ScheduleEntry{});
  lastRegistered_ = -1;
  sceneCounter_ = 0;
  sinceGopHeader_ = gopSize_;
  pendingSceneCut_ = false;
  return scheduler_.Configure(gopSize, referenceDistance, encodedImageDistance, closedGroups);
}

int PictureSchedule::Schedule(bool repeat, bool sceneCut, bool last, std::int64_t time) {
  // Cuts that follow too closely are ignored: with M 3, four calls have to pass after an accepted
  // cut before another one counts.
  if (sceneCut && sceneCounter_ > referenceDistance_) {
    sceneCounter_ = 0;
  } else {
    ++sceneCounter_;
    sceneCut = false;
  }
  const int first = scheduler_.LastOpened() + 1;
  const int count = scheduler_.Open(repeat, sceneCut, last);
  At(first).inputTime = time;
  // Numbers opened along with a delivered picture have no arrival time of their own.
  for (int i = 1; i < count; ++i) At(first + i).inputTime = kNoTime;
  return count;
}

bool PictureSchedule::Register(bool sceneCut) {
  const int number = lastRegistered_ + 1;
  if (number > scheduler_.LastOpened()) return false;
  lastRegistered_ = number;
  ScheduleEntry& entry = At(number);
  entry.displayNumber = number;
  entry.codingNumber = -1;
  // A cut stays pending across B pictures until a reference picture takes it. If it falls on the
  // first picture of B B P, all three slots are flagged and the P picture later settles as I.
  if (sceneCut) pendingSceneCut_ = true;
  GopSlot& slot = scheduler_.Slot(number);
  // Replaces the decision stored when the slot was opened.
  slot.sceneCut = pendingSceneCut_ ? 1 : 0;
  if (slot.type != kPictureB) pendingSceneCut_ = false;
  return true;
}

bool PictureSchedule::Resolve() {
  scheduler_.FinaliseTypes();
  std::vector<int> handed;
  GopSlot slot;
  int codingNumber = -1;
  while (scheduler_.HandOver(slot, codingNumber)) {
    ScheduleEntry& entry = At(slot.displayNumber);
    // The entry must have been registered under this number and not yet been assigned; a leftover
    // from 64 pictures earlier fails the first test.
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
  // The number check rejects an older picture in the same ring place, and a coding number of -1
  // means the type is not final yet.
  return entry.displayNumber == displayNumber && entry.codingNumber != -1;
}

bool PictureSchedule::IsAssignedReference(int displayNumber) const {
  return IsAssigned(displayNumber) && Entry(displayNumber).type != kPictureB;
}

int PictureSchedule::PreviousReference(int displayNumber) const {
  // Nothing before a scene cut is used for prediction after it.
  if (Entry(displayNumber).sceneCut) return -1;
  for (int d = displayNumber - 1; d >= 0 && d >= displayNumber - kRingSize; --d)
    if (IsAssignedReference(d)) return Entry(d).codingNumber;
  return -1;
}

int PictureSchedule::NextReference(int displayNumber) const {
  const bool ownCut = Entry(displayNumber).sceneCut != 0;
  for (int d = displayNumber + 1; d <= displayNumber + kRingSize; ++d) {
    if (!IsAssigned(d)) continue;
    // The next reference lies beyond a cut that this picture precedes. A B picture flagged with
    // the cut itself is on the far side and may use it.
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
  // For I B B P ending at display number 3, the coding numbers are 0, 2, 3 and 1, so the end mark
  // moves from the P picture to display number 2.
  for (int d = displayNumber - referenceDistance_; d < displayNumber + referenceDistance_; ++d)
    if (IsAssigned(d) && Entry(d).codingNumber > Entry(target).codingNumber) target = d;
  if (target == displayNumber) return;
  At(displayNumber).endOfSequence = 0;
  At(target).endOfSequence = 1;
}

void PictureSchedule::SetHeaderFlags(int displayNumber) {
  if (Entry(displayNumber).endOfSequence && referenceDistance_ > 1) MoveSequenceEnd(displayNumber);
  ScheduleEntry& entry = At(displayNumber);
  entry.sequenceHeader = 0;
  entry.gopHeader = 0;
  if (entry.type == kPictureI) {
    entry.reference = referenceDistance_ != 0;
    entry.sequenceHeader =
        entry.codingNumber == 0 || (entry.codingNumber % gopSize_ == 0 && headerPolicy_ == 4);
    if (sinceGopHeader_ >= gopSize_) {
      entry.gopHeader = 1;
      sinceGopHeader_ = 1;
    } else {
      ++sinceGopHeader_;
    }
    return;
  }
  entry.reference = entry.type == kPictureP && !entry.bypass;
  ++sinceGopHeader_;
}

void PictureSchedule::SetOutputTime(int displayNumber) {
  ScheduleEntry& entry = At(displayNumber);
  entry.outputTime = kNoTime;
  // Looks for the picture whose coding number equals this display number and takes its arrival
  // time. With I B B P, display number 1 gets the arrival time of display number 3, which is coded
  // as number 1. The time stays unset if no such picture is assigned within the range.
  for (int d = displayNumber + referenceDistance_; d >= displayNumber - 1 && d >= 0; --d) {
    if (IsAssigned(d) && Entry(d).codingNumber == displayNumber) {
      entry.outputTime = Entry(d).inputTime;
      return;
    }
  }
}

int PictureSchedule::FindCodingNumber(int codingNumber) const {
  // Searches back from the newest registered number over at most one ring length, skipping entries
  // that have no coding number yet.
  for (int d = lastRegistered_; d >= 0 && d > lastRegistered_ - kRingSize; --d)
    if (IsAssigned(d) && Entry(d).codingNumber == codingNumber) return d;
  return -1;
}

}  // namespace venc
