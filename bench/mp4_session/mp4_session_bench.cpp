// Records generated units into an MP4 file: 25 fps video and 48 kHz AAC (1024 samples a
// unit) for the given minutes (default 60: 90,000 and 168,750 samples). Prints wall time,
// close time, peak resident memory and the file size. Run it with two video unit sizes:
// the peak must follow the sample count, not the media bytes.
//   mp4_session_bench [minutes] [video bytes per unit] [folder]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "general/auth/au_mp4_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a long run cannot distort the
// result.
double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Linux reports this value in kilobytes. It is a high-water mark for the whole process and never
// falls, so it also covers the media buffers in main.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Creates a stream in the session and opens it with a decoder configuration. Only stream type 4
// gets a picture size. A failure of either step gives nullptr, which main checks for both streams
// at once.
AU_OutputStream* OpenStream(AU_MP4OutputSession& session, uint32_t esId, uint32_t streamType,
                            uint32_t objectType, uint32_t timeScale) {
  AU_StreamInfo info{};
  info.esId = esId;
  info.width = streamType == 4 ? 720 : 0;
  info.height = streamType == 4 ? 576 : 0;
  AU_OutputStream* stream = nullptr;
  if (session.createStream(&info, &stream) != 0) return nullptr;
  // Static, so the pointer placed in the configuration stays valid after this function returns.
  static uint8_t specific[2] = {0x11, 0x90};
  AU_DecoderConfig config{};
  config.timeScale = timeScale;
  config.objectTypeIndication = objectType;
  config.streamType = streamType;
  config.decoderSpecificInfo = specific;
  config.decoderSpecificInfoSize = 2;
  return stream->open(&config) == 0 ? stream : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const long minutes = argc > 1 ? std::atol(argv[1]) : 60;
  const long videoBytes = argc > 2 ? std::atol(argv[2]) : 2000;
  const std::string folder = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
  // atol returns 0 for text that is not a number, so such arguments end here as well.
  if (minutes <= 0 || videoBytes <= 0) {
    std::fprintf(stderr, "usage: mp4_session_bench [minutes] [video bytes per unit] [folder]\n");
    return 2;
  }
  // The process id keeps runs that overlap in the same folder from writing to one file.
  const std::string path = folder + "/mp4_session_bench_" + std::to_string(getpid()) + ".mp4";
  AU_MP4OutputSession session;
  session.setFileName(path.c_str());
  if (session.open() != 0) {
    std::fprintf(stderr, "mp4_session_bench: cannot create %s\n", path.c_str());
    return 1;
  }
  // The time scales set the units used below: at 90000 a frame of 25 fps video lasts 3600, and at
  // 48000 an audio unit lasts its 1024 samples.
  AU_OutputStream* video = OpenStream(session, 201, 4, 0x20, 90000);
  AU_OutputStream* audio = OpenStream(session, 101, 5, 0x40, 48000);
  if (!video || !audio) {
    std::fprintf(stderr, "mp4_session_bench: cannot open the streams\n");
    return 1;
  }
  // One buffer per stream serves all units. Video needs twice the nominal size for its largest
  // unit; audio units reach at most 200 + 149 = 349 bytes, within the 400.
  std::vector<uint8_t> videoData(size_t(videoBytes) * 2, 0x5A), audioData(400, 0xA5);
  const int64_t frames = minutes * 60 * 25, audioUnits = minutes * 60 * 48000 / 1024;
  const Clock::time_point start = Clock::now();
  int64_t a = 0;
  for (int64_t f = 0; f < frames; ++f) {
    // Every twelfth unit is a large one, marked by the flag in the next line. With 2000 bytes
    // given, it has 4000 and the eleven others 1500 each.
    const uint32_t size = uint32_t(f % 12 == 0 ? videoBytes * 2 : videoBytes * 3 / 4);
    const AU_AccessUnit v{f * 3600, f * 3600, uint16_t(f % 12 == 0), videoData.data(), size, 0};
    if (video->writeAU(&v) != 0) return 1;
    // Interleaves by time: audio is written up to the start of the current video frame. The test
    // is a * 1024 / 48000 <= f / 25 multiplied out, so it stays exact in integers. Frame 0 takes
    // audio unit 0, frame 1 takes unit 1, and frame 2 takes units 2 and 3.
    for (; a < audioUnits && a * 1024 * 25 <= f * 48000; ++a) {
      const AU_AccessUnit u{a * 1024, a * 1024, 1, audioData.data(), uint32_t(200 + a % 150), 0};
      if (audio->writeAU(&u) != 0) return 1;
    }
  }
  const double writing = Seconds(start);
  // Given in 90000ths of a second, like the video times, and set before close finishes the file.
  session.setDuration(frames * 3600);
  const Clock::time_point closing = Clock::now();
  const int closed = session.close();
  const double closeTime = Seconds(closing);
  std::error_code error;
  // Read only after close, so the size includes what close writes. The error_code overloads report
  // failure without throwing.
  const auto bytes = std::filesystem::file_size(path, error);
  std::filesystem::remove(path, error);
  std::printf(
      "%ld min: %lld video and %lld audio samples, write %.2f s, close %.3f s, peak %ld kB, file "
      "%.1f MB\n",
      minutes, (long long)frames, (long long)a, writing, closeTime, PeakKilobytes(),
      double(bytes) / 1e6);
  return closed == 0 ? 0 : 1;
}
