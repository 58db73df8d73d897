/*
 * Stores pictures by display number and recycles both the picture objects and their frame records.
 * NewPicture fills the next slot, Lookup finds a picture by coding number through the schedule,
 * and Release empties slots that lie behind the previous reference. Frame records carry a use
 * count because a repeat shares the record of its predecessor, so a record becomes free when its
 * last user is dropped. Configure supplies the schedule that Lookup and Release depend on.
 */
#include "mpeg_video_encoder/schedule/reference_list.h"

#include <new>

namespace venc {

ReferenceList::ReferenceList() = default;
ReferenceList::~ReferenceList() = default;

void ReferenceList::Configure(const VideoFormat& format, PictureSchedule* schedule,
                              InputConverter* converter) {
  format_ = format;
  schedule_ = schedule;
  converter_ = converter;
}

int ReferenceList::FramesInUse() const {
  int count = 0;
  for (const FrameEntry& entry : frames_) count += entry.references > 0 ? 1 : 0;
  return count;
}

bool ReferenceList::CanAccept(int count) const {
  if (picturesInUse_ + count > kCapacity) return false;
  // The ring places of the coming numbers must be empty too, as an old picture can still occupy
  // one while the total is below capacity.
  for (int i = 1; i <= count; ++i)
    if (slots_[Index(lastNumber_ + i)].displayNumber != -1) return false;
  // A repeat shares its frame record; anything else needs one of its own.
  return FramesInUse() + 1 <= kCapacity;
}

Picture* ReferenceList::TakePicture() {
  if (picturesInUse_ >= kCapacity) return nullptr;
  // Pictures are created on demand and then kept: pictures_ owns them, while the free list holds
  // plain pointers to the idle ones.
  if (freePictures_.empty()) {
    auto picture = std::unique_ptr<Picture>(new (std::nothrow) Picture(format_, converter_));
    if (!picture) return nullptr;
    freePictures_.push_back(picture.get());
    pictures_.push_back(std::move(picture));
  }
  Picture* picture = freePictures_.back();
  freePictures_.pop_back();
  ++picturesInUse_;
  return picture;
}

FrameRecord* ReferenceList::TakeFrame() {
  for (FrameEntry& entry : frames_) {
    // A record with no users is handed out again with its buffers in place, which avoids another
    // Init.
    if (entry.references == 0) {
      entry.references = 1;
      return entry.record.get();
    }
  }
  if (static_cast<int>(frames_.size()) >= kCapacity) return nullptr;
  auto record = std::unique_ptr<FrameRecord>(new (std::nothrow) FrameRecord);
  // A record that fails to initialise is destroyed here and does not enter the list.
  if (!record || !record->Init(format_)) return nullptr;
  frames_.push_back(FrameEntry{std::move(record), 1});
  return frames_.back().record.get();
}

void ReferenceList::ShareFrame(FrameRecord* record) {
  for (FrameEntry& entry : frames_)
    if (entry.record.get() == record) ++entry.references;
}

void ReferenceList::DropFrame(FrameRecord* record) {
  for (FrameEntry& entry : frames_)
    if (entry.record.get() == record && entry.references > 0) --entry.references;
}

Picture* ReferenceList::NewPicture(int displayNumber, bool shareFrame) {
  if (displayNumber != lastNumber_ + 1) return nullptr;
  Slot& slot = slots_[Index(displayNumber)];
  if (slot.displayNumber != -1) return nullptr;
  const Slot& previous = slots_[Index(displayNumber - 1)];
  // Sharing needs the previous picture to be still in its slot; otherwise the new picture takes a
  // record of its own.
  const bool canShare = shareFrame && previous.displayNumber == displayNumber - 1;
  Picture* picture = TakePicture();
  if (picture == nullptr) return nullptr;
  FrameRecord* record = canShare ? previous.picture->Frame() : TakeFrame();
  if (record == nullptr) {
    freePictures_.push_back(picture);
    --picturesInUse_;
    return nullptr;
  }
  if (!picture->Motion().Init(format_, format_.interlaced)) {
    // The use count of a shared record has not been raised yet, so just a record taken by this
    // call is given back.
    if (!canShare) DropFrame(record);
    freePictures_.push_back(picture);
    --picturesInUse_;
    return nullptr;
  }
  if (canShare) ShareFrame(record);
  picture->SetFrame(record);
  // Clears the schedule data left from the picture's earlier use.
  picture->SetEntry(ScheduleEntry{});
  slot = Slot{displayNumber, -1, picture};
  lastNumber_ = displayNumber;
  return picture;
}

Picture* ReferenceList::Lookup(int codingNumber) {
  const int displayNumber = schedule_->FindCodingNumber(codingNumber);
  if (displayNumber < 0) return nullptr;
  Slot& slot = slots_[Index(displayNumber)];
  if (slot.displayNumber != displayNumber) return nullptr;
  // The entry is copied on the first lookup, and later lookups return the picture with that same
  // copy.
  if (slot.codingNumber == -1) {
    slot.picture->SetEntry(schedule_->Entry(displayNumber));
    slot.codingNumber = codingNumber;
  }
  return slot.picture;
}

void ReferenceList::FreeSlot(Slot& slot) {
  // The record has to be dropped while the picture still points to it, and the slot is cleared
  // last because it holds the picture pointer.
  DropFrame(slot.picture->Frame());
  slot.picture->SetFrame(nullptr);
  freePictures_.push_back(slot.picture);
  --picturesInUse_;
  slot = Slot{};
}

// A repeat counts as a reference too: it holds the frame it repeats, so a long run of repeats
// (a capture that lost seconds of pictures) frees the store behind it as plain pictures do.
int ReferenceList::PreviousReference(int displayNumber) const {
  for (int d = displayNumber - 1; d >= 0 && d >= displayNumber - kCapacity; --d) {
    const ScheduleEntry& entry = schedule_->Entry(d);
    if (entry.displayNumber == d && entry.codingNumber != -1 && entry.type != kPictureB) return d;
  }
  return -1;
}

void ReferenceList::Release(int codingNumber) {
  const int displayNumber = schedule_->FindCodingNumber(codingNumber);
  // B pictures free nothing, since other pictures may still need the references around them.
  if (displayNumber < 0 || schedule_->Entry(displayNumber).type == kPictureB) return;
  const int reference = PreviousReference(displayNumber);
  if (reference < 0) return;
  // The previous reference itself stays. In I B B P B B P, releasing the P picture at display
  // number 6 finds the reference at 3 and frees 0, 1 and 2.
  for (int d = reference - 1; d >= 0 && d >= reference - kCapacity; --d) {
    Slot& slot = slots_[Index(d)];
    // Skips places that are empty or already hold a newer number.
    if (slot.displayNumber == d) FreeSlot(slot);
  }
}

}  // namespace venc
