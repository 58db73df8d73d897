// The video encoder component family seen by the engine, the plain video component used
// for video codec setting 2, and the factory the engine builds its chain through.
#pragma once

#include <cstdint>

#include "general/auth/au_clock.h"
#include "general/auth/au_records.h"
#include "mab/mab_sdk.h"
#include "mab/plumbing/mab_buffer_pool.h"
#include "mab/plumbing/mab_component.h"

class MAB_AudioComponent;

class MAB_VideoComponent : public MAB_Component {
 public:
  using MAB_Component::MAB_Component;

  virtual int init(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
                   const MAB_VideoEncodingParams& video, const MAB_OutputParams& output,
                   int32_t videoStandard, AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool,
                   int32_t captureMode) = 0;
  virtual void setBackground(int32_t enable, int32_t value1, int32_t value2) = 0;
  virtual int32_t getSkippedFrames() = 0;
  virtual bool getPictureSize(int32_t* width, int32_t* height) = 0;
  virtual int updateBitrate(int32_t kbps) = 0;
  virtual int updateBitrateVBR(int32_t kbps, int32_t maxKbps) = 0;
  virtual int getNetworkBitrate(int32_t* kbps) = 0;
  virtual int updateKeyFramePeriod(float seconds) = 0;
  virtual int setDecoderConfig(const uint8_t* data, uint32_t size, uint32_t timeScale,
                               int32_t width, int32_t height, uint32_t bufferSize,
                               uint32_t avgBitrate, uint32_t maxBitrate) = 0;

  // Caption records travel beside the frames; set by the engine before the thread starts.
  void setVbi(MAB_VBIPool* pool, MAB_VBIFifo* fifo) {
    vbiPool_ = pool;
    vbiFifo_ = fifo;
  }
  // The clock of the live session that sends the units (media milliseconds: a unit leaves when
  // it reaches the unit's time), set by the engine before the thread starts for its own
  // capture's RTP session: a picture already due when its coder takes it would leave behind its
  // sound, and is dropped uncoded (a skipped frame).
  void setSendingClock(AU_Clock* clock) { sendingClock_ = clock; }

 protected:
  MAB_VBIPool* vbiPool_ = nullptr;
  MAB_VBIFifo* vbiFifo_ = nullptr;
  AU_Clock* sendingClock_ = nullptr;
};

// Encodes nothing: its thread returns at once and frames wait in the ring until stop.
class MAB_PlainVideoComponent final : public MAB_VideoComponent {
 public:
  MAB_PlainVideoComponent() : MAB_VideoComponent("Video") {}
  ~MAB_PlainVideoComponent() override;

  int run() override { return 0; }
  int close() override;
  void setOutputStream(AU_OutputStream*) override {}
  AU_OutputStream* getOutputStream() override { return nullptr; }
  int init(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
           const MAB_VideoEncodingParams& video, const MAB_OutputParams& output,
           int32_t videoStandard, AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool,
           int32_t captureMode) override;
  void setBackground(int32_t, int32_t, int32_t) override {}
  int32_t getSkippedFrames() override { return 0; }
  bool getPictureSize(int32_t* width, int32_t* height) override;
  int updateBitrate(int32_t) override;
  int updateBitrateVBR(int32_t, int32_t) override;
  int getNetworkBitrate(int32_t* kbps) override;
  int updateKeyFramePeriod(float) override;
  int setDecoderConfig(const uint8_t* data, uint32_t size, uint32_t timeScale, int32_t width,
                       int32_t height, uint32_t bufferSize, uint32_t avgBitrate,
                       uint32_t maxBitrate) override;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  AU_DecoderConfig* decoderConfig_ = nullptr;
};

// Makes the encoder components of one start. The engine owns what it gets (deleted after
// close); NULL means the codec is not available here.
class MAB_ComponentFactory {
 public:
  virtual ~MAB_ComponentFactory() = default;
  // Codecs 0 and 1 give the MPEG-4 video encoder component, 2 the plain one.
  virtual MAB_VideoComponent* createVideoComponent(const MAB_EncodingParams& encoding);
  // The audio encoder component of input index; its init checks the codec.
  virtual MAB_AudioComponent* createAudioComponent(const MAB_EncodingParams& encoding,
                                                   int32_t index);
};
