/*
 * Supplies default answers for the capture driver interface and a built-in driver for running
 * without capture devices. DevicelessDriver reports no inputs, accepts most settings without
 * keeping them, and remembers little more than whether it was started. Queries for a current video
 * format, size or frame rate fail, since there is none to report. An instance comes from
 * MAB_CreateBuiltInDriver and ends with destroy.
 */
#include "mab/mab_capture_driver.h"

#include <cstring>

#include "general/os/os_error.h"

int32_t MAB_CaptureDriver::reserved8(int32_t* out) {
  *out = 0;
  return 0;
}

int32_t MAB_CaptureDriver::reserved9(int32_t* out) {
  *out = 0;
  return 0;
}

// Either pointer may be null when the caller wants just one value. The size matches the fallback
// that SetVideoInput uses when there is no driver.
int32_t MAB_CaptureDriver::getDefaultVideoSize(int32_t* width, int32_t* height) {
  if (width) *width = 352;
  if (height) *height = 288;
  return 0;
}

void MAB_CaptureDriver::reserved50(int32_t) {}

namespace {

constexpr int32_t kNotImplemented = 1004;
constexpr int32_t kBadParameter = 1014;

// Null is skipped; otherwise the buffer needs room for 8 bytes, terminator included.
void CopyDefault(char* text) {
  if (text) std::strcpy(text, "Default");
}

// Index -1 stands for "no device" throughout: the getters answer it, and the select methods accept
// nothing else.
class DevicelessDriver final : public MAB_CaptureDriver {
 public:
  int32_t init() override { return 0; }
  int32_t finalize() override { return 0; }
  // No thread or device is involved: start and stop just flip the flag that isStarted answers, so
  // repeating either one does no harm.
  int32_t start() override {
    started_ = 1;
    return 0;
  }
  int32_t stop() override {
    started_ = 0;
    return 0;
  }
  void setOwner(void* context) override { owner_ = context; }
  bool needsAudioResampling() override { return false; }
  int32_t isStarted() override { return started_; }
  // The caller's buffer must hold at least 26 bytes, terminator included.
  void getInformation(char* text) override { std::strcpy(text, "No information available."); }
  void getVideoInputs(int32_t* count, const char* const** names) override {
    NoDevices(count, names);
  }
  // Selecting "none" succeeds because it is already the state; a real index can't exist here.
  int32_t selectVideoInput(int32_t index) override { return index == -1 ? 0 : kBadParameter; }
  bool hasVideoInput() override { return false; }
  int32_t getVideoInput() override { return -1; }
  bool hasAudioInput(int32_t) override { return false; }
  int32_t getAudioInput(int32_t) override { return -1; }
  // Accepted so that setting up a session doesn't fail, but nothing is stored. getVideoFormat
  // therefore still returns an error afterwards and leaves its outputs unwritten.
  int32_t setVideoFormat(int32_t, int32_t, float, int32_t) override { return 0; }
  int32_t getVideoFormat(int32_t*, int32_t*, float*, int32_t*) override { return OS_ERR_INTERNAL; }
  int32_t getVideoCaptureFormat() override { return -1; }
  int32_t setVideoSize(int32_t, int32_t) override { return 0; }
  int32_t getVideoSize(int32_t*, int32_t*) override { return OS_ERR_INTERNAL; }
  int32_t reserved22(int32_t, int32_t, int32_t) override { return 0; }
  int32_t reserved23(char* text1, char* text2, int32_t) override {
    return reserved24(text1, text2);
  }
  int32_t reserved24(char* text1, char* text2) override {
    CopyDefault(text1);
    CopyDefault(text2);
    return 0;
  }
  int32_t reserved25(int32_t) override { return 0; }
  int32_t getVideoStandard() override { return 5; }
  int32_t setAudioVolume(int32_t, int32_t) override { return 0; }
  // Answers 50 whatever setAudioVolume was given before.
  int32_t getAudioVolume(int32_t* volume) override {
    *volume = 50;
    return 0;
  }
  int32_t reserved29(int32_t, int32_t, int32_t) override { return 0; }
  int32_t reserved30(int32_t* a, int32_t* b, int32_t* c) override {
    *a = *b = *c = 0;
    return 0;
  }
  int32_t reserved31(int32_t) override { return 0; }
  int32_t reserved32(int32_t* a) override {
    *a = 0;
    return 0;
  }
  int32_t setFrameRate(float) override { return 0; }
  int32_t getFrameRate(float*) override { return OS_ERR_INTERNAL; }
  void getAudioInputs(int32_t* count, const char* const** names) override {
    NoDevices(count, names);
  }
  int32_t selectAudioInput(int32_t index) override { return index == -1 ? 0 : kBadParameter; }
  int32_t setAudioFormat(int32_t, int32_t, int32_t) override { return 0; }
  // Unlike the video getters, this one clears its outputs before failing, so both pointers must be
  // valid.
  int32_t getAudioFormat(int32_t* rate, int32_t* channels, int32_t) override {
    *rate = *channels = 0;
    return OS_ERR_INTERNAL;
  }
  // Works only on an object made with new, and the pointer is dead once this returns.
  void destroy() override { delete this; }
  void setSampleCallbacks(MAB_SampleCallback audio, MAB_SampleCallback video) override {
    audio_ = audio;
    video_ = video;
  }
  void setModule(void*) override {}
  void* getModule() override { return nullptr; }
  bool reserved43() override { return false; }
  int32_t getSkippedFrames() override { return 0; }
  void setTimeCodeHook(void (*)(void*), void*) override {}
  int32_t reserved46() override { return 0; }
  // This and the similar methods below refuse with a code of their own, so a caller can tell an
  // unsupported operation from a bad argument.
  int32_t reserved47(int32_t, int32_t) override { return kNotImplemented; }
  int32_t reserved48(int32_t, int32_t, int32_t) override { return kNotImplemented; }
  int32_t reserved49(int32_t, int32_t, int32_t) override { return kNotImplemented; }
  int32_t reserved51(int32_t) override { return kNotImplemented; }
  int32_t reserved52(int32_t) override { return kNotImplemented; }

 private:
  // count must not be null, but names may be. The list is set to null, so callers have to go by
  // the count before reading it.
  static void NoDevices(int32_t* count, const char* const** names) {
    *count = 0;
    if (names) *names = nullptr;
  }

  int32_t started_ = 0;
  void* owner_ = nullptr;
  MAB_SampleCallback audio_ = nullptr;
  MAB_SampleCallback video_ = nullptr;
};

}  // namespace

// The caller owns the driver and releases it through destroy, which matches this new.
MAB_CaptureDriver* MAB_CreateBuiltInDriver() { return new DevicelessDriver; }
