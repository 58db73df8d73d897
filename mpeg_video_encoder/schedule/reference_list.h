#pragma once

#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/common/video_format.h"
#include "mpeg_video_encoder/schedule/picture.h"
#include "mpeg_video_encoder/schedule/picture_schedule.h"

#include <array>
#include <memory>
#include <vector>

namespace venc {

class InputConverter;

// The store of accepted pictures by display number, with pools of pictures
// and frame records that live from acceptance until no later picture can
// refer to them.
class ReferenceList {
 public:
  static constexpr int kCapacity = 64;

  ReferenceList();
  ~ReferenceList();
  ReferenceList(const ReferenceList&) = delete;
  ReferenceList& operator=(const ReferenceList&) = delete;

  void Configure(const VideoFormat& format, PictureSchedule* schedule, InputConverter* converter);

  // Whether the next count display numbers would find free slots and pool entries.
  bool CanAccept(int count) const;
  // A picture for the next display number; shareFrame reuses the previous picture's pixels.
  Picture* NewPicture(int displayNumber, bool shareFrame);
  // The picture with this coding number once it is scheduled, else null.
  Picture* Lookup(int codingNumber);
  // Frees what no picture after the one just coded can refer to.
  void Release(int codingNumber);

  int PicturesInUse() const { return picturesInUse_; }
  int FramesInUse() const;

 private:
  struct Slot {
    int displayNumber = -1;
    int codingNumber = -1;
    Picture* picture = nullptr;
  };
  struct FrameEntry {
    std::unique_ptr<FrameRecord> record;
    int references = 0;
  };

  static int Index(int number) {
    return static_cast<int>(static_cast<unsigned>(number) % kCapacity);
  }
  Picture* TakePicture();
  FrameRecord* TakeFrame();
  void ShareFrame(FrameRecord* record);
  void DropFrame(FrameRecord* record);
  void FreeSlot(Slot& slot);
  int PreviousReference(int displayNumber) const;

  VideoFormat format_;
  PictureSchedule* schedule_ = nullptr;
  InputConverter* converter_ = nullptr;
  std::array<Slot, kCapacity> slots_{};
  std::vector<std::unique_ptr<Picture>> pictures_;
  std::vector<Picture*> freePictures_;
  std::vector<FrameEntry> frames_;
  int picturesInUse_ = 0;
  int lastNumber_ = -1;
};

}  // namespace venc
