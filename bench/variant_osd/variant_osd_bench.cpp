// Milliseconds per 720x576 OSD still-image upload of the variant device control,
// " KLM" and "422A": the buffer taken from the driver, the image converted into it
// and the buffer returned, under both component mutexes as the capture thread
// would wait for them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_factory.h"
#include "board_control/stream_formats.h"
#include "board_variant/device_control.h"
#include "framework/stream_packet.h"
#include "kernel/system.h"

namespace {

constexpr uint32_t kKlm = 0x4D4C4B20;   // " KLM"
constexpr uint32_t k422A = 0x41323234;  // "422A"

class BenchControl : public CKr4t9DeviceControl {
 public:
  // As the framework's Receive runs it.
  void Receive0(IStreamPacket* packet) {
    CBothMutexes lock(*this);
    ProcessPacket(0, packet);
  }
};

void Upload(benchmark::State& state, uint32_t fourcc, size_t bytes) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kr4t9-osd-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setenv("KR4_REGISTRY", (folder / "registry").c_str(), 1);
  const std::string command = std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR +
                              "/libKr4t9.so " + KR4_LIB_DIR + "/libkr4host_objects.so > /dev/null";
  board::BoardSettings settings;
  settings.model = board::Model::Kr4t9;
  settings.clock = board::ClockMode::Manual;
  auto* control = new Kr4ComObject<BenchControl>();
  IBaseComponent* component = static_cast<IBaseComponent*>(control);
  component->AddRef();
  if (std::system(command.c_str()) != 0 || !board::startBoards({settings}) ||
      component->Initialize(nullptr) != S_OK) {
    state.SkipWithError("no simulated board");
  } else {
    std::vector<uint8_t> image(bytes);
    for (size_t i = 0; i < bytes; ++i) image[i] = uint8_t(i * 7 + 1);
    boardctl::VideoFormatBlock format = boardctl::MakeVideoFormat(720, 576);
    format.bitmap.compression = fourcc;
    auto* packet = new CStreamPacket();
    packet->put_Format(reinterpret_cast<BYTE*>(&format), sizeof format);
    packet->put_Pointer(image.data());
    packet->put_ActualDataLength(LONG(bytes));
    for (auto _ : state) control->Receive0(packet);
    packet->Release();
  }
  component->UnInitialize(nullptr);
  component->Release();
  kernel::stopKernel();
  std::filesystem::remove_all(folder);
}

void Klm(benchmark::State& state) { Upload(state, kKlm, 720 * 576 * 2); }
void Canvas422A(benchmark::State& state) { Upload(state, k422A, 1244160); }

}  // namespace

BENCHMARK(Klm)->Unit(benchmark::kMillisecond);
BENCHMARK(Canvas422A)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
