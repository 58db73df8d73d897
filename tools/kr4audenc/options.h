// Command line of kr4audenc.
#pragma once

#include <string>

namespace kr4audenc {

inline constexpr const char* kUsage =
    "usage: kr4audenc --format mp1|mp2|ac3|pcm [--bitrate BPS] [--rate HZ] [--mode "
    "stereo|joint|dual|mono] "
    "[--crc] IN.wav OUT";
inline constexpr const char* kHelp =
    "Transcodes a 16-bit PCM WAV file into MPEG audio Layer I or II, AC-3 or a 16-bit PCM WAV.\n"
    "  --format F     mp1 (Layer I), mp2 (Layer II), ac3 or pcm; required\n"
    "  --bitrate BPS  bits per second for all channels (default: mp1 384000, mp2 224000, ac3\n"
    "                 192000; mono 192000, 128000 and 96000):\n"
    "                 mp1 32000 to 448000 in steps of 32000 (below 32 kHz: 32000, 48000, 56000,\n"
    "                 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000, 192000, 224000\n"
    "                 or 256000);\n"
    "                 mp2 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000,\n"
    "                 192000, 224000, 256000, 320000 or 384000 (below 32 kHz: 8000 to 64000 in\n"
    "                 steps of 8000, 80000, 96000, 112000, 128000, 144000 or 160000);\n"
    "                 ac3 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,\n"
    "                 160000, 192000, 224000, 256000, 320000, 384000, 448000, 512000, 576000 or\n"
    "                 640000; a channel mode needs a rate high enough for it\n"
    "  --rate HZ      output sample rate (default: the input's): mp1 and mp2 16000, 22050, 24000,\n"
    "                 32000, 44100 or 48000; ac3 32000, 44100 or 48000\n"
    "  --mode M       stereo, joint (joint stereo), dual (two independent channels) or mono\n"
    "                 (default: mono for a mono WAV, else stereo)\n"
    "  --crc          protect each MPEG audio frame with a CRC";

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
