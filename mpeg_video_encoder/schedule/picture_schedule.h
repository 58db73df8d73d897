#pragma once

#include "mpeg_video_encoder/schedule/gop_scheduler.h"

#include <array>
#include <cstdint>

namespace venc {

inline constexpr std::int64_t kNoTime = -1;  // all ones

// Everything the coder needs to know about one picture beyond its pixels.
struct ScheduleEntry {
  int codingNumber = -1;
  int displayNumber = -1;
  int type = 0;
  std::uint8_t bypass = 0;  // repeats the previous picture
  std::uint8_t sequenceHeader = 0;
  std::uint8_t gopHeader = 0;
  std::uint8_t endOfSequence = 0;
  std::uint8_t sceneCut = 0;
  std::uint8_t reference = 0;
  int forwardReference = -1;  // coding numbers
  int backwardReference = -1;
  std::int64_t inputTime = kNoTime;
  std::int64_t outputTime = kNoTime;
};

// Numbers and types the incoming pictures, derives the coding order, the
// references, the header flags and the time stamps. Pictures arrive in display
// order; at most 64 consecutive numbers can be in flight.
class PictureSchedule {
 public:
  static constexpr int kRingSize = GopScheduler::kRingSize;

  // headerPolicy 4 repeats the sequence header in front of every group.
  bool Configure(int gopSize, int referenceDistance, bool closedGroups, int headerPolicy,
                 int encodedImageDistance);
  int GopSize() const { return gopSize_; }
  int ReferenceDistance() const { return referenceDistance_; }

  // How many pictures the next Schedule will open.
  int CountToOpen(bool last) const { return scheduler_.CountToOpen(last); }
  // Opens the numbers of one delivered picture; returns how many were opened.
  int Schedule(bool repeat, bool sceneCut, bool last, std::int64_t time);
  // Registers the next opened number with the scene decision made on its pixels.
  bool Register(bool sceneCut);
  int LastRegistered() const { return lastRegistered_; }
  // Settles types and fills the entries that became final; false on an inconsistent entry.
  bool Resolve();

  const ScheduleEntry& Entry(int displayNumber) const { return entries_[Index(displayNumber)]; }
  // The display number of the registered entry with this coding number, or -1.
  int FindCodingNumber(int codingNumber) const;

 private:
  static int Index(int number) {
    return static_cast<int>(static_cast<unsigned>(number) % kRingSize);
  }
  ScheduleEntry& At(int displayNumber) { return entries_[Index(displayNumber)]; }
  bool IsAssigned(int displayNumber) const;
  bool IsAssignedReference(int displayNumber) const;
  int PreviousReference(int displayNumber) const;
  int NextReference(int displayNumber) const;
  void MoveSequenceEnd(int displayNumber);
  void SetReferences(int displayNumber);
  void SetHeaderFlags(int displayNumber);
  void SetOutputTime(int displayNumber);

  GopScheduler scheduler_;
  std::array<ScheduleEntry, kRingSize> entries_{};
  int gopSize_ = 0;
  int referenceDistance_ = 0;
  int headerPolicy_ = 0;
  int lastRegistered_ = -1;
  int sceneCounter_ = 0;
  int sinceGopHeader_ = 0;
  bool pendingSceneCut_ = false;
};

}  // namespace venc
