// The variant device control on a simulated board with a manual clock:
// - microseconds per capture-thread pass at 720x576 and 352x576: the frame taken from the
//   driver with its chroma exchanged back and its last line copied, returned, and the audio
//   that came with it converted; the board renders each frame outside the timed part;
// - milliseconds per 720x576 OSD still-image upload, " KLM" and "422A": the buffer taken
//   from the driver, the image converted into it and the buffer returned, under both
//   component mutexes as the capture thread would wait for them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board/internal/board_factory.h"
#include "board/internal/kr4_board.h"
#include "board_control/stream_formats.h"
#include "board_control/video_delivery.h"
#include "board_variant/kr4t9_device_control.h"
#include "board_variant/settings_packets.h"
#include "framework/stream_packet.h"
#include "kernel/system.h"

namespace {

constexpr uint32_t kKlm = 0x4D4C4B20;   // " KLM"
constexpr uint32_t k422A = 0x41323234;  // "422A"

class BenchControl : public CKr4t9DeviceControl {
 public:
  bool StartCapturing(LONG width) {
    const LONG input[6] = {512, 0, width == 720 ? 0 : 2, width, 576, 0};
    variant::NotifyOwnerFormat(static_cast<IBaseComponent*>(this), nullptr,
                               variant::kSettingsVideoInput, input, 6);
    return boardctl::ActivateCapturePools(*this, VideoPacketAllocator, AudioPacketAllocator) &&
           StartCapture() == S_OK;
  }
  void StopCapturing() {
    StopCapture();
    boardctl::DeactivateCapturePools(m_AudioChannels, std::size(m_AudioChannels),
                                     VideoPacketAllocator, AudioPacketAllocator);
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
  // As the framework's Receive runs it.
  void Receive0(IStreamPacket* packet) {
    CBothMutexes lock(*this);
    ProcessPacket(0, packet);
  }
};

// The board, the library in a registry of the run's own and an initialised control; gone
// again at the end of the benchmark.
class VariantBoard {
 public:
  explicit VariantBoard(benchmark::State& state)
      : folder_(std::filesystem::temp_directory_path() /
                ("kr4t9-bench-" + std::to_string(getpid()))),
        control_(new Kr4ComObject<BenchControl>()) {
    std::filesystem::create_directories(folder_);
    setenv("KR4_REGISTRY", (folder_ / "registry").c_str(), 1);
    const std::string command = std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR +
                                "/libKr4t9.so " + KR4_LIB_DIR +
                                "/libkr4host_objects.so > /dev/null";
    board::BoardSettings settings;
    settings.model = board::Model::Kr4t9;
    settings.clock = board::ClockMode::Manual;
    Component()->AddRef();
    open_ = std::system(command.c_str()) == 0 && board::startBoards({settings}) &&
            Component()->Initialize(nullptr) == S_OK;
    if (!open_) state.SkipWithError("no simulated board");
  }
  ~VariantBoard() {
    Component()->UnInitialize(nullptr);
    Component()->Release();
    kernel::stopKernel();
    std::filesystem::remove_all(folder_);
  }
  bool open() const { return open_; }
  BenchControl& control() { return *control_; }
  board::Kr4Board& board() { return dynamic_cast<board::Kr4Board&>(*kernel::boardOf(0)); }

 private:
  IBaseComponent* Component() { return static_cast<IBaseComponent*>(control_); }

  std::filesystem::path folder_;
  BenchControl* control_;
  bool open_ = false;
};

void CapturePass(benchmark::State& state) {
  VariantBoard variant(state);
  if (!variant.open()) return;
  if (!variant.control().StartCapturing(LONG(state.range(0)))) {
    state.SkipWithError("capture did not start");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    variant.board().stepFrames(1);
    state.ResumeTiming();
    variant.control().Pass();
  }
  variant.control().StopCapturing();
}

void Upload(benchmark::State& state, uint32_t fourcc, size_t bytes) {
  VariantBoard variant(state);
  if (!variant.open()) return;
  std::vector<uint8_t> image(bytes);
  for (size_t i = 0; i < bytes; ++i) image[i] = uint8_t(i * 7 + 1);
  boardctl::VideoFormatBlock format = boardctl::MakeVideoFormat(720, 576);
  format.bitmap.compression = fourcc;
  auto* packet = new CStreamPacket();
  packet->put_Format(reinterpret_cast<BYTE*>(&format), sizeof format);
  packet->put_Pointer(image.data());
  packet->put_ActualDataLength(LONG(bytes));
  for (auto _ : state) variant.control().Receive0(packet);
  packet->Release();
}

void Klm(benchmark::State& state) { Upload(state, kKlm, 720 * 576 * 2); }
void Canvas422A(benchmark::State& state) { Upload(state, k422A, 1244160); }

}  // namespace

BENCHMARK(CapturePass)->Arg(720)->Arg(352)->Unit(benchmark::kMicrosecond);
BENCHMARK(Klm)->Unit(benchmark::kMillisecond);
BENCHMARK(Canvas422A)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
