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

  void SetFrame(FrameRecord* record) { frame = record; }
  FrameRecord* Frame() const { return frame; }

  // Converts the delivered picture unless it is a repeat without pixels.
  bool Load(int sizeCode, bool repeat, const std::uint8_t* delivered);
  // Mean block measure of the loaded pixels.
  float Measure();

  void SetEntry(const ScheduleEntry& entry_) { entry = entry_; }
  const ScheduleEntry& Entry() const { return entry; }
  int GetCodingNumber() const { return entry.codingNumber; }
  int GetDisplayNumber() const { return entry.displayNumber; }
  int GetCodingType() const { return entry.type; }
  int GetForwardReference() const { return entry.forwardReference; }
  int GetBackwardReference() const { return entry.backwardReference; }
  bool GetBypassFlag() const { return entry.bypass != 0; }
  bool GetSequenceHeaderFlag() const { return entry.sequenceHeader != 0; }
  bool GetGopHeaderFlag() const { return entry.gopHeader != 0; }
  bool GetEndOfSequenceFlag() const { return entry.endOfSequence != 0; }
  bool GetReferenceFlag() const { return entry.reference != 0; }
  int GetSamplingFormat() const { return sizeCode; }
  const VideoFormat& Format() const { return format; }

  // Vectors, costs and extremes of the motion search.
  MacroblockMotionData& Motion() { return motion; }
  const MacroblockMotionData& Motion() const { return motion; }

  // Set when the classification rebuilt the picture's first field from its second.
  void ClearPattern() { patternFlag = 0; }
  void MarkPattern() { patternFlag = 1; }
  bool GetPatternFlag() const { return patternFlag != 0; }
  std::uint8_t* PatternFlag() { return &patternFlag; }

 private:
  VideoFormat format;
  InputConverter* converter;
  FrameRecord* frame = nullptr;
  ScheduleEntry entry;
  int sizeCode = 8;
  std::uint8_t patternFlag = 0;
  MacroblockMotionData motion;
  float measure = 0.0f;
  bool measureValid = false;
};

}  // namespace venc
