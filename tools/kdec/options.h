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
};

inline constexpr char kUsage[] =
    "usage: kdec [--level 0|1|2] [--chunk N] [--format y4m|i420|rgb32|null] IN.m2v OUT";

// False with a reason on anything that is not the usage.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace kdec
