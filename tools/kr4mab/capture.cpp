#include "capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "general/util/result_codes.h"
#include "interrupt.h"
#include "mab/mab_failure.h"
#include "mab/mab_sdk.h"
#include "media_files/progress.h"
#include "media_files/stop_deadline.h"
#include "session.h"

namespace kr4mab {
namespace {

constexpr int32_t kNameBytes = 160;
// The engine's capture runs PAL: its standard rule sets the devices to this.
constexpr int32_t kWidth = 720, kHeight = 576;
constexpr float kFrameRate = 25.0f;

using NameGetter = int32_t (*)(MAB_Handle, int32_t, char*, int32_t);

int32_t CountInputs(MAB_Handle handle, NameGetter getName) {
  char name[kNameBytes];
  int32_t count = 0;
  while (getName(handle, count, name, kNameBytes) == 0) ++count;
  return count;
}

void PrintInputs(MAB_Handle handle, const char* kind, NameGetter getName) {
  char name[kNameBytes];
  for (int32_t i = 0; getName(handle, i, name, kNameBytes) == 0; ++i)
    std::printf("%s %d: %s\n", kind, i, name);
}

class Handle {
 public:
  ~Handle() {
    if (handle_) MAB_destroy(handle_);
  }
  MAB_Handle* operator&() { return &handle_; }
  operator MAB_Handle() const { return handle_; }

 private:
  MAB_Handle handle_ = nullptr;
};

// Selects the devices; false with the reason when one is not listed.
bool SelectDevices(MAB_Handle handle, const Options& options, bool* audio, int* code,
                   std::string& message) {
  if (MAB_selectVideoInput(handle, options.videoDevice) != 0) {
    message = "no video input " + std::to_string(options.videoDevice) + " (see --list-devices)";
    *code = 2;
    return false;
  }
  // Without any audio input the capture is of pictures only.
  *audio = CountInputs(handle, MAB_getAudioInputName) > 0;
  if (*audio && MAB_selectAudioInput(handle, options.audioDevice) != 0) {
    message = "no audio input " + std::to_string(options.audioDevice) + " (see --list-devices)";
    *code = 2;
    return false;
  }
  return true;
}

// The run's end, when --seconds gives one: that long after its devices started (one start for
// both), however late the engine's start returned. It is decided at once, so that the devices
// end there themselves, however late this thread gets to the stop.
std::optional<media::Deadline> DecideTheEnd(double seconds) {
  if (seconds <= 0) return std::nullopt;
  const media::Deadline started = media::RunStart();
  const media::Deadline end =
      (started != media::Deadline() ? started : std::chrono::steady_clock::now()) +
      std::chrono::duration_cast<media::Deadline::duration>(std::chrono::duration<double>(seconds));
  media::DecideStop(end);
  return end;
}

// Until the run's end, a signal or the session's failure (its disk full, say), with the seconds
// the engine has captured on standard error as they pass. The stop's moment: the run's end,
// however late this thread saw it, or the signal's or the failure's. The status, whose meters
// cost a starved process the time its sound coder needs, is read ten times a second.
media::Deadline WaitForTheEnd(MAB_Handle handle, std::optional<media::Deadline> end) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kStatusEvery = std::chrono::milliseconds(100);
  int32_t shown = -1;
  media::Progress progress("kr4mab");
  Clock::time_point nextStatus = Clock::now();
  for (;;) {
    MAB_Status status{};
    const bool known = Clock::now() >= nextStatus && MAB_getStatus(handle, &status) == 0;
    if (known) nextStatus = Clock::now() + kStatusEvery;
    if (InterruptWatch::Signal() || (known && status.runState == -1))
      return std::min(Clock::now(), end.value_or(Clock::now()));
    if (end && Clock::now() >= *end) return *end;
    // A new second is a line a second: each one is shown, the first (0 s) as the capture starts.
    if (known && status.elapsedSeconds > shown) {
      shown = status.elapsedSeconds;
      progress.Show(std::to_string(shown) + " s captured");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// What a failed setup or start answers: a device whose pictures are not the capture's
// (the engine refuses them with 57, at the setup when their format cannot be set, at the
// start when it delivers another size) is bad input, named with the engine's message;
// anything else is the engine's failure.
int Failure(MAB_Handle handle, const Options& options, const char* step, int32_t code,
            std::string& message) {
  if (code != MAB_ERR_VIDEO_SIZE) {
    message = FailureMessage(options, step, code);
    return 1;
  }
  char name[kNameBytes] = "";
  MAB_getVideoInputName(handle, options.videoDevice, name, kNameBytes);
  message = std::string(name) + ": the device does not deliver " + std::to_string(kWidth) + "x" +
            std::to_string(kHeight) + " pictures at " + std::to_string(int(kFrameRate)) +
            " a second (" + mab_failure::EngineMessage(step, code) + ")";
  return 2;
}

}  // namespace

int RunCapture(const Options& options, std::string& message) {
  // Before the engine, so that the handlers outlive its teardown and the summary is out.
  InterruptWatch interrupts;
  Handle handle;
  if (int32_t code = MAB_create(&handle)) {
    message = mab_failure::EngineMessage("setup", code);
    return 1;
  }
  if (options.listDevices) {
    PrintInputs(handle, "video", MAB_getVideoInputName);
    PrintInputs(handle, "audio", MAB_getAudioInputName);
    return 0;
  }
  bool audio = false;
  int code = 0;
  if (!SelectDevices(handle, options, &audio, &code, message)) return code;
  if (audio && !CheckAudioBitrate(options, "the capture's sound", kDefaultSampleRate,
                                  kDefaultChannels, message))
    return 2;
  // Devices first, then the formats, which reach the selected devices.
  const int32_t flags = (options.scene ? 4 : 0) | (audio ? 0 : 8);
  if (int32_t result =
          ConfigureEngine(handle, options, DefaultFormats(kWidth, kHeight, kFrameRate), flags))
    return Failure(handle, options, "setup", result, message);
  media::StartRun({});
  const mab_failure::SdpFileWatch sdpFile;
  if (int32_t result = MAB_start(handle)) return Failure(handle, options, "start", result, message);
  const std::optional<media::Deadline> planned = DecideTheEnd(options.seconds);
  if (!SdpWritten(options, sdpFile, message)) return 1;
  const Ending end = StopAfterCoding(handle, Drain::kCapture, WaitForTheEnd(handle, planned));
  if (SessionFailed(handle, options, message)) return 1;
  if (end.coded != 0) {
    message = FailureMessage(options, "coding", end.coded);
    return 1;
  }
  if (end.stopped != 0) {
    message = FailureMessage(options, "stop", end.stopped);
    return 1;
  }
  InterruptWatch::Report();
  char name[kNameBytes];
  MAB_getVideoInputName(handle, options.videoDevice, name, kNameBytes);
  std::printf("kr4mab: captured %.2f s from %s", end.durationMs / 1000.0, name);
  if (audio && MAB_getAudioInputName(handle, options.audioDevice, name, kNameBytes) == 0)
    std::printf(" and %s", name);
  if (!options.mp4.empty()) std::printf(", file %u bytes", MAB_getOutputFileSize(handle));
  std::printf(", %d pictures dropped", end.skipped);
  // Sound its coder had no room for is silence in its place, said here.
  uint32_t lostMs = 0;
  if (audio && MAB_getSoundLost(handle, options.audioDevice, &lostMs) == 0 && lostMs > 0)
    std::printf(", %.2f s of sound lost (silence in its place)", lostMs / 1000.0);
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace kr4mab
