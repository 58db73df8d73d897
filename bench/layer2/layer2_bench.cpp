// Layer II encoding speed at 48 kHz stereo, 224 kbit/s: our encoder in process, and
// twolame and ffmpeg's mp2 encoder (one thread) as whole programs on the same signal.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_codecs/layer2/mpeg_audio_encoder.h"

namespace {

// Compares the speed of an in-process Layer II encoder with two command-line encoders on one
// generated stereo signal. Signal builds the samples once; OurEncoder reads them from memory, and
// WavFile writes them to a temporary file for Program, which times whole commands. All three
// report frames per second, and main deletes the WAV file after the benchmarks have run.
constexpr int kRate = 48000;
constexpr int kSeconds = 30;
// 48000 * 30 / 1152 is exactly 1250, so the frames cover the signal with no samples left over.
constexpr int kFrames = kRate * kSeconds / 1152;

// Two tones and a little noise on each channel.
std::vector<int16_t> TestSignal() {
  std::vector<int16_t> pcm(static_cast<size_t>(kRate) * kSeconds * 2);
  uint32_t seed = 1;
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    // Unsigned arithmetic wraps, and the fixed seed makes the noise the same in every run.
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<int32_t>(seed) / 2147483648.0 * 0.05;
    const double t = static_cast<double>(i) / kRate;
    // The parts add up to at most 0.4 + 0.3 + 0.05 = 0.75 of full scale, about 24575, so the
    // conversion to 16 bits cannot overflow.
    pcm[2 * i] = static_cast<int16_t>(
        32767 * (0.4 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 3000 * t) + noise));
    pcm[2 * i + 1] = static_cast<int16_t>(
        32767 * (0.4 * std::sin(2 * M_PI * 700 * t) + 0.3 * std::sin(2 * M_PI * 5000 * t) - noise));
  }
  return pcm;
}

const std::vector<int16_t>& Signal() {
  // Built on the first call and shared from then on.
  static const std::vector<int16_t> pcm = TestSignal();
  return pcm;
}

void OurEncoder(benchmark::State& state) {
  audio::MpegAudioEncoder* e = audio::MpegAudioEncoder::Create();
  e->SetLayer(2);
  e->SetChannels(0, 0);
  e->SetSampleRates(kRate, kRate);
  e->SetBitrate(224);
  e->Init();
  const std::vector<int16_t>& pcm = Signal();
  uint8_t out[audio::kMpegAudioMaxFrameBytes];
  int frame = 0;
  for (auto _ : state) {
    // A frame is 1152 samples for each of two channels, so 2304 values. Frame 1249 starts at
    // 2877696 and ends at 2880000, the end of the signal, after which the index returns to 0.
    benchmark::DoNotOptimize(e->EncodeFrame(pcm.data() + static_cast<size_t>(frame) * 2304, out));
    frame = (frame + 1) % kFrames;
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  e->ReleaseFilterBank();
  audio::MpegAudioEncoder::Destroy(e);
}

// The signal as a WAV file for the outside encoders, written once.
const std::string& WavFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/layer2_bench_" + std::to_string(getpid()) + ".wav";
    const std::vector<int16_t>& pcm = Signal();
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    FILE* f = std::fopen(p.c_str(), "wb");
    // Writes the bytes in the machine's own order, which suits WAV only on a little-endian host.
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f), u32(36 + bytes), std::fwrite("WAVEfmt ", 1, 8, f);
    // The format chunk: 16 bytes long, PCM, two channels, 48000 Hz, 192000 bytes per second, 4
    // bytes per sample pair, 16 bits.
    u32(16), u16(1), u16(2), u32(kRate), u32(kRate * 4), u16(4), u16(16);
    std::fwrite("data", 1, 4, f), u32(bytes);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void Program(benchmark::State& state, const std::string& command) {
  // Fetched before the loop, so writing the file is not timed.
  const std::string wav = WavFile();
  const std::string out = wav + ".mp2";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system((command + " " + wav + " " + out).c_str()) != 0)
      state.SkipWithError("encoder failed");
    // The encoder runs in a child process, whose work this process's own CPU time would miss, so
    // wall time is handed over.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
  std::remove(out.c_str());
}

void Twolame(benchmark::State& state) { Program(state, "twolame --quiet -b 224 -m s"); }

void FfmpegMp2(benchmark::State& state) {
  // Program appends the input and output paths; sh -c receives them as $0 and $1, which lets the
  // input stand before the codec options.
  Program(state,
          "sh -c 'ffmpeg -nostdin -v error -y -threads 1 -i \"$0\" -c:a mp2 -b:a 224k \"$1\"'");
}

BENCHMARK(OurEncoder);
BENCHMARK(Twolame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegMp2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // WavFile writes the file if no benchmark has asked for it yet, so there is always a path to
  // remove.
  std::remove(WavFile().c_str());
  return 0;
}
