#include "mpeg_video_encoder/schedule/reference_list.h"

#include <new>

namespace venc {

ReferenceList::ReferenceList() = default;
ReferenceList::~ReferenceList() = default;

void ReferenceList::Configure(const VideoFormat& format_, PictureSchedule* schedule_,
                              InputConverter* converter_) {
  format = format_;
  schedule = schedule_;
  converter = converter_;
}

int ReferenceList::FramesInUse() const {
  int count = 0;
  for (const FrameEntry& entry : frames) count += entry.references > 0 ? 1 : 0;
  return count;
}

bool ReferenceList::CanAccept(int count) const {
  if (picturesInUse + count > kCapacity) return false;
  for (int i = 1; i <= count; ++i)
    if (slots[Index(lastNumber + i)].displayNumber != -1) return false;
  // A repeat shares its frame record; anything else needs one of its own.
  return FramesInUse() + 1 <= kCapacity;
}

Picture* ReferenceList::TakePicture() {
  if (picturesInUse >= kCapacity) return nullptr;
  if (freePictures.empty()) {
    auto picture = std::unique_ptr<Picture>(new (std::nothrow) Picture(format, converter));
    if (!picture) return nullptr;
    freePictures.push_back(picture.get());
    pictures.push_back(std::move(picture));
  }
  Picture* picture = freePictures.back();
  freePictures.pop_back();
  ++picturesInUse;
  return picture;
}

FrameRecord* ReferenceList::TakeFrame() {
  for (FrameEntry& entry : frames) {
    if (entry.references == 0) {
      entry.references = 1;
      return entry.record.get();
    }
  }
  if (static_cast<int>(frames.size()) >= kCapacity) return nullptr;
  auto record = std::unique_ptr<FrameRecord>(new (std::nothrow) FrameRecord);
  if (!record || !record->Init(format)) return nullptr;
  frames.push_back(FrameEntry{std::move(record), 1});
  return frames.back().record.get();
}

void ReferenceList::ShareFrame(FrameRecord* record) {
  for (FrameEntry& entry : frames)
    if (entry.record.get() == record) ++entry.references;
}

void ReferenceList::DropFrame(FrameRecord* record) {
  for (FrameEntry& entry : frames)
    if (entry.record.get() == record && entry.references > 0) --entry.references;
}

Picture* ReferenceList::NewPicture(int displayNumber, bool shareFrame) {
  if (displayNumber != lastNumber + 1) return nullptr;
  Slot& slot = slots[Index(displayNumber)];
  if (slot.displayNumber != -1) return nullptr;
  const Slot& previous = slots[Index(displayNumber - 1)];
  const bool canShare = shareFrame && previous.displayNumber == displayNumber - 1;
  Picture* picture = TakePicture();
  if (picture == nullptr) return nullptr;
  FrameRecord* record = canShare ? previous.picture->Frame() : TakeFrame();
  if (record == nullptr) {
    freePictures.push_back(picture);
    --picturesInUse;
    return nullptr;
  }
  if (!picture->Motion().Init(format, format.interlaced)) {
    if (!canShare) DropFrame(record);
    freePictures.push_back(picture);
    --picturesInUse;
    return nullptr;
  }
  if (canShare) ShareFrame(record);
  picture->SetFrame(record);
  picture->SetEntry(ScheduleEntry{});
  slot = Slot{displayNumber, -1, picture};
  lastNumber = displayNumber;
  return picture;
}

Picture* ReferenceList::Lookup(int codingNumber) {
  const int displayNumber = schedule->FindCodingNumber(codingNumber);
  if (displayNumber < 0) return nullptr;
  Slot& slot = slots[Index(displayNumber)];
  if (slot.displayNumber != displayNumber) return nullptr;
  if (slot.codingNumber == -1) {
    slot.picture->SetEntry(schedule->Entry(displayNumber));
    slot.codingNumber = codingNumber;
  }
  return slot.picture;
}

void ReferenceList::FreeSlot(Slot& slot) {
  DropFrame(slot.picture->Frame());
  slot.picture->SetFrame(nullptr);
  freePictures.push_back(slot.picture);
  --picturesInUse;
  slot = Slot{};
}

int ReferenceList::PreviousPlainReference(int displayNumber) const {
  for (int d = displayNumber - 1; d >= 0 && d >= displayNumber - kCapacity; --d) {
    const ScheduleEntry& entry = schedule->Entry(d);
    if (entry.displayNumber == d && entry.codingNumber != -1 && entry.type != kPictureB &&
        !entry.bypass)
      return d;
  }
  return -1;
}

void ReferenceList::Release(int codingNumber) {
  const int displayNumber = schedule->FindCodingNumber(codingNumber);
  if (displayNumber < 0 || schedule->Entry(displayNumber).type == kPictureB) return;
  const int reference = PreviousPlainReference(displayNumber);
  if (reference < 0) return;
  for (int d = reference - 1; d >= 0 && d >= reference - kCapacity; --d) {
    Slot& slot = slots[Index(d)];
    if (slot.displayNumber == d) FreeSlot(slot);
  }
}

}  // namespace venc
