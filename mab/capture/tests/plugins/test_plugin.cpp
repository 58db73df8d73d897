// A capture plug-in for the tests, built in four variants: one that works, delivering a
// 720x576 PAL pattern and a 1 kHz tone from threads of its own, and three that the loader
// must refuse (no export, a failing init, no driver).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "general/os/os_error.h"
#include "mab/capture/cap_driver.h"

// Declared outside the unnamed namespace so that the exported function's signature refers to the
// global type; pointers to it need no definition.
class MAB_BufferPool;

namespace {

constexpr int32_t kWidth = 720, kHeight = 576;
constexpr int64_t kPeriod = 400000;  // 40 ms in 100-ns units
// 40 ms of sound: 1920 frames of two 16-bit channels, 7680 bytes.
constexpr int32_t kAudioBytes = 48000 / 25 * 4;
// The characters I, 4, 2, 0 with the first in the lowest byte.
constexpr int32_t kFourCCI420 = 0x30323449;

const char* const kVideoNames[] = {"Plug-in Pattern"};
const char* const kAudioNames[] = {"Plug-in Tone"};

// Start launches one thread for pictures and one for sound. Both run Deliver, which calls the
// stored callbacks once an owner is set and input 0 is selected. The destructor is private, so the
// host has to end the object through destroy.
class PlugInDriver final : public MAB_CaptureDriver {
 public:
  int32_t init() override {
#ifdef CAP_PLUGIN_FAILINIT
    return 1000;
#else
    return 0;
#endif
  }
  int32_t finalize() override { return stop(); }
  int32_t start() override {
    // A second start must do nothing: assigning to a std::thread that is still running ends the
    // process.
    if (started_) return 0;
    // Set before the threads exist, or their loops could see false and end at once.
    started_ = true;
    video_ = std::thread([this] { Deliver(true); });
    audio_ = std::thread([this] { Deliver(false); });
    return 0;
  }
  int32_t stop() override {
    // The flag falls first so that both loops can end, then the joins wait for them, up to one 40
    // ms sleep or a running callback. It may be called again at any time, but not from a callback,
    // where a thread would join itself.
    started_ = false;
    if (video_.joinable()) video_.join();
    if (audio_.joinable()) audio_.join();
    return 0;
  }
  void setOwner(void* context) override { owner_ = context; }
  bool needsAudioResampling() override { return false; }
  int32_t isStarted() override { return started_ ? 1 : 0; }
  void getInformation(char* text) override { std::strcpy(text, "Test plug-in"); }
  void getVideoInputs(int32_t* count, const char* const** names) override {
    *count = 1;
    if (names) *names = kVideoNames;
  }
  int32_t selectVideoInput(int32_t index) override { return Select(index, &videoInput_); }
  bool hasVideoInput() override { return videoInput_ == 0; }
  int32_t getVideoInput() override { return videoInput_; }
  bool hasAudioInput(int32_t channel) override { return channel == 0 && audioInput_ == 0; }
  int32_t getAudioInput(int32_t channel) override { return channel == 0 ? audioInput_ : -1; }
  // The rate is ignored here; setFrameRate checks it. Anything but the one fixed size and format
  // returns 57.
  int32_t setVideoFormat(int32_t width, int32_t height, float, int32_t code) override {
    return width == kWidth && height == kHeight && code == kFourCCI420 ? 0 : 57;
  }
  // Null outputs are skipped, which getVideoSize relies on.
  int32_t getVideoFormat(int32_t* width, int32_t* height, float* rate, int32_t* code) override {
    if (width) *width = kWidth;
    if (height) *height = kHeight;
    if (rate) *rate = 25.0f;
    if (code) *code = kFourCCI420;
    return 0;
  }
  int32_t getVideoCaptureFormat() override { return kFourCCI420; }
  int32_t setVideoSize(int32_t width, int32_t height) override {
    return setVideoFormat(width, height, 25.0f, kFourCCI420);
  }
  int32_t getVideoSize(int32_t* width, int32_t* height) override {
    return getVideoFormat(width, height, nullptr, nullptr);
  }
  int32_t reserved22(int32_t, int32_t, int32_t) override { return 0; }
  int32_t reserved23(char*, char*, int32_t) override { return 0; }
  int32_t reserved24(char*, char*) override { return 0; }
  int32_t reserved25(int32_t) override { return 0; }
  int32_t getVideoStandard() override { return 1; }
  int32_t setAudioVolume(int32_t, int32_t) override { return 0; }
  // The comma operator stores 50 and then returns 0, the success code.
  int32_t getAudioVolume(int32_t* volume) override { return *volume = 50, 0; }
  int32_t reserved29(int32_t, int32_t, int32_t) override { return 0; }
  int32_t reserved30(int32_t* a, int32_t* b, int32_t* c) override { return *a = *b = *c = 0; }
  int32_t reserved31(int32_t) override { return 0; }
  int32_t reserved32(int32_t* a) override { return *a = 0; }
  int32_t setFrameRate(float rate) override { return rate == 25.0f ? 0 : 54; }
  int32_t getFrameRate(float* rate) override { return *rate = 25.0f, 0; }
  void getAudioInputs(int32_t* count, const char* const** names) override {
    *count = 1;
    if (names) *names = kAudioNames;
  }
  int32_t selectAudioInput(int32_t index) override { return Select(index, &audioInput_); }
  int32_t setAudioFormat(int32_t rate, int32_t channels, int32_t) override {
    // The rate is checked first: 44100 mono gives 67, 48000 mono gives 61.
    return rate == 48000 ? (channels == 2 ? 0 : 61) : 67;
  }
  int32_t getAudioFormat(int32_t* rate, int32_t* channels, int32_t) override {
    *rate = 48000;
    *channels = 2;
    return 0;
  }
  void destroy() override { delete this; }
  // Audio comes first. Deliver calls these pointers without a null check, so both belong in place
  // before a started driver gets its owner.
  void setSampleCallbacks(MAB_SampleCallback audio, MAB_SampleCallback video) override {
    audioCallback_ = audio;
    videoCallback_ = video;
  }
  void setModule(void* library) override { module_ = library; }
  void* getModule() override { return module_; }
  bool reserved43() override { return false; }
  int32_t getSkippedFrames() override { return 0; }
  void setTimeCodeHook(MAB_TimeCodeHook, void*) override {}
  int32_t reserved46() override { return 0; }
  int32_t reserved47(int32_t, int32_t) override { return OS_ERR_NOT_IMPLEMENTED; }
  int32_t reserved48(int32_t, int32_t, int32_t) override { return OS_ERR_NOT_IMPLEMENTED; }
  int32_t reserved49(int32_t, int32_t, int32_t) override { return OS_ERR_NOT_IMPLEMENTED; }
  int32_t reserved51(int32_t) override { return OS_ERR_NOT_IMPLEMENTED; }
  int32_t reserved52(int32_t) override { return OS_ERR_NOT_IMPLEMENTED; }

 private:
  // Joins the threads, since destroying a std::thread that is still joinable ends the process.
  ~PlugInDriver() { stop(); }

  static int32_t Select(int32_t index, int32_t* selected) {
    // -1 deselects the input. A refused index leaves the earlier selection as it was.
    if (index != -1 && index != 0) return OS_ERR_BAD_PARAMETER;
    *selected = index;
    return 0;
  }

  // One unit every 40 ms, stamped by its count, while started and owned.
  void Deliver(bool video) {
    std::vector<uint8_t> data(video ? size_t(kWidth * kHeight * 3 / 2) : size_t(kAudioBytes));
    auto begin = std::chrono::steady_clock::now();
    for (int64_t n = 0; started_; ++n) {
      // Wake times count from the beginning, not from the last unit, so delays don't add up and a
      // late unit is followed by quicker ones.
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(40 * n));
      void* owner = owner_.load();
      // The flag may have fallen during the sleep. Without an owner the unit is dropped but still
      // counted: an owner set after ten units first gets the stamp 10 * 400000.
      if (!started_ || !owner) continue;
      if (video) {
        // Brightness climbs by 8 a frame from 16 to 208 and starts over after 25 frames, one
        // second. The chroma bytes of 128 below keep the picture grey.
        std::memset(data.data(), int(16 + n * 8 % 200), size_t(kWidth * kHeight));
        std::memset(data.data() + kWidth * kHeight, 128, size_t(kWidth * kHeight / 2));
        if (videoInput_ == 0)
          videoCallback_(owner, n * kPeriod, data.data(), int32_t(data.size()), 0, -1, -1, 0, 0, 0);
        continue;
      }
      auto* samples = reinterpret_cast<int16_t*>(data.data());
      // The angle uses the sample's position since the start, n * 1920 + i, so the tone runs on
      // smoothly from block to block. Both channels get the same value.
      for (int32_t i = 0; i < kAudioBytes / 4; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            int16_t(8000 * std::sin(2 * M_PI * 1000 * double(n * (kAudioBytes / 4) + i) / 48000));
      if (audioInput_ == 0)
        audioCallback_(owner, n * kPeriod, data.data(), kAudioBytes, -1, -1, 0, 0, 0, 0);
    }
  }

  // Shared between the host's calls and the two threads, hence atomic.
  std::atomic<bool> started_{false};
  std::atomic<void*> owner_{nullptr};
  std::thread video_, audio_;
  // With -1 nothing is selected, so no callback comes until the host selects input 0.
  int32_t videoInput_ = -1, audioInput_ = -1;
  MAB_SampleCallback audioCallback_ = nullptr, videoCallback_ = nullptr;
  void* module_ = nullptr;
};

}  // namespace

#ifdef CAP_PLUGIN_NOEXPORT
// The library still loads in this variant, but the name the working variants export is absent.
#define CAP_EXPORT_NAME Capture_createDriver
#else
#define CAP_EXPORT_NAME Capture_createInstance
#endif

// C linkage keeps the name unmangled and default visibility keeps it exported, so it can be looked
// up by its plain text.
extern "C" __attribute__((visibility("default"))) int32_t CAP_EXPORT_NAME(
    MAB_BufferPool*, MAB_BufferPool*, MAB_CaptureDriver** driver) {
#ifdef CAP_PLUGIN_NULLDRIVER
  *driver = nullptr;
#else
  *driver = new PlugInDriver;
#endif
  // The variant without a driver returns 0 too, so the loader has to look at the pointer as well
  // as the result.
  return 0;
}
