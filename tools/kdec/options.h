// kdec's command line.
#pragma once

#include <string>

namespace kdec {

enum class OutputFormat { Y4m, I420, Rgb32, Null };

struct Options {
  int level = -1;      // -1: as the processor allows
  long chunk = 65536;  // bytes fed to the decoder at a time
  OutputFormat format = OutputFormat::Y4m;
  std::string input, output;
  bool help = false;  // --help: the usage, nothing decoded
};

inline constexpr char kUsage[] =
    "usage: kdec [--level 0|1|2] [--chunk N] [--format y4m|i420|rgb32|null] IN.m2v OUT\n"
    "       kdec --help";

// What --help adds to the usage line.
inline constexpr char kHelp[] =
    "Decodes an MPEG-1 or MPEG-2 video elementary stream and writes its pictures in display\n"
    "order to OUT, at the sequence's frame rate: a picture shown for repeated fields (film\n"
    "with pulldown) is written again for each frame it starts. A Y4M file carries the pixel\n"
    "aspect and the scan of the first picture.\n"
    "  --level 0|1|2   processor level of the kernels and their rounding (default: the\n"
    "                  processor's; 0 rounds as the standards do)\n"
    "  --chunk N       bytes handed to the decoder at a time (default 65536)\n"
    "  --format F      y4m (default), i420 (raw planes), rgb32 (BGRX, top row first) or null\n"
    "  --help          this text\n"
    "Exit status: 0 every picture written; 1 output failed or pictures lost to damage (the\n"
    "decoder goes on after a unit it refuses); 2 bad usage or no pictures in the input.\n"
    "Example (the video pin splitter_dump wrote from a program stream):\n"
    "  kdec dvd-pins/1-video.bin dvd.y4m\n";

// False with a reason on anything that is not the usage.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace kdec
