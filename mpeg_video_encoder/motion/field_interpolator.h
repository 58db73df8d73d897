#pragma once

#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/input/input_kernels.h"

namespace venc {

// Rebuilds one field of a frame record from the other, to make a picture
// progressive.
class FieldInterpolator {
 public:
  FieldInterpolator();
  virtual ~FieldInterpolator() = default;

  void SetLevel(KernelChoice choice);
  // rebuildEven set: the first field (even rows) from the second; clear: the
  // second from the first.
  void InterpolateField(bool rebuildEven, FrameRecord& record) const;

 private:
  RowPairFn average_;
};

}  // namespace venc
