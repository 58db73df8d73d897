// The MPEG-4 video encoder component: its thread codes the frames of the video connector
// through the VE_ entry points, adds caption user data, widens and rescales the units'
// times to 90 kHz and writes them to the video output stream.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "mab/encoder/enc_video_calls.h"
#include "mab/encoder/mab_video_component.h"
#include "mab_video_coder/encoder/ve.h"

class ENC_VideoComponent_ASP : public MAB_VideoComponent {
 public:
  ENC_VideoComponent_ASP();
  ~ENC_VideoComponent_ASP() override;

  int run() override;
  int close() override;
  int init(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
           const MAB_VideoEncodingParams& video, const MAB_OutputParams& output,
           int32_t videoStandard, AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool,
           int32_t captureMode) override;
  void setBackground(int32_t enable, int32_t value1, int32_t value2) override;
  int32_t getSkippedFrames() override { return framesSkipped_.load() + framesLate_.load(); }
  bool getPictureSize(int32_t* width, int32_t* height) override;
  int updateBitrate(int32_t kbps) override;
  int updateBitrateVBR(int32_t kbps, int32_t maxKbps) override;
  int getNetworkBitrate(int32_t* kbps) override;
  int updateKeyFramePeriod(float seconds) override;
  int setDecoderConfig(const uint8_t*, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                       uint32_t) override {
    return 0;
  }

  // Copies at most length - 1 characters of the encoder's version and a zero.
  static int getVersionText(char* buffer, int length);

 private:
  int encodeFrame(MAB_MediaBuffer* frame);
  void hold(MAB_MediaBuffer* frame);
  int drain();
  VE_Result outputRecord();
  uint32_t timeCodeValue(const MAB_MediaBuffer* frame, uint8_t* picture);
  const uint8_t* alignedPicture(const MAB_MediaBuffer* frame);
  void attachCaptions(VE_Result& result);
  bool attachCaption(AU_AccessUnit& unit, size_t index);
  void discardCaption();
  // Writes the units not skipped; 0 or the output stream's first failure.
  int writeUnits(const VE_Result& result, int64_t scaledTime);
  void countSkipped(int32_t coded);
  void dumpPicture(const uint8_t* picture) const;

  const EncVideoCalls& calls_;
  VE_Handle encoder_ = nullptr;
  AU_DecoderConfig* decoderConfig_ = nullptr;
  VE_EncodingParams params_{};
  bool haveParams_ = false;
  uint8_t videoSignal_[7] = {};
  MAB_BufferPool* pool_ = nullptr;
  MAB_MediaBuffer* held_ = nullptr;
  OS_Mutex heldMutex_;
  uint8_t captionSecondByte_;
  bool yuvDump_;
  int32_t decimation_ = 1;
  int32_t countdown_ = 0;
  int32_t inputWidth_ = 0;
  int32_t inputHeight_ = 0;
  bool timeCodeEnabled_ = false;
  int32_t timeCodeOffsetFrames_ = 0;
  bool timeCodeToEncoder_ = false;
  bool timeCodeBurnIn_ = false;
  int32_t background_[3] = {};
  int64_t framesReceived_ = 0;
  int64_t framesCoded_ = 0;
  int64_t lastScaledTime_ = 0;
  std::atomic<int32_t> framesSkipped_{0};
  std::atomic<int32_t> framesLate_{0};  // due to leave before their coder took them
  float frameRate_ = 0;
  int32_t maxPacketSize_ = 0;
  bool ntsc_ = false;
  // Output record arrays, NbOfB + 1 entries each.
  std::vector<uint8_t> skipped_;
  std::vector<std::array<double, 4>> psnr_;
  std::vector<int32_t> quantiser_, length_, frameType_;
  std::vector<double> vbvLevel_;
  // Units that received caption data, valid until the end of the frame.
  std::vector<std::vector<uint8_t>> captioned_;
  std::vector<uint8_t> aligned_;
};
