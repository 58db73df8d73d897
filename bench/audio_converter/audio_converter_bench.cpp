// Audio input converter speed: 48 kHz stereo in 40 ms capture blocks converted to 16000,
// 22050 and 11025 Hz stereo in process, and ffmpeg's aresample filter (one thread) as a whole
// program on the same raw signal, timed by the processor time it used. "ffmpeg_copy" is the
// same program run without the filter: what ffmpeg costs around its resampler.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mab/encoder/mab_audio_converter.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 10;
constexpr int kBlockFrames = 1920;

std::vector<int16_t> Signal() {
  std::vector<int16_t> s(size_t(kRate) * kSeconds * 2);
  for (size_t n = 0; n < s.size() / 2; ++n) {
    const double t = double(n) / kRate;
    s[2 * n] = int16_t(9000.0 * std::sin(2 * M_PI * 1000.0 * t));
    s[2 * n + 1] = int16_t(9000.0 * std::sin(2 * M_PI * (200.0 + 500.0 * t) * t));
  }
  return s;
}

const std::vector<int16_t>& Samples() {
  static const std::vector<int16_t> samples = Signal();
  return samples;
}

void Converter(benchmark::State& state) {
  const std::vector<int16_t>& in = Samples();
  for (auto _ : state) {
    ENC_AudioConverter converter;
    converter.configure(float(kRate), float(state.range(0)), 2, false);
    for (size_t at = 0; at + kBlockFrames * 2 <= in.size(); at += kBlockFrames * 2) {
      const int16_t* out = nullptr;
      uint32_t bytes = 0;
      converter.convert(in.data() + at, kBlockFrames * 4, out, bytes);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["samples_per_s"] = benchmark::Counter(
      double(state.iterations()) * double(in.size()), benchmark::Counter::kIsRate);
}

// The signal as a raw file for ffmpeg, written on first use and removed at exit.
struct SignalFile {
  SignalFile() {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Samples().data()),
               std::streamsize(Samples().size() * 2));
  }
  ~SignalFile() { std::remove(path.c_str()); }

  const std::string path = "/tmp/audio_converter_bench_" + std::to_string(getpid()) + ".raw";
};

double ChildSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Ffmpeg(benchmark::State& state, const std::string& filter) {
  static const SignalFile file;
  const std::string command = "ffmpeg -nostdin -v error -threads 1 -f s16le -ar 48000 -ac 2 -i " +
                              file.path + filter + " -f s16le -y /dev/null";
  for (auto _ : state) {
    const double start = ChildSeconds();
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(ChildSeconds() - start);
  }
  state.counters["samples_per_s"] = benchmark::Counter(
      double(state.iterations()) * double(Samples().size()), benchmark::Counter::kIsRate);
}

void FfmpegAresample(benchmark::State& state) {
  Ffmpeg(state, " -af aresample=" + std::to_string(state.range(0)));
}
void FfmpegCopy(benchmark::State& state) { Ffmpeg(state, ""); }

BENCHMARK(Converter)->Arg(16000)->Arg(22050)->Arg(11025)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegAresample)
    ->Arg(16000)
    ->Arg(22050)
    ->Arg(11025)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
