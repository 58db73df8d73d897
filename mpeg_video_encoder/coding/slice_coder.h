#pragma once

#include "mpeg_video_encoder/coding/slice_coder_base.h"

#include <memory>

namespace venc {

class Picture;

// Codes the slices of one picture, one slice per macroblock row. The
// quantiser goes in as the rate controller's starting value and comes back as
// the value the rate controller is told about.
class SliceCoder : public SliceCoderBase {
 public:
  virtual bool CodeIntra(Picture& picture, float& quantiser, int targetBytes, int maxBytes) = 0;
  virtual bool CodePredicted(Picture& picture, Picture& forward, float& quantiser, int targetBytes,
                             int maxBytes, const int fCodes[4]) = 0;
  // Either reference may be missing next to a scene cut.
  virtual bool CodeBidirectional(Picture& picture, Picture* forward, Picture* backward,
                                 float& quantiser, int targetBytes, int maxBytes,
                                 const int fCodes[4]) = 0;
  virtual bool CodeRepeat(Picture& picture, float& quantiser, int targetBytes, int maxBytes,
                          const int fCodes[4]) = 0;
};

// The slice coder of the coder variant: adaptive for the rate-controlled coder, else plain.
std::unique_ptr<SliceCoder> CreateSliceCoder(bool adaptive, int controlType);

}  // namespace venc
