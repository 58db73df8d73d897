// What the tests of both boards' device controls share: a control made in a registry
// of the test's own, and everything the test left set up ended in order when it goes
// (the control uninitialised and released, the simulated boards stopped, the registry
// and its folder removed; a fixture holds it as its last member, so that it goes before
// whatever else the fixture keeps); waiting for a condition, and holding the capture
// thread between its passes.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board/internal/kr4_board.h"
#include "board_control/audio_capture.h"
#include "com/object.h"
#include "framework/component_interfaces.h"
#include "kernel/system.h"

namespace kr4test {

// True once done() is, false when `ms` pass first (by default a time only a hang takes).
inline bool WaitUntil(const std::function<bool()>& done, int ms = 120000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs f while the control's capture thread is between passes: each pass holds both mutexes.
template <class Control, class F>
auto BetweenPasses(Control* control, F f) {
  control->m_Mutex1.Lock();
  control->m_Mutex2.Lock();
  auto result = f();
  control->m_Mutex2.Unlock();
  control->m_Mutex1.Unlock();
  return result;
}

// A board clock's drift, for the drift tests' parameters.
struct DriftCase {
  const char* name;
  double ppm;
};
inline void PrintTo(const DriftCase& c, std::ostream* out) { *out << c.name; }

// Where channel 0's audio stands, read between passes: its position and the corrections
// in it.
struct AudioState {
  int64_t position, corrections;
};
template <class Control>
AudioState AudioStateOf(Control* control) {
  return BetweenPasses(control, [&] {
    std::lock_guard<std::mutex> sound(control->m_SoundPath.Lock());
    const boardctl::AudioChannel& channel = control->m_AudioChannels[0];
    return AudioState{channel.Position(), channel.Corrections()};
  });
}

// From `earlier` at frame 50 to `later` at frame `frames` the audio grew by the samples a
// board drifting by `ppm` made (1920 a frame) plus the corrections, and the corrections
// went the way that brings the audio towards the video; without drift there are none.
inline void ExpectDriftCorrected(double ppm, AudioState earlier, int frames, AudioState later) {
  const double made = (frames - 50) * 1920 * (1 + ppm / 1e6);
  EXPECT_NEAR(
      double((later.position - later.corrections) - (earlier.position - earlier.corrections)), made,
      2.0);
  const int64_t behind = frames * 1920 - (later.position - later.corrections);
  if (ppm == 0) {
    EXPECT_EQ(later.corrections, 0) << "sound and pictures on one clock: nothing to correct";
    return;
  }
  EXPECT_NE(later.corrections, 0);
  EXPECT_GT(later.corrections * behind, 0)
      << later.corrections << " corrections, " << behind << " behind";
}

template <class Control>
class ControlOnBoard {
 public:
  // Creations by class identifier look into the empty registry in a folder named
  // prefix + the process id.
  explicit ControlOnBoard(const std::string& prefix)
      : folder(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder);
    setenv("KR4_REGISTRY", (folder / "registry").c_str(), 1);
    control = new Kr4ComObject<Control>();
    static_cast<IBaseComponent*>(control)->AddRef();
  }
  ~ControlOnBoard() {
    // The sub-components hold their owner until it lets them go.
    control->UnInitialize(nullptr);
    static_cast<IBaseComponent*>(control)->Release();
    kernel::stopKernel();
    unsetenv("KR4_REGISTRY");
    std::filesystem::remove_all(folder);
  }
  ControlOnBoard(const ControlOnBoard&) = delete;
  ControlOnBoard& operator=(const ControlOnBoard&) = delete;

  // The component library and the host's objects (clock, packet pools) in the registry.
  static void RegisterLibrary(const std::string& library) {
    const std::string command = std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/" +
                                library + " " + KR4_LIB_DIR + "/libkr4host_objects.so > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  static board::Kr4Board& Board() { return dynamic_cast<board::Kr4Board&>(*kernel::boardOf(0)); }

  const std::filesystem::path folder;
  Control* control;
};

}  // namespace kr4test
