// kr4client: captures frames and audio channel 0 from a KR4 board.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media_files/standard_streams.h"
#include "tools/kr4client/capture.h"

namespace {

const char kUsage[] = "usage: kr4client [--frames N] [--board N] OUT.y4m OUT.wav";
// Crystal clocks agree far better than this; 0.1 % is 0.6 s out of step per 10 minutes.
constexpr double kAudioTolerancePercent = 0.1;
// Frames come every 40 ms; a wait this long is worth a word even when no frame was lost.
constexpr double kLongWaitSeconds = 0.5;

// Base 10 only, with strtol's own leniency: leading blanks and a plus sign pass. *out is written
// even when the result is false, so callers use it only after true.
bool parseCount(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  *out = std::strtol(text, &end, 10);
  // An empty string leaves end on its terminator, so *text is what rejects it; *end rejects
  // trailing characters, as in "12x". A number too big for long comes back as LONG_MAX or
  // LONG_MIN, which the callers' ranges exclude.
  return *text && !*end && *out >= low && *out <= high;
}

// False with the reason in message.
bool parseArguments(int argc, char** argv, kr4client::CaptureSettings* s, std::string* message) {
  // Collected first and assigned only after the loop, so options may stand before, between or
  // after the two paths.
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const bool frames = !std::strcmp(argv[i], "--frames"), board = !std::strcmp(argv[i], "--board");
    long value = 0;
    // Must come before the parse below, which reads argv[i + 1].
    if ((frames || board) && i + 1 >= argc) {
      *message = std::string(argv[i]) + " needs a value";
      return false;
    }
    if (frames || board) {
      // The value is taken whatever it looks like, so "--board -1" fails on its range and not as
      // an unknown option. Both ranges fit the casts below without loss.
      if (!parseCount(argv[i + 1], frames ? 1 : 0, frames ? 1000000 : 63, &value)) {
        *message = std::string(argv[i]) + " takes " + (frames ? "1 to 1000000" : "0 to 63") +
                   ", not '" + argv[i + 1] + "'";
        return false;
      }
      if (frames) s->frames = int(value);
      else s->board = uint32_t(value);
      // Steps over the value, which would otherwise be read as a file name.
      ++i;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      *message = std::string("unknown option ") + argv[i] + " (see --help)";
      return false;
    } else {
      // A lone "-" also lands here, as the option test needs a second character.
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) {
    *message = "needs OUT.y4m and OUT.wav (see --help)";
    return false;
  }
  s->videoPath = files[0];
  s->audioPath = files[1];
  return true;
}

// What a capture that completed may still have got wrong.
void warn(const kr4client::CaptureReport& report, double audioOffPercent, double seconds) {
  // A rate of 0 means no audio came; the test keeps it out of the division below. At 50400 Hz over
  // 1 s, 1 - 48000 / 50400 gives 0.05 s.
  if (report.audioRate > 0 && std::fabs(audioOffPercent) > kAudioTolerancePercent) {
    // The WAV plays its samples at the nominal rate, so it ends this far from the picture.
    const double outOfStep = std::fabs(seconds * (1 - kr4client::kAudioRate / report.audioRate));
    std::fprintf(stderr,
                 "kr4client: warning: the audio clock is %+.1f %% off the video clock: %.2f s out "
                 "of step after %.1f s\n",
                 audioOffPercent, outOfStep, seconds);
  }
  if (report.longestWaitSeconds > kLongWaitSeconds) {
    std::fprintf(stderr, "kr4client: warning: no frame came for %.1f s after frame %d\n",
                 report.longestWaitSeconds, report.longestWaitAfterFrame);
  }
}

}  // namespace

int main(int argc, char** argv) {
  media::OwnStandardStreams("kr4client");
  // Only as the sole argument; beside others, parseArguments refuses --help as an unknown option.
  if (argc == 2 && !std::strcmp(argv[1], "--help")) {
    std::printf(
        "%s\nCaptures N frames (default 250) as 4:2:2 Y4M and audio channel 0 as 16-bit stereo "
        "WAV.\n"
        "  --frames N  frames to capture, 1 to 1000000 (default 250)\n"
        "  --board N   the board to capture from, 0 to 63: its place among the boards "
        "(default 0)\n"
        "The boards are the simulated ones KR4_BOARDS describes (default: one).\n"
        "Example:\n"
        "  kr4client --frames 50 clip.y4m clip.wav\n",
        kUsage);
    return 0;
  }
  kr4client::CaptureSettings settings;
  std::string error;
  if (!parseArguments(argc, argv, &settings, &error)) {
    std::fprintf(stderr, "kr4client: %s\n", error.c_str());
    // Status 2 marks a bad command line, 1 a capture that failed or lost something.
    return 2;
  }
  kr4client::CaptureReport report;
  if (!kr4client::capture(settings, &report, &error)) {
    std::fprintf(stderr, "kr4client: %s\n", error.c_str());
    return 1;
  }
  std::printf(
      "kr4client: board type %u: %d frames %ux%u (%u bytes each), %u dropped, %u gaps, %u "
      "bad lengths; "
      "%u audio frames",
      report.boardType, report.frames, report.width, report.height, report.frameBytes,
      report.dropped, report.gaps, report.badLengths, report.audioFrames);
  if (report.audioLost) {
    std::printf(" (%u of them silence: sound lost before it was taken)", report.audioLost);
  }
  // 50400 Hz gives +5 %. Without audio this is -100, so each use first checks audioRate.
  const double audioOffPercent = (report.audioRate / kr4client::kAudioRate - 1) * 100;
  if (report.audioRate > 0) {
    std::printf(", audio %.0f Hz against the video clock (%+.1f %%)", report.audioRate,
                audioOffPercent);
  }
  std::printf("\n");
  std::fflush(stdout);  // before the warnings, which follow it
  warn(report, audioOffPercent, double(report.frames) / kr4client::kFrameRate);
  // A completed capture still exits 1 if anything was lost or malformed; clock drift and long
  // waits only warn.
  return report.dropped || report.gaps || report.badLengths || report.audioLost ? 1 : 0;
}
