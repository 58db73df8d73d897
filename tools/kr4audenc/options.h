// Command line of kr4audenc.
#pragma once

#include <string>

namespace kr4audenc {

inline constexpr const char* kUsage =
    "usage: kr4audenc --format mp1|mp2|ac3|pcm [--bitrate BPS] [--rate HZ] [--mode "
    "stereo|joint|dual|mono] "
    "[--crc] IN.wav OUT";
// What the tool does and what each option takes, the bit rates from the encoders' own tables.
std::string Help();

enum class Format { kNone, kMp1, kMp2, kAc3, kPcm };
enum class Mode { kDefault, kStereo, kJoint, kDual, kMono };

struct Options {
  Format format = Format::kNone;
  int bitRate = 0;  // 0: the format's usual rate
  int rate = 0;     // 0: the input's rate
  Mode mode = Mode::kDefault;
  bool crc = false;
  std::string input;
  std::string output;
};

// False with the reason in message on anything but the usage above.
bool ParseOptions(int argc, char** argv, Options& options, std::string& message);

}  // namespace kr4audenc
