// Microseconds per capture-thread pass of the variant device control at 720x576
// and 352x576: the frame taken from the driver with its chroma exchanged back and
// its last line copied, returned, and the audio that came with it converted. The
// board renders each frame outside the timed part.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/board_factory.h"
#include "board/kr4_board.h"
#include "board_variant/device_control.h"
#include "board_variant/settings_packets.h"
#include "kernel/system.h"

namespace {

class BenchControl : public CKr4t9DeviceControl {
 public:
  bool Open(LONG width) {
    if (Initialize(nullptr) != S_OK) return false;
    const LONG input[6] = {512, 0, width == 720 ? 0 : 2, width, 576, 0};
    variant::NotifyOwnerFormat(static_cast<IBaseComponent*>(this), nullptr,
                               variant::kSettingsVideoInput, input, 6);
    return VideoPacketAllocator->Activate(4, 0) == S_OK &&
           AudioPacketAllocator->Activate(320, 8192) == S_OK && StartCapture() == S_OK;
  }
  void Close() {
    StopCapture();
    for (boardctl::AudioChannel& channel : m_AudioChannels) channel.ReleaseQueued();
    VideoPacketAllocator->Inactivate();
    AudioPacketAllocator->Inactivate();
    UnInitialize(nullptr);
  }
  // One pass without delivery (nothing is connected): frame, its return, the audio.
  void Pass() {
    IStreamPacket* packet = nullptr;
    LONG backlog = 0;
    GetVideoPacket(&packet, &backlog);
    ReleaseVideoPacket(packet);
    ProcessAudioBuffers();
    for (boardctl::AudioChannel& channel : m_AudioChannels) channel.ReleaseQueued();
  }
};

void CapturePass(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kr4t9-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setenv("KR4_REGISTRY", (folder / "registry").c_str(), 1);
  const std::string command = std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR +
                              "/libKr4t9.so " + KR4_LIB_DIR + "/libkr4host_objects.so > /dev/null";
  board::BoardSettings settings;
  settings.model = board::Model::Kr4t9;
  settings.clock = board::ClockMode::Manual;
  if (std::system(command.c_str()) != 0 || !board::startBoards({settings})) {
    state.SkipWithError("no simulated board");
    return;
  }
  auto& board = dynamic_cast<board::Kr4Board&>(*kernel::boardOf(0));
  auto* control = new Kr4ComObject<BenchControl>();
  static_cast<IBaseComponent*>(control)->AddRef();
  if (control->Open(LONG(state.range(0)))) {
    for (auto _ : state) {
      state.PauseTiming();
      board.stepFrames(1);
      state.ResumeTiming();
      control->Pass();
    }
    control->Close();
  } else {
    state.SkipWithError("the board did not open");
  }
  static_cast<IBaseComponent*>(control)->Release();
  kernel::stopKernel();
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(CapturePass)->Arg(720)->Arg(352)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
