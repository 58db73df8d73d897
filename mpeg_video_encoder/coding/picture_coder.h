#pragma once

#include "mpeg_video_encoder/coding/slice_coder.h"
#include "mpeg_video_encoder/common/coding_settings.h"
#include "mpeg_video_encoder/common/video_format.h"
#include "mpeg_video_encoder/motion/macroblock_analysis.h"
#include "mpeg_video_encoder/rate/rate_control.h"
#include "mpeg_video_encoder/syntax/header_writer.h"
#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include <memory>

namespace venc {

class Picture;
class ReferenceList;

// Everything the picture coder is configured with at Open.
struct PictureCoderConfig {
  bool adaptiveCoder = true;  // rate-controlled coder, else the fixed-quantiser one
  int controlType = BCT_CBR;
  HeaderConfig headers;
  RateControlSettings rate;
  SliceCoderSettings slices;
};

// Turns one scheduled picture into its part of the stream: headers, the
// rate controller's decision, the slices, and stuffing or the sequence end.
class PictureCoder {
 public:
  bool Configure(VideoBitWriter* writer, const CodingSettings& settings, const VideoFormat& format,
                 ReferenceList* references, const PictureCoderConfig& config);
  bool CodePicture(Picture& picture);

  int HeaderBytes() const { return headerBytes_; }
  int PictureBytes() const { return pictureBytes_; }

 private:
  bool CodeTexture(Picture& picture, float& quantiser, const RateDecision& decision,
                   const int fCodes[4]);
  void WriteGroupHeaders(Picture& picture);
  bool Finish(Picture& picture, float quantiser);

  VideoBitWriter* bitWriter_ = nullptr;
  ReferenceList* references_ = nullptr;
  HeaderWriter headerWriter_;
  std::unique_ptr<VideoRateControlBase> rateControl_;
  std::unique_ptr<MacroblockAnalysis> analysis_;
  std::unique_ptr<SliceCoder> sliceCoder_;
  bool mpeg2_ = true;
  int headerBytes_ = 0;
  int pictureBytes_ = 0;
  int stuffingBytes_ = 0;
};

}  // namespace venc
