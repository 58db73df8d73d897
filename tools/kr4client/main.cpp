// kr4client: captures frames and audio channel 0 from a KR4 board.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/kr4client/capture.h"

namespace {

const char kUsage[] = "usage: kr4client [--frames N] [--board N] OUT.y4m OUT.wav";

bool parseCount(const char *text, long low, long high, long *out) {
  char *end = nullptr;
  *out = std::strtol(text, &end, 10);
  return *text && !*end && *out >= low && *out <= high;
}

// false on bad arguments.
bool parseArguments(int argc, char **argv, kr4client::CaptureSettings *s) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    long value = 0;
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) {
      if (!parseCount(argv[++i], 1, 1000000, &value)) return false;
      s->frames = int(value);
    } else if (!std::strcmp(argv[i], "--board") && i + 1 < argc) {
      if (!parseCount(argv[++i], 0, 63, &value)) return false;
      s->board = uint32_t(value);
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return false;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return false;
  s->videoPath = files[0];
  s->audioPath = files[1];
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && !std::strcmp(argv[1], "--help")) {
    std::printf("%s\nCaptures N frames (default 250) as 4:2:2 Y4M and audio channel 0 as 16-bit stereo WAV.\n",
                kUsage);
    return 0;
  }
  kr4client::CaptureSettings settings;
  if (!parseArguments(argc, argv, &settings)) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }
  kr4client::CaptureReport report;
  std::string error;
  if (!kr4client::capture(settings, &report, &error)) {
    std::fprintf(stderr, "kr4client: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr,
               "kr4client: board type %u: %d frames %ux%u (%u bytes each), %u dropped, %u gaps, %u bad lengths; "
               "%u audio frames\n",
               report.boardType, report.frames, report.width, report.height, report.frameBytes, report.dropped, report.gaps,
               report.badLengths, report.audioFrames);
  return report.dropped || report.gaps || report.badLengths ? 1 : 0;
}
