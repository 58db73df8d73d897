/*
 * Runs a capture session over a filter graph that the manager owns, and passes stamped samples on
 * to the registered callbacks. Selecting an input or changing a format takes the affected filters
 * apart and connects them again; start() then prepares the time stamper and the device's period
 * counter before it lets the graph run. Samples come in through onVideoSample and onAudioSample,
 * which forward them only while state_ is 1 and an owner is set. Frame losses are gathered on the
 * way from media time gaps, late pictures and the device counter, and getSkippedFrames adds them
 * up. stop() halts the graph before it settles the sound still owed.
 */
#include "mab/capture/internal/cap_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dshow/dshow.h"
#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_time.h"

namespace {

const char kEngineCategory[] = "Cap_Engine";
// Devices of this capture filter stamp their media times from the wall clock.
const char kWallClockPin[] = "Sabrelo Tralvion Filter";

// A null buffer is skipped; another must have room for eight characters, the terminator included.
void CopyDefault(char* text) {
  if (text) std::strcpy(text, "Default");
}

// The member pointer lets one loop serve video and audio names. The table stores the pointers, not
// the text, and must have room for count entries.
void FillNames(const char** table, int32_t count, const char* (CAP_Manager::*name)(int) const,
               const CAP_Manager& manager) {
  for (int32_t i = 0; i < count; ++i) table[i] = (manager.*name)(i);
}

// A missing pin or a failed query counts as wall-clock timed, so the media-time path in videoStamp
// is taken only for a pin known to have another name.
bool WallClockTimed(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return true;
  // QueryPinInfo hands out a counted reference to the filter, which would leak if it were not
  // released here.
  if (info.pFilter) info.pFilter->Release();
  std::u16string_view name(info.achName);
  // The pin name is 16-bit text, so the plain name is widened character by character; the - 1
  // leaves out its terminator.
  return name == std::u16string(kWallClockPin, kWallClockPin + sizeof kWallClockPin - 1);
}

// The device's own count of its frame periods, when it keeps one.
IAMDroppedFrames* PeriodCounter(IPin* pin) {
  // The caller owns the returned reference. start() stores it in periodCounter_, and the next
  // start(), finalize() or the destructor releases it.
  IAMDroppedFrames* counter = nullptr;
  if (!pin || FAILED(pin->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&counter))))
    return nullptr;
  return counter;
}

}  // namespace

// The drivers get the pools from CAP_loadCaptureDrivers; the engine keeps none.
CAP_Engine::CAP_Engine(MAB_BufferPool*, MAB_BufferPool*) : manager_(new CAP_Manager(this)) {}

CAP_Engine::~CAP_Engine() {
  if (periodCounter_) periodCounter_->Release();
  delete manager_;
}

int32_t CAP_Engine::init() { return manager_->init() ? 0 : OS_ERR_INTERNAL; }

int32_t CAP_Engine::finalize() {
  if (periodCounter_) periodCounter_->Release();
  periodCounter_ = nullptr;
  manager_->finalize();
  // The capturers were obtained from the manager, so the pointers are dropped once it has been
  // finalized; -1 marks no input selected.
  audioCapturer_ = nullptr;
  videoCapturer_ = nullptr;
  audioInputIndex_ = videoInputIndex_ = -1;
  return 0;
}

int32_t CAP_Engine::start() {
  if (state_ == 1) return 0;
  int32_t width = 0, height = 0;
  getVideoSize(&width, &height);
  lastVideoData_ = nullptr;
  // Zero means no earlier picture, so the first sample of a run is not measured against the end of
  // the last one.
  previousMediaEnd_ = 0;
  wallClockTimed_ = WallClockTimed(videoCapturer_ ? videoCapturer_->outputPin() : nullptr);
  int32_t result = 0;
  skippedFrames_ = 0;
  timeStamper_.setTimeBase(CAP_TimeStamper::kTicksPerSecond);
  if (audioCapturer_) {
    int rate = 0, channels = 0;
    audioCapturer_->getFormat(&rate, &channels);
    timeStamper_.setAudioFormat(rate, channels);
  }
  if (videoCapturer_) {
    // Stands as the rate when the capturer does not supply one, so the stamper still gets a frame
    // duration.
    float rate = 25.0f;
    int code = -1;
    if (int read = videoCapturer_->getFormat(nullptr, nullptr, &rate, &code)) result = read;
    const uint32_t duration = CAP_TimeStamper::FrameDuration(rate);
    timeStamper_.setFrameDuration(duration);
  }
  periods_.start();
  // stop() leaves the counter in place so that getSkippedFrames can still read it after a run; the
  // old reference is given back only here, before a new one is taken.
  if (periodCounter_) periodCounter_->Release();
  periodCounter_ = videoCapturer_ ? PeriodCounter(videoCapturer_->outputPin()) : nullptr;
  // Started before the graph runs: the devices deliver from their own threads as soon as it
  // does, and a first picture that found the capture not yet started would be lost uncounted.
  state_ = 1;
  if (manager_->run()) {
    OS_DebugInfo(kEngineCategory, __FILE__, __LINE__, "\n \nSTART\n \n");
  } else {
    // Both sample handlers ignore samples in this state, and a later start() tries again because
    // only state 1 returns early.
    state_ = -1;
    result = OS_ERR_INTERNAL;
  }
  return result;
}

int32_t CAP_Engine::stop() {
  OS_DebugInfo(kEngineCategory, __FILE__, __LINE__, "\n \nSTOPPING...\n \n");
  // The device counts its periods (delivered and dropped) to its stop: those whose pictures never
  // came are counted as skipped once it has stopped (getSkippedFrames).
  int32_t result = manager_->stop() ? 0 : OS_ERR_INTERNAL;
  // Must follow the graph's stop: the period counts and the audio time are compared here, and both
  // would still be moving while the devices run.
  loseOwedSound();
  OS_DebugInfo(kEngineCategory, __FILE__, __LINE__, "\n \nSTOPPED\n \n");
  state_ = 0;
  previousMediaEnd_ = 0;
  return result;
}

// The device's periods (dropped or delivered) beyond the media times that arrived: the gaps
// between those are counted as they arrive.
int32_t CAP_Engine::getSkippedFrames() {
  long dropped = 0, delivered = 0;
  const bool counted = periodCounter_ && SUCCEEDED(periodCounter_->GetNumDropped(&dropped)) &&
                       SUCCEEDED(periodCounter_->GetNumNotDropped(&delivered));
  const int64_t missing = counted ? periods_.missing(int64_t(dropped) + delivered) : 0;
  // The three parts come from different places: skippedFrames_ holds media time gaps and pictures
  // dropped as too late, the stamper reports its own corrections, and the last part is zero when
  // the device has no readable counter.
  return skippedFrames_.load() + int32_t(timeStamper_.corrections()) + int32_t(missing);
}

void CAP_Engine::getInformation(char* text) { std::strcpy(text, "No information available."); }

void CAP_Engine::getVideoInputs(int32_t* count, const char* const** names) {
  *count = manager_->videoCount();
  // The table belongs to the engine and is refilled on each call, so a caller's earlier pointer
  // sees the new entries. names may be null, count may not.
  FillNames(videoNames_, *count, &CAP_Manager::videoName, *manager_);
  if (names) *names = videoNames_;
}

void CAP_Engine::getAudioInputs(int32_t* count, const char* const** names) {
  *count = manager_->audioCount();
  FillNames(audioNames_, *count, &CAP_Manager::audioName, *manager_);
  if (names) *names = audioNames_;
}

int32_t CAP_Engine::selectVideoInput(int32_t index) {
  CAP_VideoCapturer* capturer = manager_->getVideoCapturer(index);
  // -1 means no input and goes on to detach the old one. Another index without a capturer is
  // refused before the graph is touched.
  if (!capturer && index != -1) return OS_ERR_BAD_PARAMETER;
  if (capturer == videoCapturer_) return 0;
  manager_->disconnectVideoFilters();
  manager_->removeVideoFilters();
  videoCapturer_ = capturer;
  videoInputIndex_ = index;
  if (!capturer) return 0;
  // The steps run left to right and stop at the first failure. The new capturer and index are
  // already stored by then, so an error does not bring the earlier selection back.
  bool connected = manager_->addVideoFilters(capturer) && manager_->setVideoCallback(true) &&
                   manager_->connectVideoFilters();
  return connected ? 0 : OS_ERR_INTERNAL;
}

bool CAP_Engine::disconnectAudio() {
  // Removal is attempted only when the disconnection succeeded.
  bool done = manager_->disconnectAudioFilters() && manager_->removeAudioFilters();
  OS_DebugInfo(kEngineCategory, __FILE__, __LINE__,
               done ? "audio filters disconnected" : "problem during audio filters disconnection");
  return done;
}

bool CAP_Engine::connectAudio() {
  // Unlike the video chain, the callback is set last, after the filters are connected.
  bool connected = manager_->addAudioFilters(audioCapturer_) && manager_->connectAudioFilters() &&
                   manager_->setAudioCallback(true);
  if (connected) OS_DebugInfo(kEngineCategory, __FILE__, __LINE__, "audio filters connected");
  return connected;
}

int32_t CAP_Engine::selectAudioInput(int32_t index) {
  CAP_AudioCapturer* capturer = manager_->getAudioCapturer(index);
  if (!capturer && index != -1) return OS_ERR_BAD_PARAMETER;
  if (capturer == audioCapturer_) return 0;
  // A failure is only logged, and the switch to the new input goes ahead.
  if (!disconnectAudio())
    OS_DebugWarning(kEngineCategory, __FILE__, __LINE__,
                    "problem during audio filter disconnection");
  audioCapturer_ = capturer;
  audioInputIndex_ = index;
  if (!capturer) {
    OS_DebugInfo(kEngineCategory, __FILE__, __LINE__, "No audio driver in use!");
    return 0;
  }
  OS_DebugInfo(kEngineCategory, __FILE__, __LINE__, "new audio driver in use: %d (%p)", index,
               static_cast<void*>(capturer));
  return connectAudio() ? 0 : OS_ERR_INTERNAL;
}

int32_t CAP_Engine::setVideoFormat(int32_t width, int32_t height, float rate, int32_t code) {
  if (!videoCapturer_) return 0;
  // The grabber passes samples on in place, so the chain takes a new type only when it is
  // connected afresh.
  manager_->disconnectVideoFilters();
  // Only this result is returned. The chain is connected again even when the format was refused,
  // so that the input does not stay detached.
  int32_t result = videoCapturer_->setFormat(width, height, rate, code);
  manager_->connectVideoFilters();
  return result;
}

int32_t CAP_Engine::getVideoFormat(int32_t* width, int32_t* height, float* rate, int32_t* code) {
  return videoCapturer_ ? videoCapturer_->getFormat(width, height, rate, code) : OS_ERR_INTERNAL;
}

int32_t CAP_Engine::getVideoCaptureFormat() {
  return videoCapturer_ ? videoCapturer_->formatCode() : -1;
}

int32_t CAP_Engine::setVideoSize(int32_t width, int32_t height) {
  if (!videoCapturer_) return 0;
  int w = -1, h = -1, code = -1;
  float rate = 25.0f;
  videoCapturer_->getFormat(&w, &h, &rate, &code);
  // An unchanged size returns early and spares the chain a reconnection. Otherwise the current
  // rate and code are passed back in, so that only the size changes.
  if (w == width && h == height) return 0;
  return setVideoFormat(width, height, rate, code);
}

int32_t CAP_Engine::getVideoSize(int32_t* width, int32_t* height) {
  return videoCapturer_ ? videoCapturer_->getFormat(width, height, nullptr, nullptr)
                        : OS_ERR_INTERNAL;
}

int32_t CAP_Engine::reserved23(char* text1, char* text2, int32_t) {
  return reserved24(text1, text2);
}

int32_t CAP_Engine::reserved24(char* text1, char* text2) {
  CopyDefault(text1);
  CopyDefault(text2);
  return 0;
}

int32_t CAP_Engine::getVideoStandard() {
  if (!videoCapturer_) return 5;
  int width = -1, height = -1, code = -1;
  float rate = 25.0f;
  if (videoCapturer_->getFormat(&width, &height, &rate, &code) != 0) return 5;
  // The order of the tests decides: the rate is checked before 576 and 288, so a height of 576
  // gives 2 at 29.97 and 1 at 25. A height of 720 at 30 also gives 2, since 30 lies within 0.05 of
  // 29.97003, while at 25 it gives 5.
  if (height == 480 || height == 240) return 2;
  if (std::fabs(rate - 29.97003f) < 0.05f) return 2;
  if (height == 576 || height == 288) return 1;
  return 5;
}

int32_t CAP_Engine::getAudioVolume(int32_t* volume) {
  *volume = 50;
  return 0;
}

int32_t CAP_Engine::reserved30(int32_t* a, int32_t* b, int32_t* c) {
  *a = *b = *c = 0;
  return 0;
}

int32_t CAP_Engine::reserved32(int32_t* a) {
  *a = 0;
  return 0;
}

int32_t CAP_Engine::setFrameRate(float rate) {
  if (!videoCapturer_) return 0;
  int width = -1, height = -1, code = -1;
  videoCapturer_->getFormat(&width, &height, nullptr, &code);
  return setVideoFormat(width, height, rate, code);
}

int32_t CAP_Engine::getFrameRate(float* rate) {
  return videoCapturer_ ? videoCapturer_->getFormat(nullptr, nullptr, rate, nullptr)
                        : OS_ERR_INTERNAL;
}

int32_t CAP_Engine::setAudioFormat(int32_t sampleRate, int32_t channels, int32_t) {
  // Without an input this is an error, whereas setVideoFormat returns 0 in the same case.
  if (!audioCapturer_) return OS_ERR_INTERNAL;
  // As for video: the new type reaches the grabber with a fresh connection.
  manager_->disconnectAudioFilters();
  int32_t result = audioCapturer_->setFormat(sampleRate, channels);
  manager_->connectAudioFilters();
  return result;
}

int32_t CAP_Engine::getAudioFormat(int32_t* sampleRate, int32_t* channels, int32_t) {
  *sampleRate = *channels = 0;
  return audioCapturer_ ? audioCapturer_->getFormat(sampleRate, channels) : OS_ERR_INTERNAL;
}

void CAP_Engine::setSampleCallbacks(MAB_SampleCallback audio, MAB_SampleCallback video) {
  audioCallback_ = audio;
  videoCallback_ = video;
}

void CAP_Engine::setTimeCodeHook(MAB_TimeCodeHook hook, void* context) {
  // The context is not looked at; it goes back to the hook as its last argument for each stamped
  // picture.
  timeCodeHook_ = hook;
  timeCodeContext_ = context;
}

int32_t CAP_Engine::reserved47(int32_t, int32_t) { return OS_ERR_NOT_IMPLEMENTED; }
int32_t CAP_Engine::reserved48(int32_t, int32_t, int32_t) { return OS_ERR_NOT_IMPLEMENTED; }
int32_t CAP_Engine::reserved49(int32_t, int32_t, int32_t) { return OS_ERR_NOT_IMPLEMENTED; }
int32_t CAP_Engine::reserved51(int32_t) { return OS_ERR_NOT_IMPLEMENTED; }
int32_t CAP_Engine::reserved52(int32_t) { return OS_ERR_NOT_IMPLEMENTED; }

void CAP_Engine::onAudioSample(LONGLONG, LONGLONG, const BYTE* data, LONG length) {
  // Loaded once, so the owner that is tested is the same one handed to the callback.
  void* owner = owner_.load();
  if (!owner || state_ != 1 || !audioCapturer_) return;
  // The time follows from the bytes counted so far, not from the sample's own times. It is read
  // before addAudioBytes so that it marks the start of this block; the other order would stamp its
  // end. The bytes count even without a callback, which keeps the clock moving.
  int64_t time = int64_t(timeStamper_.audioTime() / 27);
  if (audioCallback_) audioCallback_(owner, time, data, length, -1, -1, 0, 0, 0, 0);
  timeStamper_.addAudioBytes(uint32_t(length));
}

// The run lasts the video device's periods to its stop. The sound of those that a starved
// device thread never delivered is said lost, so that the engine puts silence in its place to
// the run's end rather than ending the sound early, unsaid.
void CAP_Engine::loseOwedSound() {
  void* owner = owner_.load();
  long dropped = 0, delivered = 0;
  int rate = 0, channels = 0;
  if (!owner || !audioCallback_ || !audioCapturer_ || !periodCounter_ ||
      FAILED(periodCounter_->GetNumDropped(&dropped)) ||
      FAILED(periodCounter_->GetNumNotDropped(&delivered)) ||
      audioCapturer_->getFormat(&rate, &channels) != 0 || rate <= 0 || channels <= 0)
    return;
  // The run's length is the number of device periods times the frame duration. With 250 periods at
  // 25 frames per second it is 10 s; if the sound ends at 9.6 s, 0.4 s is owed, which at 48000 Hz
  // is 19200 frames, or 76800 bytes in 16-bit stereo.
  const uint64_t runEnd = uint64_t(dropped + delivered) * timeStamper_.frameDuration(),
                 soundEnd = timeStamper_.audioTime();
  // Both values are unsigned, so without this check the subtraction below would wrap around.
  if (soundEnd >= runEnd) return;
  const uint64_t frames = (runEnd - soundEnd) * uint64_t(rate) / CAP_TimeStamper::kTicksPerSecond;
  if (frames == 0) return;
  // The null data and the 1 in the ninth argument set this call apart from a normal audio sample;
  // the length says how many bytes are missing.
  audioCallback_(owner, int64_t(soundEnd / 27), nullptr, int32_t(frames * uint64_t(channels) * 2),
                 -1, -1, 0, 0, 1, 0);
}

uint64_t CAP_Engine::periodsBehind(LONGLONG mediaStart) {
  long dropped = 0, delivered = 0;
  if (!periodCounter_ || FAILED(periodCounter_->GetNumDropped(&dropped)) ||
      FAILED(periodCounter_->GetNumNotDropped(&delivered)))
    return 0;
  // With 3 periods dropped, 100 delivered and a picture starting at 98, the thread is 5 periods
  // behind. The clamp keeps a picture ahead of the counter from turning into a huge unsigned
  // number.
  return uint64_t(std::max<int64_t>(0, int64_t(dropped) + delivered - mediaStart));
}

// An empty result tells onVideoSample not to forward the picture. On the wall-clock path the lost
// count is not used.
std::optional<int64_t> CAP_Engine::videoStamp(LONGLONG mediaStart, uint32_t lost) {
  if (!wallClockTimed_) {
    const uint64_t late = periodsBehind(mediaStart);
    std::optional<uint64_t> time = timeStamper_.nextVideoTime(lost, late);
    if (!time) return std::nullopt;
    // Dropped before its conversion and coding: a starved thread catches up with its device.
    if (timeStamper_.tooLate(late)) {
      ++skippedFrames_;
      return std::nullopt;
    }
    return int64_t(*time / 27);
  }
  // One reading: two could straddle a millisecond and stamp the first picture 1 ms late.
  const auto now = OS_GetTime();
  // Media time 0 opens a run and sets the base, so that picture is stamped 0. The factor turns
  // milliseconds into 100 ns units: 40 ms later gives 400000.
  if (mediaStart == 0) wallClockBase_ = now;
  return int64_t(now - wallClockBase_) * 10000;
}

void CAP_Engine::onVideoSample(LONGLONG start, LONGLONG end, const BYTE* data, LONG length) {
  periods_.arrived(start, end);
  // Media times count frames, so a gap is the number of frames the device lost.
  const int32_t gap =
      previousMediaEnd_ != 0 ? int32_t(uint32_t(start) - uint32_t(previousMediaEnd_)) : 0;
  // Added before the checks on owner and state, so lost frames count even if this picture is not
  // forwarded.
  skippedFrames_ += gap;
  if (length <= 0) {
    lastVideoData_ = nullptr;
    lastVideoLength_ = 0;
    return;
  }
  void* owner = owner_.load();
  std::optional<int64_t> time;
  // The gap is clamped because the stamper takes an unsigned count, in which a negative value
  // would become enormous.
  if (owner && state_ == 1) time = videoStamp(start, uint32_t(std::max(gap, 0)));
  if (time) {
    int32_t b = -1, a = -1, c = 0;
    // The hook may replace the three values; without a hook the callback receives the defaults set
    // above.
    if (timeCodeHook_) timeCodeHook_(*time, &b, &a, &c, timeCodeContext_);
    if (videoCallback_) videoCallback_(owner, *time, data, length, 0, b, a, c, 0, 0);
  }
  lastVideoData_ = data;
  lastVideoLength_ = length;
  // Recorded for pictures that were not forwarded too, so that the next gap shows only what the
  // device lost.
  previousMediaEnd_ = end;
}
