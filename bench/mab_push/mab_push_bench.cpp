// Frames per second of MAB_pushVideoFrame for each accepted pushed format at 352x288 and
// 720x576: size check, conversion into a pool buffer and the ring hand-over. The queued
// frame is taken back at once, so the ring never fills. run.sh runs it per instruction set
// beside ffmpeg's conversion of the same pictures.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "mab/engine/mab_engine.h"
#include "mab/mab_sdk.h"

namespace {

int32_t BytesPerFrame(int32_t format, int32_t width, int32_t height) {
  switch (format) {
    case 0:
      return width * height * 3 / 2;
    case 1:
    case 3:
      return width * height * 3;
    case 11:
    case 15:
      return width * height * 2;
    default:
      return width * height * 4;
  }
}

bool Configure(MAB_Handle handle, int32_t format, int32_t width, int32_t height) {
  MAB_InputFormats input{};
  input.frameRate = 25;
  input.width = width;
  input.height = height;
  MAB_EncodingParams encoding{};
  encoding.videoBitrate = 1000;
  encoding.videoCodec = 2;
  return MAB_setVideoInputSource(handle, 2 | 8, format) == 0 &&
         MAB_setInputFormats(handle, &input, 2) == 0 &&
         MAB_setEncodingParams(handle, &encoding) >= 0 && MAB_start(handle) == 0;
}

void PushVideo(benchmark::State& state) {
  const int32_t format = int32_t(state.range(0)), width = int32_t(state.range(1));
  const int32_t height = width == 720 ? 576 : 288;
  MAB_Handle handle = nullptr;
  if (MAB_create(&handle) != 0 || !Configure(handle, format, width, height)) {
    state.SkipWithError("the engine did not start");
    return;
  }
  auto* engine = static_cast<MAB_Engine*>(handle);
  std::vector<uint8_t> frame(size_t(BytesPerFrame(format, width, height)));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + i / 4096);
  int32_t time = 0;
  for (auto _ : state) {
    if (MAB_pushVideoFrame(handle, time += 40, frame.data(), int32_t(frame.size())) != 0) {
      state.SkipWithError("a frame was refused");
      break;
    }
    engine->videoPool().releaseBuffer(engine->videoConnector()->pop());
  }
  state.SetItemsProcessed(state.iterations());
  MAB_stop(handle, nullptr);
  MAB_destroy(handle);
}
BENCHMARK(PushVideo)
    ->ArgNames({"format", "width"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 11, 15}, {352, 720}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
