/*
 * Turns one settings record into a configured encoder. Configure normalises the settings, then
 * runs size, compliance, input stages and coding in that order and stops at the first failure. The
 * compliance check fills the header values that both later steps use, and the schedule settles the
 * group size and reference distance before the coder's configuration is put together. A failure
 * leaves the earlier steps' changes in place, so the encoder is usable only after Configure
 * returns true.
 */
#include "mpeg_video_encoder/encoder/video_encoder.h"
#include "mpeg_video_encoder/limited_chrono.h"

namespace venc {
namespace {

// Maps the caller's numbering to size codes, for example 3 (half width) to 7. Other values give 0,
// which leaves the choice to the presets.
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

// Must see the settings after Configure has rounded the bit rate and cleared a combined DVD and
// VCD request, since the check judges these values.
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

// DVD is tested first and so wins over the other format flags. SVCD counts only with MPEG-2, and
// VCD only without it.
int HeaderPolicy(const EncoderSettings& s, bool repeatSequenceHeader) {
  if (s.dvd || repeatSequenceHeader) return 4;
  if (s.mpeg2) return s.svcd ? 3 : 1;
  return s.vcd ? 2 : 0;
}

}  // namespace

bool VideoEncoder::ConfigureAdaptiveSize(const EncoderSettings& s) {
  // The presets need the timer's tick rate, so adaptive size cannot work without a timer.
  if (timer_ == nullptr) return false;
  const int forced = SizeCodeFromChoice(s.forcedSizeChoice);
  if (!preset_.ConfigureAdaptive(forced, s.width, s.height, input_.lumaOffset, !s.progressiveInput,
                                 s.mpeg2, timer_->TicksPerMicrosecond(), s.pictureRate))
    return false;
  const int code = preset_.GetSizeCode();
  // The half-size tests below cover just these four codes; another one would pass as full size.
  if (code != 4 && code != 6 && code != 7 && code != 8) return false;
  const bool halfWidth = code == 4 || code == 7;
  const bool halfHeight = code == 4 || code == 6;
  // Width 720 halves to 352, not 360, the same as 704 does. At full size 704 is delivered as 720,
  // while with code 6 it stays 704. So 720 x 576 with code 4 gives 352 x 288.
  if (halfWidth) deliveredWidth_ = s.width == 720 ? 352 : s.width / 2;
  else deliveredWidth_ = s.width == 704 && code == 8 ? 720 : s.width;
  deliveredHeight_ = halfHeight ? s.height / 2 : s.height;
  currentSizeCode_ = code;
  if (s.deliveredWidth != nullptr) *s.deliveredWidth = deliveredWidth_;
  if (s.deliveredHeight != nullptr) *s.deliveredHeight = deliveredHeight_;
  return true;
}

// Derives the size code from the ratio of coded to delivered size. Each dimension must match
// exactly or by a factor of two, otherwise opening fails.
bool VideoEncoder::ConfigureFixedSize(const EncoderSettings& s) {
  if (s.deliveredWidth == nullptr || s.deliveredHeight == nullptr) return false;
  deliveredWidth_ = *s.deliveredWidth;
  deliveredHeight_ = *s.deliveredHeight;
  // The offset is taken off before comparing: a coded width of 720 with 368 delivered and an
  // offset of 8 gives 360, hence half width. With 352 delivered and no offset, neither test
  // matches 720 and the call fails.
  const int width = deliveredWidth_ - input_.lumaOffset;
  bool halfWidth = false, halfHeight = false;
  if (s.width == 2 * width) halfWidth = true;
  else if (s.width != width) return false;
  if (s.height == 2 * deliveredHeight_) halfHeight = true;
  else if (s.height != deliveredHeight_) return false;
  currentSizeCode_ = halfWidth ? (halfHeight ? 4 : 7) : (halfHeight ? 6 : 8);
  const bool interlacedMpeg2 = !s.progressiveInput && s.mpeg2;
  return preset_.ConfigureFixed(currentSizeCode_, interlacedMpeg2, interlacedMpeg2, s.mpeg2);
}

bool VideoEncoder::ConfigureSize(const EncoderSettings& s) {
  return s.adaptiveSize ? ConfigureAdaptiveSize(s) : ConfigureFixedSize(s);
}

bool VideoEncoder::ConfigureStages(const EncoderSettings& s, const HeaderValues& values) {
  const bool interlaced = !s.progressiveInput;
  std::uint8_t maxFCodes[4];
  for (int i = 0; i < 4; ++i) maxFCodes[i] = static_cast<std::uint8_t>(values.maxFCodes[i]);
  format_ = MakeVideoFormat(s.width, s.height, chromaCode_, interlaced, kernels_, maxFCodes);
  if (s.preFilterOn) {
    preFilter_ = std::make_unique<PreFilter>();
    // A weight of 0 also sets the first strength argument to 0; AcceptInput repeats the same rule
    // for each picture.
    preFilter_->Configure(kernels_, interlaced, chromaCode_, preFilterWeight_ != 0 ? 4 : 0,
                          preFilterWeight_, 0, preFilterLimit_);
    input_.preFilter = preFilter_.get();
  } else {
    // Clears what an earlier Configure may have left in the record.
    input_.preFilter = nullptr;
  }
  converter_ = std::make_unique<InputConverter>();
  if (!converter_->Configure(s.width, s.height, chromaCode_, &input_, kernels_)) return false;
  detector_ = std::make_unique<SceneChangeDetector>(s.sceneDetection, s.callerSceneCuts,
                                                    referenceDistance_);
  // Has to follow the creation of the new converter, because the one from an earlier Configure is
  // gone by now. schedule_ is passed by address and configured later, in ConfigureCoding.
  references_.Configure(format_, &schedule_, converter_.get());
  // Coding in 4:2:2 needs the packed 4:2:2 input; planar input is 4:2:0 and is refused for it.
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
  h.chromaCode = chromaCode_;
  h.lowDelay = v.lowDelay;
  h.intraDcPrecision = v.intraDcPrecision;
  // Starts from the caller's field order, which the compliance result can override to false.
  h.topFieldFirst = input_.topFieldFirst != 0 && !v.clearTopFieldFirst;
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
  r.gopSize = schedule_.GopSize();
  r.referenceDistance = referenceDistance_;
  r.uniformGroups = s.closedGroups;
  r.pictureRate = s.pictureRate;
  r.bitRate = static_cast<int>(v.bitRate);
  // Open takes 32-bit rates, so this narrowing keeps their value; a record passed straight to
  // Configure must stay within int as well.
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
  if (!schedule_.Configure(s.gopSize, referenceDistance_, s.closedGroups, headerPolicy,
                           s.encodedImageDistance))
    return false;
  // The schedule may settle on another distance than requested. The limit below, the motion search
  // and the rate control all have to use this one.
  referenceDistance_ = schedule_.ReferenceDistance();
  if (!bitWriter_.InitCoders(values.intraDcPrecision, values.intraVlcFormat, s.mpeg2 ? 2 : 1,
                             kernels_.level, chromaCode_))
    return false;
  // The motion search is built for reference distances up to 7 only.
  if (referenceDistance_ >= 8) return false;
  // Starts from defaults so that nothing from an earlier Configure lingers.
  coding_ = CodingSettings{};
  coding_.width = s.width;
  coding_.height = s.height;
  coding_.referenceDistance = referenceDistance_;
  for (int i = 0; i < 4; ++i) coding_.maxFCodes[i] = static_cast<std::uint8_t>(values.maxFCodes[i]);
  coding_.kernels = kernels_;
  coding_.interlaced = !s.progressiveInput;
  coding_.macroblockMask = s.macroblockMask;
  // Scales the setting down by 16: the default 128 gives 8, and values 0 to 15 give 0.
  coding_.fixedEffort = s.motionSettingA >> 4;
  // Shared by pointer, because CodeReadyPictures adapts the preset to the load before each
  // picture.
  coding_.preset = &preset_;
  return pictureCoder_.Configure(&bitWriter_, coding_, format_, &references_,
                                 MakeCoderConfig(s, values));
}

// Takes the record by value because it adjusts flags and bit rate for the steps that follow.
bool VideoEncoder::Configure(EncoderSettings s) {
  // DVD and VCD together act as a special request: both flags are cleared, so neither format's
  // rules are checked, and what remains is header policy 4.
  repeatSequenceHeader_ = s.dvd && s.vcd;
  if (repeatSequenceHeader_) s.dvd = s.vcd = false;
  SetTopFieldFirst(s.topFieldFirst ? 1 : 0);
  SetInputLayout(s.nativeInput ? 0 : 1);
  SetInputChromaFormat(s.nativeInput ? 1 : 2);
  SetInputInterlace(s.progressiveInput ? 0 : (s.nativeInput ? 3 : 1));
  timer_ = s.timer;
  // Rounds down to a multiple of 400 bits per second, the unit of the MPEG sequence header's rate
  // field: 1150100 becomes 1150000, and a rate below 400 becomes 0.
  s.bitRate = s.bitRate / 400 * 400;
  kernels_ = CurrentKernelChoice();
  referenceDistance_ = s.referenceDistance;
  chromaCode_ = s.chroma422 ? 1 : 2;
  if (!ConfigureSize(s)) return false;
  HeaderValues values;
  if (!CheckCompliance(MakeRequest(s, chromaCode_), values)) return false;
  if (!ConfigureStages(s, values)) return false;
  if (!ConfigureCoding(s, values, HeaderPolicy(s, repeatSequenceHeader_))) return false;
  // Reached only when each step has succeeded; a failed Configure leaves these flags as they were.
  flushSubmitted_ = endCoded_ = false;
  repeatCount_ = 0;
  // timer_ cannot be null here, since ConfigureAdaptiveSize has already refused that.
  if (s.adaptiveSize) timer_->Start();
  return true;
}

}  // namespace venc
