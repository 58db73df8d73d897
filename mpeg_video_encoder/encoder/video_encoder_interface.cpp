/*
 * Forms the outer face of the encoder: creation, destruction, the small setters and the two ways
 * to open and to encode. Both open calls end in Configure, with the long argument list packed into
 * one settings record, and the short forms fill in fixed values for what they leave out. The
 * setters write to state that Configure and the picture path read later, so it matters whether
 * they are called before or after opening.
 */
#include "mpeg_video_encoder/encoder/video_encoder.h"

#include <algorithm>
#include <new>

namespace venc {

// The pointer must be null on entry; a non-null one is refused, so an existing encoder is not
// overwritten and leaked.
bool CreateMpegVideoEncoder(MpegVideoEncoder** encoder) {
  if (*encoder != nullptr) return false;
  *encoder = new (std::nothrow) VideoEncoder;
  // The nothrow form of new yields null when memory runs out, which becomes a false result instead
  // of an exception.
  return *encoder != nullptr;
}

// Deleting null does nothing and the pointer is cleared afterwards, so a second call through the
// same pointer has no effect.
bool DestroyMpegVideoEncoder(MpegVideoEncoder** encoder) {
  delete *encoder;
  *encoder = nullptr;
  return true;
}

// Out-of-range weights are clamped, not refused: 200 is stored as 127 and -5 as 0. The stored
// value is returned so the caller can see what applies. It reaches an existing pre-filter with the
// next accepted picture.
std::int32_t VideoEncoder::SetPreFilterWeight(std::int32_t weight) {
  preFilterWeight_ = static_cast<std::uint8_t>(std::clamp(weight, 0, 127));
  return preFilterWeight_;
}

// Clamped like the weight, but over the full byte range: 300 is stored as 255.
std::int32_t VideoEncoder::SetPreFilterLimit(std::int32_t limit) {
  preFilterLimit_ = static_cast<std::uint8_t>(std::clamp(limit, 0, 255));
  return preFilterLimit_;
}

// Configure calls this setter and the three for layout, chroma format and interlace with values
// from its settings, so what is set before opening is replaced. A call after opening changes
// input_, but not the copy already placed in the header configuration.
bool VideoEncoder::SetTopFieldFirst(std::uint8_t value) {
  input_.topFieldFirst = value;
  return true;
}

bool VideoEncoder::SetInputLayout(std::int32_t layout) {
  // Layout 2 is refused and the earlier layout stays in force. Configure itself uses 0 for native
  // input and 1 for planar.
  if (layout == 2) return false;
  input_.inputLayout = layout;
  return true;
}

bool VideoEncoder::SetInputChromaFormat(std::int32_t chromaFormat) {
  input_.inputChromaFormat = chromaFormat;
  return true;
}

bool VideoEncoder::SetInputInterlace(std::int32_t interlace) {
  input_.inputInterlace = interlace;
  return true;
}

// The filter is kept by address and not owned, so the host must keep it alive for as long as
// pictures may be converted with it.
bool VideoEncoder::SetExternalFilter(FrameFilter* filter) {
  input_.externalFilter = filter;
  return true;
}

// Both size paths read this offset while opening, and Configure does not reset it, so it has to be
// set before Open to count in the size decision.
bool VideoEncoder::SetLumaOffset(std::int32_t offset) {
  input_.lumaOffset = offset;
  return true;
}

bool VideoEncoder::SetChromaOffset(std::int32_t offset) {
  input_.chromaOffset = offset;
  return true;
}

// The unnamed eighth argument is ignored. Flags arrive as bytes, and a non-zero value counts as
// true.
bool VideoEncoder::Open(std::int32_t width, std::int32_t height, std::uint8_t adaptiveSize,
                        std::uint8_t mpeg2, std::uint8_t coderVariant,
                        std::uint8_t progressiveInput, std::uint8_t topFieldFirst, std::uint8_t,
                        std::uint8_t forcedSizeChoice, std::uint8_t nativeInput,
                        std::uint8_t chroma422, const std::int32_t* fixedQuantisers,
                        std::int32_t bitRateControl, std::int32_t bitRate, std::int32_t maxBitRate,
                        float pictureRate, std::int32_t gopSize, std::int32_t referenceDistance,
                        std::uint8_t closedGroups, std::int32_t rateArgument,
                        std::int32_t encodedImageDistance, std::int32_t motionSettingA,
                        const std::uint8_t* macroblockMask, std::uint8_t profile,
                        std::uint8_t level, std::uint8_t dvd, std::uint8_t svcd, std::uint8_t vcd,
                        double aspectRatio, std::uint8_t preFilterOn, std::uint8_t sceneDetection,
                        std::uint8_t callerSceneCuts, std::int32_t* deliveredWidth,
                        std::int32_t* deliveredHeight, LimitedChrono* timer) {
  EncoderSettings s;
  s.width = width;
  s.height = height;
  s.adaptiveSize = adaptiveSize != 0;
  s.mpeg2 = mpeg2 != 0;
  // Kept as a number because MakeCoderConfig compares it with 1; another value selects the fixed
  // quantisers.
  s.coderVariant = coderVariant;
  s.progressiveInput = progressiveInput != 0;
  s.topFieldFirst = topFieldFirst != 0;
  s.forcedSizeChoice = forcedSizeChoice;
  s.nativeInput = nativeInput != 0;
  s.chroma422 = chroma422 != 0;
  // A null pointer keeps the record's defaults 1, 2, 3; otherwise exactly three values are read.
  if (fixedQuantisers != nullptr)
    std::copy(fixedQuantisers, fixedQuantisers + 3, s.fixedQuantisers);
  s.bitRateControl = bitRateControl;
  s.bitRate = bitRate;
  s.maxBitRate = maxBitRate;
  s.pictureRate = pictureRate;
  s.gopSize = gopSize;
  s.referenceDistance = referenceDistance;
  s.closedGroups = closedGroups != 0;
  s.rateArgument = rateArgument;
  s.encodedImageDistance = encodedImageDistance;
  s.motionSettingA = motionSettingA;
  s.macroblockMask = macroblockMask;
  s.profile = profile;
  s.level = level;
  s.dvd = dvd != 0;
  s.svcd = svcd != 0;
  s.vcd = vcd != 0;
  s.aspectRatio = aspectRatio;
  s.preFilterOn = preFilterOn != 0;
  s.sceneDetection = sceneDetection != 0;
  s.callerSceneCuts = callerSceneCuts != 0;
  // With adaptiveSize these two are outputs and may be null; without it they are inputs and must
  // point to the delivered size.
  s.deliveredWidth = deliveredWidth;
  s.deliveredHeight = deliveredHeight;
  s.timer = timer;
  return Configure(s);
}

// Opens with adaptive size off and no timer. The caller must therefore put the delivered width and
// height behind the last two pointers before the call. Caller scene cuts are off as well, and the
// unnamed integer is dropped.
bool VideoEncoder::OpenWithDefaults(
    std::int32_t width, std::int32_t height, std::uint8_t mpeg2, std::uint8_t coderVariant,
    std::uint8_t progressiveInput, std::uint8_t topFieldFirst, std::uint8_t nativeInput,
    std::uint8_t chroma422, const std::int32_t* fixedQuantisers, std::int32_t bitRateControl,
    std::int32_t bitRate, std::int32_t maxBitRate, float pictureRate, std::int32_t gopSize,
    std::int32_t referenceDistance, std::uint8_t closedGroups, std::int32_t rateArgument,
    std::int32_t encodedImageDistance, std::int32_t, std::int32_t motionSettingA,
    const std::uint8_t* macroblockMask, std::uint8_t profile, std::uint8_t level, std::uint8_t dvd,
    std::uint8_t svcd, std::uint8_t vcd, double aspectRatio, std::uint8_t preFilterOn,
    std::uint8_t sceneDetection, std::int32_t* deliveredWidth, std::int32_t* deliveredHeight) {
  return Open(width, height, 0, mpeg2, coderVariant, progressiveInput, topFieldFirst, 0, 0,
              nativeInput, chroma422, fixedQuantisers, bitRateControl, bitRate, maxBitRate,
              pictureRate, gopSize, referenceDistance, closedGroups, rateArgument,
              encodedImageDistance, motionSettingA, macroblockMask, profile, level, dvd, svcd, vcd,
              aspectRatio, preFilterOn, sceneDetection, 0, deliveredWidth, deliveredHeight,
              nullptr);
}

bool VideoEncoder::EncodePictureSimple(const std::uint8_t* picture, std::int32_t width,
                                       std::int32_t height, std::uint32_t timeLow,
                                       std::uint32_t timeHigh, std::uint8_t last,
                                       std::uint8_t* drained, std::uint8_t* output,
                                       std::int32_t outputSize, std::int32_t* bytesWritten,
                                       std::uint8_t* timeOut) {
  // Receives the results this short form does not pass on, among them the repeat count.
  std::int32_t scratch15 = 0, scratch16 = 0, scratch18 = 0;
  return EncodePicture(picture, width, height, 0, 0, 0, timeLow, timeHigh, last, drained, output,
                       outputSize, bytesWritten, timeOut, &scratch15, &scratch16, 0, &scratch18);
}

}  // namespace venc
