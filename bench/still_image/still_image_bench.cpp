// Whole 720 x 576 board pictures through each conversion per form (plain, SSE2, AVX2), the
// default grab's scaling (288 lines to 720 x 540) with a scaler kept and one made per call, and
// the image encoder grabbing every frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "com/ptr.h"
#include "framework/stream_packet.h"
#include "gui/types.h"
#include "host/tests/host_registry.h"
#include "media_files/board_layout.h"
#include "stream_components/image_encoder.h"
#include "stream_components/still_image/image_convert.h"

namespace {

// Times conversions on fixed pseudo-random pictures, so each form works on identical input. A
// benchmark first builds a Form from its first argument, then allocates its buffers, and only the
// loop over state is timed. Colour, Grey and Resize call the conversion code directly, while Grab
// drives a whole encoder component from Initialize to UnInitialize with one packet sent again and
// again.
constexpr int kWidth = 720, kHeight = 576, kField = 288, kOutHeight = 540;

std::vector<std::uint8_t> Random(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return data;
}

// The override outlives a single call, so the destructor puts back -1 on every return path and the
// next benchmark doesn't inherit this form.
struct Form {
  explicit Form(const benchmark::State& state) {
    stillimg::SetStillIsaOverride(static_cast<int>(state.range(0)));
  }
  ~Form() { stillimg::SetStillIsaOverride(-1); }
};

void Colour(benchmark::State& state) {
  const Form form(state);
  const auto board = Random(media::BoardPictureBytes(kWidth, kHeight));
  std::vector<std::uint8_t> rgb(3 * kWidth * kHeight);
  for (auto _ : state)
    stillimg::Convert422ToRgb24(board.data(), rgb.data(), kWidth, kHeight, kWidth);
  benchmark::DoNotOptimize(rgb.data());
}

void Grey(benchmark::State& state) {
  const Form form(state);
  const auto board = Random(media::BoardPictureBytes(kWidth, kHeight));
  std::vector<std::uint8_t> rgb(3 * kWidth * kHeight);
  // The destination comes first here, the reverse of the Colour call.
  for (auto _ : state)
    stillimg::Convert422ToGrey24(rgb.data(), board.data(), kWidth, kHeight, kWidth);
  benchmark::DoNotOptimize(rgb.data());
}

// range(1): 1 keeps one scaler, 0 makes one per picture as a scaler without kept buffers would.
void Resize(benchmark::State& state) {
  const Form form(state);
  const auto field = Random(3 * kWidth * kField);
  std::vector<std::uint8_t> out(3 * kWidth * kOutHeight);
  stillimg::RgbScaler kept;
  for (auto _ : state) {
    if (state.range(1)) {
      kept.Resize(field.data(), out.data(), kWidth, kField, kWidth, kOutHeight);
    } else {
      // Built and destroyed inside the iteration, so the cost of setting up its buffers is part of
      // the measured time.
      stillimg::RgbScaler fresh;
      fresh.Resize(field.data(), out.data(), kWidth, kField, kWidth, kOutHeight);
    }
  }
  benchmark::DoNotOptimize(out.data());
}

// The default grab (top field, 720 x 540 colour) of every frame, nothing downstream.
void Grab(benchmark::State& state) {
  // Set before the encoder exists, so its creation and Initialize already run under the chosen
  // form.
  const Form form(state);
  HostObjectsRegistry registry;
  Kr4ComPtr<IBaseComponent> encoder;
  if (FAILED(registry.Result()) ||
      FAILED(Kr4CreateComObject<CImageEncoder>(nullptr, IID_IBaseComponent,
                                               reinterpret_cast<void**>(&encoder))) ||
      FAILED(encoder->Initialize(nullptr))) {
    state.SkipWithError("no packet pool");
    return;
  }
  const auto board = Random(media::BoardPictureBytes(kWidth, kHeight));
  Kr4ComPtr<IStreamPacket> packet;
  packet.Attach(new CStreamPacket(static_cast<LONG>(board.size()), nullptr));
  BYTE* data = nullptr;
  packet->get_Pointer(&data);
  std::memcpy(data, board.data(), board.size());
  packet->put_ActualDataLength(static_cast<LONG>(board.size()));
  // The 40-byte bitmap header at offset 72 fills the block exactly to 112; the bytes before it
  // stay zero.
  BYTE format[112] = {};
  BITMAPINFOHEADER bitmap = {};
  bitmap.biWidth = kWidth;
  bitmap.biHeight = kHeight;
  std::memcpy(format + 72, &bitmap, sizeof bitmap);
  packet->put_Format(format, sizeof format);
  encoder->Start(0, nullptr);
  LONGLONG frame = 0;
  for (auto _ : state) {
    // Only the media time changes between sends: 0 to 1, then 1 to 2, so no frame repeats an
    // earlier time.
    LONGLONG stop = frame + 1;
    packet->put_MediaTime(&frame, &stop);
    ++frame;
    encoder->Receive(0, packet.Get());
  }
  encoder->Stop(0, nullptr);
  encoder->UnInitialize(nullptr);
}

void Forms(benchmark::internal::Benchmark* b) {
  for (int isa = 0; isa <= 2; ++isa) b->Arg(isa);
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(Colour)->Apply(Forms);
BENCHMARK(Grey)->Apply(Forms);
// Three forms times two scaler modes give six runs.
BENCHMARK(Resize)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(Grab)->Apply(Forms);
BENCHMARK_MAIN();
