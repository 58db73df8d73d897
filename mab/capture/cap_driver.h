// The capture-driver interface the engine drives its own capture through, in slot order.
// Plug-in drivers are built against this header with the same compiler.
#pragma once

#include <cstdint>

// Sample callbacks: context, 100-ns stamp, data, length and the six driver words. For sound,
// value9 non-zero says the `length` bytes at the stamp were lost (no data): silence in their place.
typedef int32_t (*MAB_SampleCallback)(void* context, int64_t time, const uint8_t* data,
                                      int32_t length, int32_t value5, int32_t value6,
                                      int32_t value7, int32_t value8, int32_t value9,
                                      int32_t value10);

// Called with each video stamp before delivery; it may fill the three time-code words.
typedef void (*MAB_TimeCodeHook)(int64_t time, int32_t* timeCodeB, int32_t* timeCodeA,
                                 int32_t* timeCodeC, void* context);

class MAB_CaptureDriver {
 public:
  virtual int32_t init() = 0;
  virtual int32_t finalize() = 0;
  virtual int32_t start() = 0;
  virtual int32_t stop() = 0;
  virtual void setOwner(void* context) = 0;
  virtual bool needsAudioResampling() = 0;
  virtual int32_t isStarted() = 0;
  virtual void getInformation(char* text) = 0;
  // The base defaults stay in this header, so a plug-in needs nothing of the engine to link.
  virtual int32_t reserved8(int32_t* out) {
    *out = 0;
    return 0;
  }
  virtual int32_t reserved9(int32_t* out) {
    *out = 0;
    return 0;
  }
  virtual void getVideoInputs(int32_t* count, const char* const** names) = 0;
  virtual int32_t selectVideoInput(int32_t index) = 0;
  virtual bool hasVideoInput() = 0;
  virtual int32_t getVideoInput() = 0;
  virtual bool hasAudioInput(int32_t channel) = 0;
  virtual int32_t getAudioInput(int32_t channel) = 0;
  virtual int32_t setVideoFormat(int32_t width, int32_t height, float rate, int32_t code) = 0;
  virtual int32_t getVideoFormat(int32_t* width, int32_t* height, float* rate, int32_t* code) = 0;
  virtual int32_t getVideoCaptureFormat() = 0;
  virtual int32_t setVideoSize(int32_t width, int32_t height) = 0;
  virtual int32_t getVideoSize(int32_t* width, int32_t* height) = 0;
  virtual int32_t getDefaultVideoSize(int32_t* width, int32_t* height) {
    if (width) *width = 352;
    if (height) *height = 288;
    return 0;
  }
  virtual int32_t reserved22(int32_t a, int32_t b, int32_t c) = 0;
  virtual int32_t reserved23(char* text1, char* text2, int32_t c) = 0;
  virtual int32_t reserved24(char* text1, char* text2) = 0;
  virtual int32_t reserved25(int32_t a) = 0;
  virtual int32_t getVideoStandard() = 0;
  virtual int32_t setAudioVolume(int32_t volume, int32_t index) = 0;
  virtual int32_t getAudioVolume(int32_t* volume) = 0;
  virtual int32_t reserved29(int32_t a, int32_t b, int32_t c) = 0;
  virtual int32_t reserved30(int32_t* a, int32_t* b, int32_t* c) = 0;
  virtual int32_t reserved31(int32_t a) = 0;
  virtual int32_t reserved32(int32_t* a) = 0;
  virtual int32_t setFrameRate(float rate) = 0;
  virtual int32_t getFrameRate(float* rate) = 0;
  virtual void getAudioInputs(int32_t* count, const char* const** names) = 0;
  virtual int32_t selectAudioInput(int32_t index) = 0;
  virtual int32_t setAudioFormat(int32_t sampleRate, int32_t channels, int32_t index) = 0;
  virtual int32_t getAudioFormat(int32_t* sampleRate, int32_t* channels, int32_t index) = 0;
  virtual void destroy() = 0;
  virtual void setSampleCallbacks(MAB_SampleCallback audio, MAB_SampleCallback video) = 0;
  virtual void setModule(void* library) = 0;
  virtual void* getModule() = 0;
  virtual bool reserved43() = 0;
  virtual int32_t getSkippedFrames() = 0;
  virtual void setTimeCodeHook(MAB_TimeCodeHook hook, void* context) = 0;
  virtual int32_t reserved46() = 0;
  virtual int32_t reserved47(int32_t a, int32_t b) = 0;
  virtual int32_t reserved48(int32_t a, int32_t b, int32_t c) = 0;
  virtual int32_t reserved49(int32_t a, int32_t b, int32_t c) = 0;
  virtual void reserved50(int32_t) {}
  virtual int32_t reserved51(int32_t value) = 0;
  virtual int32_t reserved52(int32_t a) = 0;

 protected:
  ~MAB_CaptureDriver() = default;  // drivers end through destroy
};
