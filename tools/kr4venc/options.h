#pragma once

#include <string>

namespace kr4venc {

enum class RawFormat { None, Yuv420p, Yuv422p, Board422 };

struct Options {
  std::string input;
  std::string output;
  RawFormat raw = RawFormat::None;
  int rawWidth = 0, rawHeight = 0;
  double rawFps = 0.0;
  int mpeg = 2;
  int control = 0;  // 0 cbr, 1 vbr, 2 cq, 3 fixed quantisers
  long long bitRate = 6000000;
  long long maxRate = 0;  // 0: the bit rate
  int quant = 4;
  int n = 12;
  int m = 3;
  bool closedGop = false;
  std::string form = "none";
  int aspect = 2;
  int sizeCode = 8;
  int preFilter = 0;
  int effort = 8;
  int level = 0;  // 0: as the processor allows
  std::string isa;
  bool help = false;
};

inline constexpr char kUsage[] = "usage: kr4venc [options] INPUT OUTPUT";

// Parses the command line; on error fills message and returns false.
bool ParseOptions(int argc, char** argv, Options& options, std::string& message);
// What --help prints: the usage line, how the input is read, every option.
std::string HelpText();

}  // namespace kr4venc
