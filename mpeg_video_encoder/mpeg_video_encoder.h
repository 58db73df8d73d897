#pragma once

#include <cstdint>

namespace venc {

class FrameFilter;
class LimitedChrono;

// The software MPEG-1 / MPEG-2 video encoder: opened once with the whole
// coding configuration, then handed one picture per call; each call returns
// the bytes of zero, one or several coded pictures. Runs on the caller's
// thread; no locks.
class MpegVideoEncoder {
 public:
  virtual ~MpegVideoEncoder() = default;

  virtual bool Open(std::int32_t width, std::int32_t height, std::uint8_t adaptiveSize,
                    std::uint8_t mpeg2, std::uint8_t coderVariant, std::uint8_t progressiveInput,
                    std::uint8_t topFieldFirst, std::uint8_t unused8, std::uint8_t forcedSizeChoice,
                    std::uint8_t nativeInput, std::uint8_t chroma422,
                    const std::int32_t* fixedQuantisers, std::int32_t bitRateControl,
                    std::int32_t bitRate, std::int32_t maxBitRate, float pictureRate,
                    std::int32_t gopSize, std::int32_t referenceDistance, std::uint8_t closedGroups,
                    std::int32_t rateArgument, std::int32_t encodedImageDistance,
                    std::int32_t motionSettingA, const std::uint8_t* macroblockMask,
                    std::uint8_t profile, std::uint8_t level, std::uint8_t dvd, std::uint8_t svcd,
                    std::uint8_t vcd, double aspectRatio, std::uint8_t preFilterOn,
                    std::uint8_t sceneDetection, std::uint8_t callerSceneCuts,
                    std::int32_t* deliveredWidth, std::int32_t* deliveredHeight,
                    LimitedChrono* timer) = 0;

  // timeOut: the presentation time (90 kHz) of the first picture coded by this
  // call, all ones when nothing was coded.
  virtual bool EncodePicture(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                             std::uint8_t unused4, std::uint8_t sceneCut, std::uint8_t repeat,
                             std::uint32_t timeLow, std::uint32_t timeHigh, std::uint8_t last,
                             std::uint8_t* drained, std::uint8_t* output, std::int32_t outputSize,
                             std::int32_t* bytesWritten, std::uint8_t* timeOut,
                             std::int32_t* unused15, std::int32_t* unused16, std::int32_t loadLevel,
                             std::int32_t* repeatCount) = 0;

  virtual bool OpenWithDefaults(
      std::int32_t width, std::int32_t height, std::uint8_t mpeg2, std::uint8_t coderVariant,
      std::uint8_t progressiveInput, std::uint8_t topFieldFirst, std::uint8_t nativeInput,
      std::uint8_t chroma422, const std::int32_t* fixedQuantisers, std::int32_t bitRateControl,
      std::int32_t bitRate, std::int32_t maxBitRate, float pictureRate, std::int32_t gopSize,
      std::int32_t referenceDistance, std::uint8_t closedGroups, std::int32_t rateArgument,
      std::int32_t encodedImageDistance, std::int32_t ignored19, std::int32_t motionSettingA,
      const std::uint8_t* macroblockMask, std::uint8_t profile, std::uint8_t level,
      std::uint8_t dvd, std::uint8_t svcd, std::uint8_t vcd, double aspectRatio,
      std::uint8_t preFilterOn, std::uint8_t sceneDetection, std::int32_t* deliveredWidth,
      std::int32_t* deliveredHeight) = 0;

  virtual bool EncodePictureSimple(const std::uint8_t* picture, std::int32_t width,
                                   std::int32_t height, std::uint32_t timeLow,
                                   std::uint32_t timeHigh, std::uint8_t last, std::uint8_t* drained,
                                   std::uint8_t* output, std::int32_t outputSize,
                                   std::int32_t* bytesWritten, std::uint8_t* timeOut) = 0;

  // The two pre-filter setters return the value stored.
  virtual std::int32_t SetPreFilterWeight(std::int32_t weight) = 0;
  virtual std::int32_t SetPreFilterLimit(std::int32_t limit) = 0;
  virtual bool SetTopFieldFirst(std::uint8_t topFieldFirst) = 0;
  virtual bool SetInputLayout(std::int32_t layout) = 0;
  virtual bool SetInputChromaFormat(std::int32_t chromaFormat) = 0;
  virtual bool SetInputInterlace(std::int32_t interlace) = 0;
  virtual bool SetExternalFilter(FrameFilter* filter) = 0;
  virtual bool SetLumaOffset(std::int32_t offset) = 0;
  virtual bool SetChromaOffset(std::int32_t offset) = 0;
};

// False (and nothing changed) when *encoder already holds one; else stores a new encoder, null when
// out of memory.
bool CreateMpegVideoEncoder(MpegVideoEncoder** encoder);
// Destroys *encoder if any and clears it; always true.
bool DestroyMpegVideoEncoder(MpegVideoEncoder** encoder);

}  // namespace venc
