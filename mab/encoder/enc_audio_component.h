// The audio encoder component: its thread gathers the pushed 16-bit blocks of one input
// (converted to the coded rate and layout when the capture side asks for it) into coder
// frames, codes them through the AE_ entry points, stamps the units on a 48 kHz time line
// anchored at the input's discontinuities and writes them to the input's output stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mab/encoder/mab_audio_component.h"
#include "mab/encoder/mab_audio_converter.h"
#include "mab_audio_coder/encoder/audio_encoder_api.h"

class ENC_AudioComponent : public MAB_AudioComponent {
 public:
  ENC_AudioComponent();
  ~ENC_AudioComponent() override;

  int run() override;
  int close() override;
  int init(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
           AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool, bool resample,
           int32_t index) override;
  int32_t sampleRate() const override { return sampleRate_; }
  int32_t channels() const override { return channels_; }
  int32_t samplesPerFrame() const override { return samplesPerFrame_; }

  // Codes one pushed block: 0, or 1000 when a frame of it could not be coded (that frame
  // is skipped). The thread calls it for every buffer it pops.
  int encodeBuffer(const MAB_MediaBuffer& buffer);
  // The first failure of the output stream's writeAU, 0 while every unit was written.
  int writeError() const { return writeError_; }

  // The coder library's version as "major.minor.patch", cut to length - 1 characters.
  static int getVersionText(char* buffer, int length);

 private:
  // The coder's configuration for codec at the chosen rate, channels and bit rate.
  AE_Params coderParams(int32_t codec) const;
  void append(const uint8_t* bytes, uint32_t size);
  // Pushed samples, through the converter when there is one.
  void appendInput(const uint8_t* bytes, uint32_t size);
  // Codes every whole frame gathered; 0 or 1000.
  int encodeFrames();
  int fillGap(int64_t stamp);
  // Codes one frame of 16-bit samples; 0 or 1000.
  int encodeFrame(const uint8_t* samples);
  int encodeRemainder();
  // Writes what the coder still holds at the end; 0 or 1000.
  int drain();
  void eraseBeforeDiscontinuity();
  void rebaseTimeLine(int64_t frameStart);
  void writeUnit(const AU_AccessUnit& unit);
  void dumpBuffer(const MAB_MediaBuffer& buffer) const;

  AE_Handle encoder_ = nullptr;
  std::unique_ptr<ENC_AudioConverter> converter_;
  std::vector<float> frame_;
  std::vector<uint8_t> unitBytes_;
  AU_DecoderConfig decoderConfig_{};
  MAB_BufferPool* pool_ = nullptr;
  bool resample_ = false;
  int32_t sampleRate_ = 0;
  int32_t channelMode_ = 0;
  int32_t channels_ = 1;
  int64_t bitRate_ = 0;
  int64_t maxBitRate_ = 0;
  int32_t samplesPerFrame_ = 0;
  int64_t framesCoded_ = 0;  // frames handed to the coder: where the next one starts
  int64_t priming_ = 0;      // coder samples ahead of the input in its units
  int writeError_ = 0;

  // The time line, in 48 kHz ticks.
  bool firstSeen_ = false;
  int64_t firstTime_ = -1;
  int64_t nextTime_ = -1;
  // A discontinuity not applied yet: the bytes ahead of it and its stamp (100-ns units).
  bool discontinuityPending_ = true;
  // A moved origin waits for the first unit that reaches into the straddling frame (the
  // coder answers late): its unit time (coder samples, -1 none) and the new origin.
  int64_t rebaseAt_ = -1;
  int64_t rebasedFirst_ = 0;
  int64_t pendingBytes_ = 0;
  int64_t discontinuityTime_ = 0;
  // The stamp of the first buffer or of the latest discontinuity, and the input samples
  // (per channel) taken since: where the next pushed sample belongs.
  int64_t anchorStamp_ = 0;
  int64_t inputSamples_ = 0;

  std::vector<uint8_t> accumulation_;
  uint32_t accumulated_ = 0;
  uint32_t frameBytes_ = 0;

  // Bit reservoir in bits x Hz.
  int64_t reservoirLevel_ = 0;
  int64_t reservoirMax_ = 0;
  int64_t ratePerChannel_ = 0;

  bool wavDump_;
};
