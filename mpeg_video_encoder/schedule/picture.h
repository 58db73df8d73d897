#pragma once

#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/common/motion_data.h"
#include "mpeg_video_encoder/common/video_format.h"
#include "mpeg_video_encoder/schedule/picture_schedule.h"

#include <cstdint>

namespace venc {

class InputConverter;

// One accepted picture: its pixels (a frame record, shared with the picture
// it repeats) and, once fetched for coding, a copy of its schedule entry.
class Picture {
 public:
  Picture(const VideoFormat& format, InputConverter* converter);

  void SetFrame(FrameRecord* record) { frame_ = record; }
  FrameRecord* Frame() const { return frame_; }

  // Converts the delivered picture unless it is a repeat without pixels.
  bool Load(int sizeCode, bool repeat, const std::uint8_t* delivered);
  // Mean block measure of the loaded pixels.
  float Measure();

  void SetEntry(const ScheduleEntry& entry) { entry_ = entry; }
  const ScheduleEntry& Entry() const { return entry_; }
  int GetCodingNumber() const { return entry_.codingNumber; }
  int GetDisplayNumber() const { return entry_.displayNumber; }
  int GetCodingType() const { return entry_.type; }
  int GetForwardReference() const { return entry_.forwardReference; }
  int GetBackwardReference() const { return entry_.backwardReference; }
  bool GetBypassFlag() const { return entry_.bypass != 0; }
  bool GetSequenceHeaderFlag() const { return entry_.sequenceHeader != 0; }
  bool GetGopHeaderFlag() const { return entry_.gopHeader != 0; }
  bool GetEndOfSequenceFlag() const { return entry_.endOfSequence != 0; }
  int GetSamplingFormat() const { return sizeCode_; }
  const VideoFormat& Format() const { return format_; }

  // Vectors, costs and extremes of the motion search.
  MacroblockMotionData& Motion() { return motion_; }
  const MacroblockMotionData& Motion() const { return motion_; }

  // Set when the classification rebuilt the picture's first field from its second.
  bool GetPatternFlag() const { return patternFlag_ != 0; }
  std::uint8_t* PatternFlag() { return &patternFlag_; }

 private:
  VideoFormat format_;
  InputConverter* converter_;
  FrameRecord* frame_ = nullptr;
  ScheduleEntry entry_;
  int sizeCode_ = 8;
  std::uint8_t patternFlag_ = 0;
  MacroblockMotionData motion_;
  float measure_ = 0.0f;
  bool measureValid_ = false;
};

}  // namespace venc
