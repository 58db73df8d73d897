// The built-in capture driver: the engine's capture-driver interface over the
// DirectShow capture graph of CAP_Manager, with the samples stamped on the
// audio clock and handed to the engine's callbacks.
#pragma once

#include <atomic>
#include <optional>

#include "mab/capture/cap_driver.h"
#include "mab/capture/internal/cap_manager.h"
#include "mab/capture/internal/cap_time_stamper.h"
#include "mab/capture/internal/cap_video_periods.h"

class MAB_BufferPool;

class CAP_Engine final : public MAB_CaptureDriver, public CAP_SampleSink {
 public:
  // The pools are kept for plug-in parity; the built-in driver does not use them.
  CAP_Engine(MAB_BufferPool* audioPool, MAB_BufferPool* videoPool);

  int32_t init() override;
  int32_t finalize() override;
  int32_t start() override;
  int32_t stop() override;
  void setOwner(void* context) override { owner_ = context; }
  bool needsAudioResampling() override { return false; }
  int32_t isStarted() override { return state_; }
  void getInformation(char* text) override;
  void getVideoInputs(int32_t* count, const char* const** names) override;
  int32_t selectVideoInput(int32_t index) override;
  bool hasVideoInput() override { return videoCapturer_ != nullptr; }
  int32_t getVideoInput() override { return videoInputIndex_; }
  // The samples go to the engine's audio channel 0, so only that channel has an input.
  bool hasAudioInput(int32_t channel) override { return channel == 0 && audioCapturer_; }
  int32_t getAudioInput(int32_t channel) override { return channel == 0 ? audioInputIndex_ : -1; }
  int32_t setVideoFormat(int32_t width, int32_t height, float rate, int32_t code) override;
  int32_t getVideoFormat(int32_t* width, int32_t* height, float* rate, int32_t* code) override;
  int32_t getVideoCaptureFormat() override;
  int32_t setVideoSize(int32_t width, int32_t height) override;
  int32_t getVideoSize(int32_t* width, int32_t* height) override;
  int32_t reserved22(int32_t, int32_t, int32_t) override { return 0; }
  int32_t reserved23(char* text1, char* text2, int32_t) override;
  int32_t reserved24(char* text1, char* text2) override;
  int32_t reserved25(int32_t) override { return 0; }
  int32_t getVideoStandard() override;
  int32_t setAudioVolume(int32_t, int32_t) override { return 0; }
  int32_t getAudioVolume(int32_t* volume) override;
  int32_t reserved29(int32_t, int32_t, int32_t) override { return 0; }
  int32_t reserved30(int32_t* a, int32_t* b, int32_t* c) override;
  int32_t reserved31(int32_t) override { return 0; }
  int32_t reserved32(int32_t* a) override;
  int32_t setFrameRate(float rate) override;
  int32_t getFrameRate(float* rate) override;
  void getAudioInputs(int32_t* count, const char* const** names) override;
  int32_t selectAudioInput(int32_t index) override;
  int32_t setAudioFormat(int32_t sampleRate, int32_t channels, int32_t) override;
  int32_t getAudioFormat(int32_t* sampleRate, int32_t* channels, int32_t) override;
  void destroy() override { delete this; }
  void setSampleCallbacks(MAB_SampleCallback audio, MAB_SampleCallback video) override;
  void setModule(void*) override {}
  void* getModule() override { return nullptr; }
  bool reserved43() override { return false; }
  int32_t getSkippedFrames() override;
  void setTimeCodeHook(MAB_TimeCodeHook hook, void* context) override;
  int32_t reserved46() override { return 0; }
  int32_t reserved47(int32_t, int32_t) override;
  int32_t reserved48(int32_t, int32_t, int32_t) override;
  int32_t reserved49(int32_t, int32_t, int32_t) override;
  int32_t reserved51(int32_t) override;
  int32_t reserved52(int32_t) override;

  // Samples of the capture graph, on its streaming threads; media times count frames
  // (video) or samples (audio).
  void onVideoSample(LONGLONG start, LONGLONG end, const BYTE* data, LONG length) override;
  void onAudioSample(LONGLONG start, LONGLONG end, const BYTE* data, LONG length) override;
  void onVideoEnd() override { periods_.ended(); }

 private:
  ~CAP_Engine();
  bool disconnectAudio();
  bool connectAudio();
  // The picture's stamp in 100-ns units; nothing when it is dropped to follow the sound or
  // came too late to keep its time.
  std::optional<int64_t> videoStamp(LONGLONG mediaStart, uint32_t lost);
  // The periods the video device has begun since the picture of `mediaStart` by its own count,
  // 0 without one: how far its thread runs behind it.
  uint64_t periodsBehind(LONGLONG mediaStart);
  // At the stop: the sound of the run's periods that the device's thread never delivered.
  void loseOwedSound();

  CAP_Manager* manager_;
  int32_t audioInputIndex_ = -1;
  CAP_AudioCapturer* audioCapturer_ = nullptr;
  int32_t videoInputIndex_ = -1;
  CAP_VideoCapturer* videoCapturer_ = nullptr;
  std::atomic<int32_t> state_{0};
  const BYTE* lastVideoData_ = nullptr;
  LONG lastVideoLength_ = 0;
  LONGLONG previousMediaEnd_ = 0;
  std::atomic<void*> owner_{nullptr};
  CAP_TimeStamper timeStamper_;
  CAP_VideoPeriods periods_;
  // The video device's own count of its periods, when it keeps one: kept from a run's start to
  // the next, so that the run's count can still be read once it has stopped.
  IAMDroppedFrames* periodCounter_ = nullptr;
  MAB_SampleCallback audioCallback_ = nullptr;
  MAB_SampleCallback videoCallback_ = nullptr;
  MAB_TimeCodeHook timeCodeHook_ = nullptr;
  void* timeCodeContext_ = nullptr;
  std::atomic<int32_t> skippedFrames_{0};
  // Fixed for a run at its start: whether its video device stamps from the wall clock.
  bool wallClockTimed_ = false;
  uint64_t wallClockBase_ = 0;
  // Name tables handed out by the input getters, pointing into the manager's buffers.
  const char* videoNames_[CAP_Manager::kMaxDevices] = {};
  const char* audioNames_[CAP_Manager::kMaxDevices] = {};
};
