// Audio coder speed: each coder of the interface in process at 48 kHz stereo (AMR-NB at
// 8 kHz and AMR-WB at 16 kHz mono), and ffmpeg's aac and libmp3lame encoders (one thread)
// as whole programs on the same 48 kHz stereo signal. The programs are timed by the processor
// time they used, as the coders in process are, so that a loaded machine does not favour
// either.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mab_audio_coder/encoder/audio_encoder_api.h"
#include "media_files/wav.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 20;

// Two tones and a little noise per channel, as floats in the 16-bit range.
std::vector<float> TestSignal(int rate, int channels) {
  std::vector<float> pcm(static_cast<size_t>(rate) * kSeconds * channels);
  uint32_t seed = 1;
  for (size_t i = 0; i < pcm.size() / channels; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<int32_t>(seed) / 2147483648.0 * 0.05;
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      const double f = c == 0 ? 440 : 700;
      pcm[i * channels + c] = static_cast<float>(
          32767 * (0.4 * std::sin(2 * M_PI * f * t) + 0.3 * std::sin(2 * M_PI * 3000 * t) + noise));
    }
  }
  return pcm;
}

void Coder(benchmark::State& state, uint32_t codec, int rate, int channels, uint32_t bitRate,
           uint8_t optionBits) {
  const std::vector<float> pcm = TestSignal(rate, channels);
  AE_Handle handle = nullptr;
  AE_create(&handle);
  AE_Params params{};
  params.codecType = codec;
  params.samplingRate = rate;
  params.channels = static_cast<uint8_t>(channels);
  params.bitsPerSample = 16;
  params.bitRate = bitRate;
  params.bandwidth = -1.f;
  for (int i = 0; i < 8; ++i) params.options[i] = (optionBits >> i) & 1;
  if (AE_configure(handle, &params) != AE_OK) {
    state.SkipWithError("configure failed");
    AE_destroy(&handle);
    return;
  }
  const size_t frameSamples = static_cast<size_t>(params.frameLength) * channels;
  const size_t frames = pcm.size() / frameSamples;
  uint8_t out[AE_MAX_ACCESS_UNIT_BYTES];
  AU_AccessUnit unit{};
  unit.data = out;
  size_t frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AE_encode(handle, pcm.data() + frame * frameSamples, &unit));
    frame = (frame + 1) % frames;
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  AE_destroy(&handle);
}

void AacLc(benchmark::State& state) { Coder(state, AE_CODEC_AAC, kRate, 2, 128000, 0x03); }
void AacPlusPlain(benchmark::State& state) { Coder(state, AE_CODEC_AAC, kRate, 2, 128000, 0x41); }
void AmrNb(benchmark::State& state) { Coder(state, AE_CODEC_AMR_NB, 8000, 1, 12200, 0); }
void AmrWb(benchmark::State& state) { Coder(state, AE_CODEC_AMR_WB, 16000, 1, 23850, 0); }
void Mp3Cbr(benchmark::State& state) { Coder(state, AE_CODEC_MP3, kRate, 2, 128000, 0x01); }
void Mp3Vbr(benchmark::State& state) { Coder(state, AE_CODEC_MP3, kRate, 2, 128000, 0); }

// The 48 kHz stereo signal as a WAV file for ffmpeg, written on first use and removed at exit.
struct SignalFile {
  SignalFile() {
    const std::vector<float> pcm = TestSignal(kRate, 2);
    const std::vector<int16_t> samples(pcm.begin(), pcm.end());
    media::WavWriter writer;
    std::string error;
    if (!writer.Open(path, kRate, 2, error) ||
        !writer.Write(samples.data(), static_cast<uint32_t>(samples.size() / 2), error) ||
        !writer.Close(error)) {
      std::fprintf(stderr, "audio_encoder_bench: %s\n", error.c_str());
    }
  }
  ~SignalFile() { std::remove(path.c_str()); }

  const std::string path = "/tmp/audio_encoder_bench_" + std::to_string(getpid()) + ".wav";
};

const std::string& WavFile() {
  static const SignalFile file;
  return file.path;
}

// Processor seconds used by the finished child processes so far.
double ChildSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Ffmpeg(benchmark::State& state, const std::string& codec, const std::string& extension,
            int frameLength) {
  const std::string wav = WavFile();
  const std::string out = wav + extension;
  const std::string command =
      "ffmpeg -nostdin -v error -y -threads 1 -i " + wav + " -c:a " + codec + " -b:a 128k " + out;
  for (auto _ : state) {
    const double start = ChildSeconds();
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    state.SetIterationTime(ChildSeconds() - start);
  }
  const double frames = static_cast<double>(kRate) * kSeconds / frameLength;
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
  std::remove(out.c_str());
}

void FfmpegAac(benchmark::State& state) { Ffmpeg(state, "aac", ".m4a", 1024); }
void FfmpegLame(benchmark::State& state) { Ffmpeg(state, "libmp3lame", ".mp3", 1152); }
// What the program costs around its encoder: the same run writing the samples as they are.
void FfmpegNoEncoder(benchmark::State& state) { Ffmpeg(state, "pcm_s16le", ".wav", 1024); }

BENCHMARK(AacLc);
BENCHMARK(AacPlusPlain);
BENCHMARK(AmrNb);
BENCHMARK(AmrWb);
BENCHMARK(Mp3Cbr);
BENCHMARK(Mp3Vbr);
BENCHMARK(FfmpegAac)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegLame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegNoEncoder)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
