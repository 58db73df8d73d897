// mux_bench speed system|program|vcd|svcd|dvd VIDEO AUDIO [MUXRATE [REPEAT]]
//   multiplexes in memory and prints megabytes of elementary stream per second
//   and the peak of heap bytes the multiplex held (the streams themselves,
//   loaded before, not counted; the feeder's read-ahead is).
// mux_bench packs FILE
//   prints the pack count and the most common distance between packs.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "audio_codecs/tests/mux_test_helpers.h"
#include "tools/kr4mux/es_probe.h"
#include "tools/kr4mux/feeder.h"

// Live heap bytes, tracked through the global allocation functions.
std::atomic<int64_t> g_live{0};
// The highest g_live seen since Speed last reset it.
std::atomic<int64_t> g_peak{0};

// Counts the usable size of the block, which may exceed the request. Untrack asks for the same
// figure, so each block adds and subtracts equal amounts. A null pointer passes through uncounted.
void* Track(void* p) {
  if (p == nullptr) return p;
  const int64_t live = g_live += static_cast<int64_t>(malloc_usable_size(p));
  // Raises the peak without a lock. A failed exchange reloads peak with the current value, so the
  // loop ends once this value is stored or another thread has stored one at least as high.
  for (int64_t peak = g_peak; live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  return p;
}

void Untrack(void* p) {
  // The size has to be read before free, after which the block may no longer be examined.
  if (p != nullptr) g_live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

// A request for 0 bytes must still yield a valid pointer, hence the 1. The nothrow forms below do
// the same but return null instead of throwing.
void* operator new(size_t size) {
  void* p = Track(std::malloc(size == 0 ? 1 : size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Track(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Track(std::malloc(size == 0 ? 1 : size));
}
// Every form of delete goes through Untrack, because blocks from any of the new forms above were
// counted. The sized forms ignore their size, as the allocator's own figure is the one that was
// added.
void operator delete(void* p) noexcept { Untrack(p); }
void operator delete[](void* p) noexcept { Untrack(p); }
void operator delete(void* p, size_t) noexcept { Untrack(p); }
void operator delete[](void* p, size_t) noexcept { Untrack(p); }

namespace {

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Hands out a stream held in memory, from its start.
kr4mux::Reader FromMemory(const std::vector<uint8_t>& bytes) {
  // The bytes are captured by reference and must outlive the reader, while the position belongs to
  // the reader itself, so a copy advances on its own. At the end of the stream n is 0.
  return [&bytes, at = size_t{0}](uint8_t* data, size_t size, std::string&) mutable {
    const size_t n = std::min(size, bytes.size() - at);
    std::copy_n(bytes.begin() + at, n, data);
    at += n;
    return n;
  };
}

int Speed(const std::string& kind, const char* videoPath, const char* audioPath, uint32_t muxRate,
          int repeat) {
  const std::vector<uint8_t> video = ReadFile(videoPath);
  const std::vector<uint8_t> audio = ReadFile(audioPath);
  const auto videoInfo = kr4mux::ProbeVideo(video);
  const auto audioInfo = kr4mux::ProbeAudio(audio);
  if (!videoInfo || !audioInfo) {
    std::fprintf(stderr, "mux_bench: streams not recognised\n");
    return 2;
  }
  // Any word other than the four tested here selects a program stream.
  const int32_t code = kind == "system" ? kMuxKindSystem
                       : kind == "vcd"  ? kMuxKindVcd
                       : kind == "svcd" ? kMuxKindSvcd
                       : kind == "dvd"  ? kMuxKindDvd
                                        : kMuxKindProgram;
  uint64_t output = 0;
  // Counts the output and discards it, so neither disk speed nor a growing output buffer enters
  // the figures.
  const kr4mux::Sink sink = [&](const uint8_t*, size_t size) {
    output += size;
    return true;
  };
  // Taken after both streams are loaded. Resetting the peak to this level makes the later
  // difference cover only what multiplexing added.
  const int64_t before = g_live;
  g_peak = before;
  const auto start = std::chrono::steady_clock::now();
  // Every pass makes new readers, so each starts at the beginning of the streams.
  for (int i = 0; i < repeat; ++i) {
    const kr4mux::FeedResult result = kr4mux::Multiplex(
        code, muxRate, *videoInfo, *audioInfo, {FromMemory(video), videoInfo->bitRate},
        {FromMemory(audio), audioInfo->bitRate}, sink);
    if (!result.error.empty()) {
      std::fprintf(stderr, "mux_bench: %s\n", result.error.c_str());
      return 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Speed is measured on the input. Output has accumulated over all passes, so the out/in ratio
  // below divides it by the repeat count first.
  const double megabytes = (video.size() + audio.size()) * static_cast<double>(repeat) / 1e6;
  std::printf("%-8s %-9s in %7.1f MB  %8.1f MB/s  out/in %.4f  multiplex heap peak %lld KB\n",
              kind.c_str(),
              muxRate                                       ? "constant"
              : code == kMuxKindVcd || code == kMuxKindSvcd ? "own rate"
                                                            : "variable",
              megabytes, megabytes / seconds,
              static_cast<double>(output) / repeat / (video.size() + audio.size()),
              static_cast<long long>((g_peak - before) / 1024));
  return 0;
}

// Tallies the distances between neighbouring packs. Offsets 0, 2048, 4096 and 6000 give 2048 twice
// and 1904 once, so it prints "4 2048".
int Packs(const char* path) {
  const muxtest::ProgramStream ps = muxtest::ReadProgramStream(ReadFile(path));
  std::map<size_t, size_t> distances;
  for (size_t k = 1; k < ps.packs.size(); ++k)
    ++distances[ps.packs[k].offset - ps.packs[k - 1].offset];
  // The map is in ascending order and the test is strict, so a tie goes to the smaller distance.
  // With fewer than two packs both values stay 0.
  size_t common = 0, count = 0;
  for (const auto& [distance, n] : distances) {
    if (n > count) {
      common = distance;
      count = n;
    }
  }
  std::printf("%zu %zu\n", ps.packs.size(), common);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Five arguments are the program name, mode, kind and two paths. Without a rate, 0 is passed and
  // the rate is not reported as constant; the default is three passes.
  if (mode == "speed" && argc >= 5) {
    return Speed(argv[2], argv[3], argv[4],
                 argc > 5 ? static_cast<uint32_t>(std::atol(argv[5])) : 0,
                 argc > 6 ? std::atoi(argv[6]) : 3);
  }
  if (mode == "packs" && argc == 3) return Packs(argv[2]);
  std::fprintf(stderr,
               "usage: mux_bench speed system|program|vcd|svcd|dvd VIDEO AUDIO [MUXRATE [REPEAT]] "
               "| packs FILE\n");
  return 2;
}
