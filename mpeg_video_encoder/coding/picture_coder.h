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

  int HeaderBytes() const { return headerBytes; }
  int PictureBytes() const { return pictureBytes; }
  int StuffingBytes() const { return stuffingBytes; }

 private:
  bool CodeTexture(Picture& picture, float& quantiser, const RateDecision& decision,
                   const int fCodes[4]);
  bool WriteGroupHeaders(Picture& picture);
  bool Finish(Picture& picture, float quantiser);

  VideoBitWriter* bitWriter = nullptr;
  ReferenceList* references = nullptr;
  HeaderWriter headerWriter;
  std::unique_ptr<VideoRateControlBase> rateControl;
  std::unique_ptr<MacroblockAnalysis> analysis;
  std::unique_ptr<SliceCoder> sliceCoder;
  bool mpeg2 = true;
  int headerBytes = 0;
  int pictureBytes = 0;
  int stuffingBytes = 0;
};

}  // namespace venc
