// One unit of media on its way from the engine to an encoder component, and the caption
// record that travels with a video frame.
#pragma once

#include <cstdint>

// The four closed-caption bytes of a frame: line 21 then line 284, two bytes each.
struct MAB_VBIData {
  uint8_t bytes[4];
  MAB_VBIData* next;  // free-list link inside its pool
};

class MAB_MediaBuffer {
 public:
  MAB_MediaBuffer() = default;
  virtual ~MAB_MediaBuffer();
  MAB_MediaBuffer(const MAB_MediaBuffer&) = delete;
  MAB_MediaBuffer& operator=(const MAB_MediaBuffer&) = delete;

  // Grows the storage to exactly size bytes when it is smaller (it never shrinks) and copies
  // data when given; with data NULL the storage keeps what it held. False when memory runs
  // out (the buffer is left as it was).
  bool set(const void* data, uint32_t size, int64_t timeStamp);

  uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }
  int64_t timeStamp() const { return timeStamp_; }
  // Seconds since midnight and frame within it, -1 without a time code; flag bit 0 marks a
  // drop-frame label.
  int32_t timeCodeSeconds() const { return timeCodeSeconds_; }
  int32_t timeCodeFrames() const { return timeCodeFrames_; }
  uint32_t timeCodeFlags() const { return timeCodeFlags_; }
  void setTimeCode(int32_t seconds, int32_t frames, uint32_t flags);
  // Audio: the samples do not follow the previous buffer without a gap.
  bool discontinuity() const { return discontinuity_; }
  void setDiscontinuity(bool discontinuity) { discontinuity_ = discontinuity; }
  // Audio: samples pushed before this buffer were lost on the way; its stamp still tells
  // where its own samples belong.
  bool followsLoss() const { return followsLoss_; }
  void setFollowsLoss(bool followsLoss) { followsLoss_ = followsLoss; }
  // Video: the captions of the frame, NULL when none; not owned.
  MAB_VBIData* vbiData() const { return vbiData_; }
  void setVbiData(MAB_VBIData* vbiData) { vbiData_ = vbiData; }

  MAB_MediaBuffer* next = nullptr;  // free-list link inside its pool

 private:
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  int64_t timeStamp_ = 0;
  int32_t timeCodeSeconds_ = -1;
  int32_t timeCodeFrames_ = -1;
  uint32_t timeCodeFlags_ = 0;
  bool discontinuity_ = false;
  bool followsLoss_ = false;
  MAB_VBIData* vbiData_ = nullptr;
};
