// kr4mab's command line: the input files, the outputs and the encoding settings.
#pragma once

#include <string>

namespace kr4mab {

struct Options {
  std::string video;
  std::string audio;
  double seconds = 0;  // 0: the whole input
  std::string mp4;
  bool hint = false;
  std::string rtpAddress;
  int rtpPort = 7000;  // kept by the engine even without --rtp
  std::string sdp;
  int ttl = 16;
  int mtu = 1400;
  std::string name = "kr4mab";
  int videoKbps = 768;
  int bFrames = 0;
  double keySeconds = 1.0;
  int audioKbps = 128;
  int audioCodec = 0;  // the engine's numbers: 0 aac, 1 he-aac, 2 aac-mpeg2, 3 celp
  bool scene = false;
  // The engine's own capture in place of the files: its input lists' indexes.
  bool capture = false;
  int videoDevice = 0;
  int audioDevice = 0;
  bool listDevices = false;
  bool help = false;  // the usage on standard output, nothing run
};

inline constexpr char kUsage[] =
    "usage: kr4mab --video IN.y4m [--audio IN.wav] [--seconds N] OUTPUTS [SETTINGS]\n"
    "       kr4mab --capture [--video-device N] [--audio-device N] [--seconds N] OUTPUTS "
    "[SETTINGS]\n"
    "       kr4mab --capture --list-devices\n"
    "OUTPUTS, one or both: --mp4 OUT.mp4 [--hint]\n"
    "                     --rtp ADDR:PORT [--sdp OUT.sdp] [--ttl N] [--mtu BYTES] [--name TEXT]\n"
    "SETTINGS: [--vbitrate KBPS] [--bframes N] [--key SECONDS] [--abitrate KBPS] [--acodec CODEC]\n"
    "          [--scene]";

// --help: the usage, what the tool does, each option with its values and default, examples.
std::string HelpText();

// "LOW to HIGH UNIT": how a refusal names the range the engine takes.
std::string Range(double low, double high, const char* unit);

// False with the reason in message. "--help" ends the parse with help set.
bool ParseOptions(int argc, char** argv, Options& options, std::string& message);

}  // namespace kr4mab
