// Frames per second of the AC-3 encoder (in process, with allocations counted)
// and of ffmpeg's ac3 encoder run with one thread on the same PCM.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "audio_codecs/ac3/ac3_encoder.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 120;

// `acmod` is AC-3's code for the channel layout, 2 for left and right and 7 for three front and
// two surround channels. `channels` counts the LFE channel too, so 5.1 has 6.
struct Mode {
  int acmod, lfe, kbps, channels;
  const char* ffmpegLayout;
};
constexpr Mode kStereo = {2, 0, 192, 2, "stereo"};
constexpr Mode kSurround = {7, 1, 448, 6, "5.1"};

// Tones and noise, different in each channel, as 24-bit samples.
std::vector<int32_t> MakePcm(int channels, int frames) {
  // An AC-3 frame covers 1536 samples of each channel; they are stored interleaved.
  std::vector<int32_t> pcm(static_cast<size_t>(frames) * 1536 * channels);
  unsigned seed = 1;
  for (size_t i = 0; i < pcm.size(); ++i) {
    int ch = static_cast<int>(i % channels);
    double t = static_cast<double>(i / channels) / kRate;
    // A fixed seed and generator give the same noise on every run, so results can be compared.
    seed = seed * 1103515245u + 12345u;
    double noise = static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
    // Noise lies within half of one either way, so the peak is 0.3 + 0.1 = 0.4 of full scale and
    // cannot overflow 24 bits. Channel 0 has its tone at 300 Hz, channel 5 at 2800 Hz.
    pcm[i] = static_cast<int32_t>(8388607 *
                                  (0.3 * std::sin(2 * M_PI * (300 + 500 * ch) * t) + 0.2 * noise));
  }
  return pcm;
}

void EncodeFrames(benchmark::State& state, const Mode& mode) {
  constexpr int kFrames = 64;
  std::vector<int32_t> pcm = MakePcm(mode.channels, kFrames);
  audio::Ac3Encoder* encoder = nullptr;
  if (!audio::Ac3EncoderCreate(&encoder, kRate, mode.kbps, mode.acmod, mode.lfe, 24)) {
    state.SkipWithError("create failed");
    return;
  }
  std::vector<uint8_t> out(audio::Ac3EncoderGetMaxFrameBytes(encoder));
  long frames = 0;
  // Read after the signal, encoder and output buffer exist, so their allocations stay out of the
  // count per frame.
  long before = AllocationCount();
  for (auto _ : state) {
    int size = 0;
    // Cycles through the 64 prepared frames: in stereo, frame 65 starts at value 1 * 1536 * 2 =
    // 3072.
    const int32_t* input = &pcm[static_cast<size_t>(frames % kFrames) * 1536 * mode.channels];
    if (!audio::Ac3EncoderEncodeFrame(encoder, input, out.data(), &size))
      state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(out.data());
    ++frames;
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["allocs/frame"] =
      static_cast<double>(AllocationCount() - before) / static_cast<double>(frames);
  audio::Ac3EncoderDestroy(&encoder);
}

// Whole ffmpeg runs over kSeconds of the same kind of audio (WAV reading included).
void FfmpegFrames(benchmark::State& state, const Mode& mode) {
  const std::string wav = "/tmp/kr4_ac3_bench_" + std::to_string(mode.channels) + ".wav";
  std::string exprs;
  for (int ch = 0; ch < mode.channels; ++ch) {
    if (ch > 0) exprs += '|';
    // random() runs from 0 to 1, so this noise spans 0.1 either way, as in MakePcm. The bars
    // between the channels' expressions are kept from the shell by the quotes below.
    exprs += "0.3*sin(2*PI*" + std::to_string(300 + 500 * ch) + "*t)+0.1*(random(" +
             std::to_string(ch) + ")*2-1)";
  }
  std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=exprs=" + exprs +
                     ":s=48000:d=" + std::to_string(kSeconds) + ":c=" + mode.ffmpegLayout +
                     "' -c:a pcm_s16le " + wav;
  // Making the input file comes before the timed loop.
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg is missing");
    return;
  }
  const std::string run = "ffmpeg -nostdin -v error -threads 1 -i " + wav + " -c:a ac3 -b:a " +
                          std::to_string(mode.kbps) + "k -threads 1 -f null -";
  long frames = 0;
  for (auto _ : state) {
    if (std::system(run.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    // 120 s at 48000 Hz are exactly 3750 frames a run.
    frames += kSeconds * kRate / 1536;
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  std::remove(wav.c_str());
}

BENCHMARK_CAPTURE(EncodeFrames, stereo_192k, kStereo);
BENCHMARK_CAPTURE(EncodeFrames, surround51_448k, kSurround);
// The work happens in a child process, which this process's own CPU time leaves out, so the rate
// is based on real time. Each run is long, hence the fixed three iterations.
BENCHMARK_CAPTURE(FfmpegFrames, stereo_192k, kStereo)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(FfmpegFrames, surround51_448k, kSurround)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
