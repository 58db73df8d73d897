#pragma once

#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include <cstdint>

namespace venc {

// The sequence-level values of a stream, as the encoder's Open settles them.
struct HeaderConfig {
  int width = 0;
  int height = 0;
  bool mpeg2 = true;
  double aspectRatio = 4.0 / 3.0;  // display width / height, 1.0 for square pixels
  float pictureRate = 25.0f;
  std::int64_t headerBitRate =
      0;  // bits per second; kVariableBitRate marks an MPEG-1 variable rate
  std::int64_t vbvBufferSize = 0;  // bits
  bool constrainedParameters = false;
  bool loadNonIntraMatrix = true;
  int profile = 4;
  int level = 8;
  int chromaCode = 2;  // 2 4:2:0, 1 4:2:2
  int pictureStructure = 3;
  bool lowDelay = false;
  int intraDcPrecision = 8;
  bool topFieldFirst = true;
  bool framePredFrameDct = false;
  bool concealmentMotionVectors = false;
  bool qScaleType = false;
  bool intraVlcFormat = false;
  bool progressiveFrame = false;
  bool progressiveSequence = false;
};

// bit_rate_value 0x3FFFF: the MPEG-1 mark of a variable rate.
inline constexpr std::int64_t kVariableBitRate = 0x3FFFFLL * 400;

// Writes the sequence header and extension, group and picture headers, the
// picture coding extension, stuffing and the sequence end code.
class HeaderWriter {
 public:
  bool Configure(VideoBitWriter* writer, const HeaderConfig& config);

  bool WriteSequenceHeaders();
  bool WriteGopHeader();
  // fCodes: forward horizontal, forward vertical, backward horizontal, backward vertical.
  bool WritePictureHeader(int vbvDelay, int displayNumber, int pictureCodingType,
                          const int fCodes[4]);
  bool WriteStuffing(int bytes);
  bool WriteSequenceEnd();

  bool ClosedGop() const { return closedGop_; }

 private:
  bool ConfigureSizes(const HeaderConfig& config);
  bool ConfigureAspect(const HeaderConfig& config);
  bool ConfigureRates(const HeaderConfig& config);
  void WriteSequenceExtension();
  void WritePictureCodingExtension(int pictureCodingType, const int fCodes[4]);
  void PutStartCode(std::uint32_t code);

  VideoBitWriter* bitWriter_ = nullptr;
  HeaderConfig settings_;
  int horizontalSize_ = 0, verticalSize_ = 0;
  int horizontalSizeExtension_ = 0, verticalSizeExtension_ = 0;
  int aspectRatioInformation_ = 0;
  std::int64_t bitRateLow_ = 0, bitRateHigh_ = 0;
  std::int64_t vbvSizeLow_ = 0, vbvSizeHigh_ = 0;
  int profileAndLevel_ = 0;
  int chromaFormat_ = 1;
  int gopBase_ = 0;
  bool closedGop_ = true;
  int pictureHeaderCount_ = 0;
};

}  // namespace venc
