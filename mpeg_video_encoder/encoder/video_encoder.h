/*
 * Joins the stages of an MPEG video encoder into one object and holds the state they share.
 * Opening checks the settings and builds the input and coding stages. After that, a picture call
 * registers the delivered picture with schedule_, loads it into references_ and, when the picture
 * next in coding order is ready, has pictureCoder_ write it through bitWriter_. Output can
 * therefore lag behind input, and the caller goes on calling after the last picture until the
 * stream is drained. Stages are given plain pointers to one another, so an opened object has to
 * stay at its address.
 */
#pragma once

#include "mpeg_video_encoder/coding/picture_coder.h"
#include "mpeg_video_encoder/common/coding_settings.h"
#include "mpeg_video_encoder/common/encoder_preset.h"
#include "mpeg_video_encoder/common/video_format.h"
#include "mpeg_video_encoder/encoder/encoder_settings.h"
#include "mpeg_video_encoder/input/input_converter.h"
#include "mpeg_video_encoder/input/input_record.h"
#include "mpeg_video_encoder/input/pre_filter.h"
#include "mpeg_video_encoder/mpeg_video_encoder.h"
#include "mpeg_video_encoder/schedule/picture_schedule.h"
#include "mpeg_video_encoder/schedule/reference_list.h"
#include "mpeg_video_encoder/schedule/scene_change_detector.h"
#include "mpeg_video_encoder/syntax/compliance_check.h"
#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include <memory>

namespace venc {

// The encoder behind the MpegVideoEncoder interface.
class VideoEncoder final : public MpegVideoEncoder {
 public:
  bool Open(std::int32_t width, std::int32_t height, std::uint8_t adaptiveSize, std::uint8_t mpeg2,
            std::uint8_t coderVariant, std::uint8_t progressiveInput, std::uint8_t topFieldFirst,
            std::uint8_t unused8, std::uint8_t forcedSizeChoice, std::uint8_t nativeInput,
            std::uint8_t chroma422, const std::int32_t* fixedQuantisers,
            std::int32_t bitRateControl, std::int32_t bitRate, std::int32_t maxBitRate,
            float pictureRate, std::int32_t gopSize, std::int32_t referenceDistance,
            std::uint8_t closedGroups, std::int32_t rateArgument, std::int32_t encodedImageDistance,
            std::int32_t motionSettingA, const std::uint8_t* macroblockMask, std::uint8_t profile,
            std::uint8_t level, std::uint8_t dvd, std::uint8_t svcd, std::uint8_t vcd,
            double aspectRatio, std::uint8_t preFilterOn, std::uint8_t sceneDetection,
            std::uint8_t callerSceneCuts, std::int32_t* deliveredWidth,
            std::int32_t* deliveredHeight, LimitedChrono* timer) override;
  bool EncodePicture(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                     std::uint8_t unused4, std::uint8_t sceneCut, std::uint8_t repeat,
                     std::uint32_t timeLow, std::uint32_t timeHigh, std::uint8_t last,
                     std::uint8_t* drained, std::uint8_t* output, std::int32_t outputSize,
                     std::int32_t* bytesWritten, std::uint8_t* timeOut, std::int32_t* unused15,
                     std::int32_t* unused16, std::int32_t loadLevel,
                     std::int32_t* repeatCount) override;
  bool OpenWithDefaults(std::int32_t width, std::int32_t height, std::uint8_t mpeg2,
                        std::uint8_t coderVariant, std::uint8_t progressiveInput,
                        std::uint8_t topFieldFirst, std::uint8_t nativeInput,
                        std::uint8_t chroma422, const std::int32_t* fixedQuantisers,
                        std::int32_t bitRateControl, std::int32_t bitRate, std::int32_t maxBitRate,
                        float pictureRate, std::int32_t gopSize, std::int32_t referenceDistance,
                        std::uint8_t closedGroups, std::int32_t rateArgument,
                        std::int32_t encodedImageDistance, std::int32_t ignored19,
                        std::int32_t motionSettingA, const std::uint8_t* macroblockMask,
                        std::uint8_t profile, std::uint8_t level, std::uint8_t dvd,
                        std::uint8_t svcd, std::uint8_t vcd, double aspectRatio,
                        std::uint8_t preFilterOn, std::uint8_t sceneDetection,
                        std::int32_t* deliveredWidth, std::int32_t* deliveredHeight) override;
  bool EncodePictureSimple(const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                           std::uint32_t timeLow, std::uint32_t timeHigh, std::uint8_t last,
                           std::uint8_t* drained, std::uint8_t* output, std::int32_t outputSize,
                           std::int32_t* bytesWritten, std::uint8_t* timeOut) override;

  std::int32_t SetPreFilterWeight(std::int32_t weight) override;
  std::int32_t SetPreFilterLimit(std::int32_t limit) override;
  bool SetTopFieldFirst(std::uint8_t value) override;
  bool SetInputLayout(std::int32_t layout) override;
  bool SetInputChromaFormat(std::int32_t chromaFormat) override;
  bool SetInputInterlace(std::int32_t interlace) override;
  bool SetExternalFilter(FrameFilter* filter) override;
  bool SetLumaOffset(std::int32_t offset) override;
  bool SetChromaOffset(std::int32_t offset) override;

  // Open from the settings record; the same steps as Open.
  bool Configure(EncoderSettings settings);

 private:
  // Settles currentSizeCode_ and the delivered dimensions. With adaptiveSize these are chosen here
  // and reported to the caller; without it they are read from the caller.
  bool ConfigureSize(const EncoderSettings& s);
  bool ConfigureAdaptiveSize(const EncoderSettings& s);
  bool ConfigureFixedSize(const EncoderSettings& s);
  bool ConfigureStages(const EncoderSettings& s, const HeaderValues& values);
  bool ConfigureCoding(const EncoderSettings& s, const HeaderValues& values, int headerPolicy);
  // Reads the group size from schedule_ and the settled referenceDistance_, so schedule_ must be
  // configured before this is called.
  PictureCoderConfig MakeCoderConfig(const EncoderSettings& s, const HeaderValues& values) const;
  int SizeCodeOf(int width, int height);
  bool AcceptInput(const std::uint8_t* picture, int width, int height, bool sceneCut, bool repeat,
                   bool last, std::int64_t time);
  // firstTime receives the input time of the first picture coded, even when repeats follow it in
  // the same output.
  bool CodeReadyPictures(Picture* picture, int loadLevel, std::int64_t& firstTime);

  std::uint8_t preFilterWeight_ = 84;
  std::uint8_t preFilterLimit_ = 80;
  // converter_ is configured with the address of this record, and the setters write straight into
  // it.
  InputRecord input_;
  // Codes are 8 for full size, 6 for half height, 7 for half width and 4 for half both ways. A
  // picture delivered with zero width or height keeps the last code.
  int currentSizeCode_ = 8;
  int deliveredWidth_ = 0, deliveredHeight_ = 0;
  // Holds the requested distance until ConfigureCoding replaces it with the one schedule_ settled
  // on.
  int referenceDistance_ = 0;
  LimitedChrono* timer_ = nullptr;
  // Number looked up in references_ for the next picture to code; it moves on by one for each
  // picture coded, repeats included.
  int nextPictureNumber_ = 0;
  // Once set, EncodePicture ignores its picture arguments and just drains what is already
  // scheduled.
  bool flushSubmitted_ = false;
  // Copied from the end-of-sequence flag of the picture being coded; when set, later calls write
  // no bytes and report drained.
  bool endCoded_ = false;
  int repeatCount_ = 0;
  bool repeatSequenceHeader_ = false;
  KernelChoice kernels_;
  // 1 for 4:2:2 coding, 2 for 4:2:0.
  int chromaCode_ = 2;

  EncoderPreset preset_;
  VideoFormat format_;
  // Null until Configure first runs with the pre-filter on, so AcceptInput tests it. detector_ is
  // used there without a test and needs a successful Configure first.
  std::unique_ptr<PreFilter> preFilter_;
  std::unique_ptr<InputConverter> converter_;
  std::unique_ptr<SceneChangeDetector> detector_;
  // Declared before references_ and pictureCoder_, which are given pointers to earlier members;
  // destruction runs in reverse order, so the users go before what they point at.
  PictureSchedule schedule_;
  ReferenceList references_;
  VideoBitWriter bitWriter_;
  CodingSettings coding_;
  PictureCoder pictureCoder_;
};

}  // namespace venc
