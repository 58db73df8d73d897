// Frames per second of each capture conversion into planar 4:2:0 at 720 x 576 and 352 x 288,
// per instruction set (0 plain, 1 SSE2, 2 SSE4.1), and of ffmpeg converting the same kind of
// raw pictures to yuv420p (whole runs over kFfmpegFrames frames, reading included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mab/capture/cap_convert.h"
#include "mab/capture/internal/cap_convert_kernels.h"

namespace {

// Times picture conversions to planar 4:2:0, in process and through whole ffmpeg runs, on random
// pictures. Both benchmarks take their arguments as indexes into kSources and kSizes, so
// reordering or shortening those tables changes what the argument lists at the end select. Convert
// picks the library function by the packed flag and clears its instruction set choice when done.
// Ffmpeg writes a raw file first, times the command that reads it, and then removes the file.
struct Source {
  const char* name;
  const char* ffmpegFormat;
  int bytesPerPixel;
  int format;
  bool packed;
};

constexpr Source kSources[] = {
    {"bgra", "bgra", 4, kCapRgb32, false},
    {"bgr24", "bgr24", 3, kCapRgb24, false},
    {"yuy2", "yuyv422", 2, kCapYuy2, true},
    {"uyvy", "uyvy422", 2, kCapUyvy, true},
};
constexpr int kSizes[][2] = {{720, 576}, {352, 288}};
constexpr int kFfmpegFrames = 250;

std::vector<uint8_t> RandomBytes(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  std::mt19937 rng(7);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

// Arguments: source, size, instruction set.
void Convert(benchmark::State& state) {
  const Source& src = kSources[state.range(0)];
  const int w = kSizes[state.range(1)][0], h = kSizes[state.range(1)][1];
  // Stays in force after this function unless it is cleared, hence the call with -1 at the end.
  capconv::SetCaptureIsaOverride(int(state.range(2)));
  const std::vector<uint8_t> input = RandomBytes(std::size_t(w) * h * src.bytesPerPixel);
  // A full luma plane and two quarter-size chroma planes: for 720 x 576 that is 414720 + 2 *
  // 103680 = 622080 bytes.
  std::vector<uint8_t> out(std::size_t(w) * h * 3 / 2);
  CAP_PlanarPicture d;
  d.Y = out.data();
  // The planes lie back to back in out, which owns them. At 720 x 576, U starts at byte 414720 and
  // V at 518400.
  d.U = d.Y + w * h;
  d.V = d.U + w * h / 4;
  d.width = w;
  d.height = h;
  d.stride = w;
  CAP_RgbPicture rgb;
  rgb.data = input.data();
  rgb.width = w;
  rgb.height = h;
  rgb.stride = w * src.bytesPerPixel;
  rgb.format = src.format;
  CAP_PackedPicture packed;
  packed.data = input.data();
  packed.width = w;
  packed.height = h;
  // Packed 4:2:2 takes two bytes per pixel, so a 720-pixel row is 1440 bytes.
  packed.stride = 2 * w;
  packed.format = src.format;
  for (auto _ : state) {
    // The two functions report success in opposite ways: 0 from the packed one, nonzero from the
    // RGB one.
    const bool ok =
        src.packed ? convertPictureToYUV420(&d, &packed) == 0 : convertRGBToYUV420(&d, &rgb, 1, 0);
    if (!ok) state.SkipWithError("conversion refused");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(src.name) + " " + std::to_string(w) + "x" + std::to_string(h));
  capconv::SetCaptureIsaOverride(-1);
}

// Arguments: source, size.
void Ffmpeg(benchmark::State& state) {
  const Source& src = kSources[state.range(0)];
  const int w = kSizes[state.range(1)][0], h = kSizes[state.range(1)][1];
  // The process id keeps runs going on at the same time from sharing a file.
  const auto path =
      std::filesystem::temp_directory_path() / ("capture_bench_" + std::to_string(::getpid()));
  {
    // The block around this closes the stream, so the data is flushed before ffmpeg opens the
    // file. One picture is repeated 250 times; in bgra at 720 x 576 that makes 250 * 1658880 =
    // 414720000 bytes.
    const std::vector<uint8_t> frame = RandomBytes(std::size_t(w) * h * src.bytesPerPixel);
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < kFfmpegFrames; ++i)
      file.write(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
  // The format and size before -i describe the headerless input; the second -pix_fmt sets the
  // conversion. The null output discards the pictures, so no result file is written.
  const std::string command =
      std::string("ffmpeg -nostdin -v error -threads 1 -f rawvideo -pix_fmt ") + src.ffmpegFormat +
      " -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + path.string() +
      " -pix_fmt yuv420p -f null -";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
  std::filesystem::remove(path);
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()) * kFfmpegFrames, benchmark::Counter::kIsRate);
  state.SetLabel(std::string(src.name) + " " + std::to_string(w) + "x" + std::to_string(h));
}

BENCHMARK(Convert)->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1, 2}});
BENCHMARK(Ffmpeg)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
