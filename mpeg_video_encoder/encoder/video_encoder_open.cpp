#include "mpeg_video_encoder/encoder/video_encoder.h"
#include "mpeg_video_encoder/limited_chrono.h"

namespace venc {
namespace {

int SizeCodeFromChoice(int choice) {
  switch (choice) {
    case 1:
      return 8;
    case 2:
      return 6;
    case 3:
      return 7;
    case 4:
      return 4;
    default:
      return 0;
  }
}

ComplianceRequest MakeRequest(const EncoderSettings& s, int chromaCode) {
  ComplianceRequest r;
  r.mpeg2 = s.mpeg2;
  r.bitRateControl = s.bitRateControl;
  r.bitRate = s.bitRate;
  r.maxBitRate = s.maxBitRate;
  r.pictureRate = s.pictureRate;
  r.profile = s.profile;
  r.level = s.level;
  r.n = s.gopSize;
  r.m = s.referenceDistance;
  r.dvd = s.dvd;
  r.svcd = s.svcd;
  r.vcd = s.vcd;
  r.aspectRatio = s.aspectRatio;
  r.chromaCode = chromaCode;
  r.width = s.width;
  r.height = s.height;
  r.progressiveInput = s.progressiveInput;
  return r;
}

int HeaderPolicy(const EncoderSettings& s, bool repeatSequenceHeader) {
  if (s.dvd || repeatSequenceHeader) return 4;
  if (s.mpeg2) return s.svcd ? 3 : 1;
  return s.vcd ? 2 : 0;
}

}  // namespace

bool VideoEncoder::ConfigureAdaptiveSize(const EncoderSettings& s) {
  if (timer == nullptr) return false;
  const int forced = SizeCodeFromChoice(s.forcedSizeChoice);
  if (!preset.ConfigureAdaptive(forced, s.width, s.height, input.lumaOffset, !s.progressiveInput,
                                s.mpeg2, timer->TicksPerMicrosecond(), s.pictureRate))
    return false;
  const int code = preset.GetSizeCode();
  if (code != 4 && code != 6 && code != 7 && code != 8) return false;
  const bool halfWidth = code == 4 || code == 7;
  const bool halfHeight = code == 4 || code == 6;
  if (halfWidth) deliveredWidth = s.width == 720 ? 352 : s.width / 2;
  else deliveredWidth = s.width == 704 && code == 8 ? 720 : s.width;
  deliveredHeight = halfHeight ? s.height / 2 : s.height;
  currentSizeCode = code;
  if (s.deliveredWidth != nullptr) *s.deliveredWidth = deliveredWidth;
  if (s.deliveredHeight != nullptr) *s.deliveredHeight = deliveredHeight;
  return true;
}

bool VideoEncoder::ConfigureFixedSize(const EncoderSettings& s) {
  if (s.deliveredWidth == nullptr || s.deliveredHeight == nullptr) return false;
  deliveredWidth = *s.deliveredWidth;
  deliveredHeight = *s.deliveredHeight;
  const int width = deliveredWidth - input.lumaOffset;
  bool halfWidth = false, halfHeight = false;
  if (s.width == 2 * width) halfWidth = true;
  else if (s.width != width) return false;
  if (s.height == 2 * deliveredHeight) halfHeight = true;
  else if (s.height != deliveredHeight) return false;
  currentSizeCode = halfWidth ? (halfHeight ? 4 : 7) : (halfHeight ? 6 : 8);
  const bool interlacedMpeg2 = !s.progressiveInput && s.mpeg2;
  return preset.ConfigureFixed(currentSizeCode, interlacedMpeg2, interlacedMpeg2, s.mpeg2);
}

bool VideoEncoder::ConfigureSize(const EncoderSettings& s) {
  return s.adaptiveSize ? ConfigureAdaptiveSize(s) : ConfigureFixedSize(s);
}

bool VideoEncoder::ConfigureStages(const EncoderSettings& s, const HeaderValues& values) {
  const bool interlaced = !s.progressiveInput;
  std::uint8_t maxFCodes[4];
  for (int i = 0; i < 4; ++i) maxFCodes[i] = static_cast<std::uint8_t>(values.maxFCodes[i]);
  format = MakeVideoFormat(s.width, s.height, chromaCode, interlaced, kernels, maxFCodes);
  if (s.preFilterOn) {
    preFilter = std::make_unique<PreFilter>();
    preFilter->Configure(kernels, interlaced, chromaCode, preFilterWeight != 0 ? 4 : 0,
                         preFilterWeight, 0, preFilterLimit);
    input.preFilter = preFilter.get();
  } else {
    input.preFilter = nullptr;
  }
  converter = std::make_unique<InputConverter>();
  if (!converter->Configure(s.width, s.height, chromaCode, &input, kernels)) return false;
  detector =
      std::make_unique<SceneChangeDetector>(s.sceneDetection, s.callerSceneCuts, referenceDistance);
  references.Configure(format, &schedule, converter.get());
  return !(s.chroma422 && !s.nativeInput);
}

PictureCoderConfig VideoEncoder::MakeCoderConfig(const EncoderSettings& s,
                                                 const HeaderValues& v) const {
  PictureCoderConfig c;
  c.adaptiveCoder = s.coderVariant == 1;
  c.controlType = s.bitRateControl;
  HeaderConfig& h = c.headers;
  h.width = s.width;
  h.height = s.height;
  h.mpeg2 = s.mpeg2;
  h.aspectRatio = s.aspectRatio;
  h.pictureRate = s.pictureRate;
  h.headerBitRate = v.headerBitRate;
  h.vbvBufferSize = v.vbvBufferSize;
  h.constrainedParameters = v.constrainedParameters;
  h.loadNonIntraMatrix = true;
  h.profile = s.profile;
  h.level = s.level;
  h.chromaCode = chromaCode;
  h.lowDelay = v.lowDelay;
  h.intraDcPrecision = v.intraDcPrecision;
  h.topFieldFirst = input.topFieldFirst != 0 && !v.clearTopFieldFirst;
  h.framePredFrameDct = v.framePredFrameDct;
  h.qScaleType = v.qScaleType;
  h.intraVlcFormat = v.intraVlcFormat;
  h.progressiveFrame = v.progressiveFrame;
  h.progressiveSequence = v.progressiveSequence;
  RateControlSettings& r = c.rate;
  r.qScaleType = v.qScaleType;
  r.mpeg2 = s.mpeg2;
  r.vbvBufferSize = static_cast<int>(v.vbvBufferSize);
  for (int i = 0; i < 3; ++i) r.fixedQuantisers[i] = s.fixedQuantisers[i];
  r.width = s.width;
  r.height = s.height;
  r.gopSize = schedule.GopSize();
  r.referenceDistance = referenceDistance;
  r.uniformGroups = s.closedGroups;
  r.pictureRate = s.pictureRate;
  r.bitRate = static_cast<int>(v.bitRate);
  r.maxBitRate = static_cast<int>(s.maxBitRate);
  r.vbv = v.vbvModel;
  r.encodedImageDistance = s.encodedImageDistance;
  SliceCoderSettings& sl = c.slices;
  sl.intraDcPrecision = v.intraDcPrecision;
  sl.framePredFrameDct = v.framePredFrameDct;
  sl.qScaleType = v.qScaleType;
  sl.mpeg2 = s.mpeg2;
  return c;
}

bool VideoEncoder::ConfigureCoding(const EncoderSettings& s, const HeaderValues& values,
                                   int headerPolicy) {
  if (!schedule.Configure(s.gopSize, referenceDistance, s.closedGroups, headerPolicy,
                          s.encodedImageDistance))
    return false;
  referenceDistance = schedule.ReferenceDistance();
  if (!bitWriter.InitCoders(values.intraDcPrecision, values.intraVlcFormat, s.mpeg2 ? 2 : 1,
                            kernels.level, chromaCode))
    return false;
  // The motion search is built for reference distances up to 7 only.
  if (referenceDistance >= 8) return false;
  coding = CodingSettings{};
  coding.width = s.width;
  coding.height = s.height;
  coding.referenceDistance = referenceDistance;
  for (int i = 0; i < 4; ++i) coding.maxFCodes[i] = static_cast<std::uint8_t>(values.maxFCodes[i]);
  coding.kernels = kernels;
  coding.interlaced = !s.progressiveInput;
  coding.macroblockMask = s.macroblockMask;
  coding.fixedEffort = s.motionSettingA >> 4;
  coding.preset = &preset;
  return pictureCoder.Configure(&bitWriter, coding, format, &references,
                                MakeCoderConfig(s, values));
}

bool VideoEncoder::Configure(EncoderSettings s) {
  repeatSequenceHeader = s.dvd && s.vcd;
  if (repeatSequenceHeader) s.dvd = s.vcd = false;
  SetTopFieldFirst(s.topFieldFirst ? 1 : 0);
  SetInputLayout(s.nativeInput ? 0 : 1);
  SetInputChromaFormat(s.nativeInput ? 1 : 2);
  SetInputInterlace(s.progressiveInput ? 0 : (s.nativeInput ? 3 : 1));
  timer = s.timer;
  s.bitRate = s.bitRate / 400 * 400;
  kernels = CurrentKernelChoice();
  referenceDistance = s.referenceDistance;
  chromaCode = s.chroma422 ? 1 : 2;
  if (!ConfigureSize(s)) return false;
  HeaderValues values;
  if (!CheckCompliance(MakeRequest(s, chromaCode), values)) return false;
  if (!ConfigureStages(s, values)) return false;
  if (!ConfigureCoding(s, values, HeaderPolicy(s, repeatSequenceHeader))) return false;
  flushSubmitted = endCoded = false;
  repeatCount = 0;
  if (s.adaptiveSize) timer->Start();
  return true;
}

}  // namespace venc
