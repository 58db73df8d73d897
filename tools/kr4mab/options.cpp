/*
 * Turns the command line into an Options record and builds the help text, both from one table of
 * value options. ParseOptions looks each argument up there, and the entry's parse function checks
 * the text and stores it; the entry's wording of accepted values serves both the refusal and the
 * help. An array parallel to the table records which options were given, and once all arguments
 * are read CheckCombinations uses it to refuse options that lack their partner. A refusal may
 * leave Options partly written, so its contents count only after a true result.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "general/os/os_text.h"
#include "mab/mab_limits.h"
#include "mab/mab_sdk.h"

namespace kr4mab {
namespace {

// The whole text must be a number: an empty text leaves end at its start, and "12x" leaves it at
// the x. Both bounds are inclusive, and NaN fails the comparisons. The value is written even when
// the answer is false.
bool ParseNumber(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value >= low && value <= high;
}

// Goes through a double, so "1e3" is taken as 1000 and "2.5" is refused. The range test comes
// first because converting a double beyond int's range is undefined; value stays untouched on
// refusal.
bool ParseInteger(const char* text, int low, int high, int& value) {
  double number = 0;
  if (!ParseNumber(text, low, high, number) || number != static_cast<int>(number)) return false;
  value = static_cast<int>(number);
  return true;
}

// Splits at the last colon, so an address with colons of its own stays whole: "::1:5004" gives
// "::1" and 5004. An empty address is refused, which lets an empty rtpAddress mean that --rtp was
// not given. RTP by convention takes the even port and RTCP the odd one after it. The address must
// leave room for its terminator in the engine's field.
bool ParseDestination(const std::string& text, Options& options) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  options.rtpAddress = text.substr(0, colon);
  return ParseInteger(text.c_str() + colon + 1, mab_limits::kMinPort, mab_limits::kMaxPort,
                      options.rtpPort) &&
         options.rtpPort % 2 == 0 && options.rtpAddress.size() < sizeof MAB_OutputParams{}.address;
}

// The position in the list is the number handed to the engine, so "aac-mpeg2" gives 2; reordering
// the names would select other coders.
bool ParseCodec(const std::string& text, int& codec) {
  static const char* const kNames[] = {"aac", "he-aac", "aac-mpeg2", "celp"};
  for (int i = 0; i < 4; ++i)
    if (text == kNames[i]) {
      codec = i;
      return true;
    }
  return false;
}

// Whole kbit/s, rounded down. This is only the outer limit for --abitrate: CheckAudioBitrate later
// narrows it to the codec, sample rate and channels in use.
constexpr int kMinAudioKbps = mab_limits::kMinAudioBitrate / 1000;

// Texts go into the engine's output record, which keeps UTF-8 with its terminator.
constexpr size_t kFileNameField = sizeof MAB_OutputParams{}.fileName;
constexpr size_t kNameField = sizeof MAB_OutputParams{}.sessionName;
// --mp4 and --sdp are both checked against kFileNameField, so the build must stop if the two
// fields ever differ in size.
static_assert(kFileNameField == sizeof MAB_OutputParams{}.sdpFileName);

// Strictly below the field size, since CopyText would otherwise cut the text silently, perhaps
// inside a UTF-8 sequence. An empty text passes here: --mp4 and --sdp refuse it themselves, while
// --name takes it.
bool ParseText(const char* text, size_t field, std::string& to) {
  to = text;
  return to.size() < field && OS_IsValidUtf8(text);
}

std::string TextWhat(const char* what, size_t field) {
  return std::string("a UTF-8 ") + what + " of at most " + std::to_string(field - 1) + " bytes";
}

struct ValueOption {
  const char* name;
  std::string what;  // for the message when the value is refused: the engine's own range
  // True when the value is accepted and stored.
  std::function<bool(const char*, Options&)> parse;
};

// An entry's position is also its index in the given array of ParseOptions. The file name entries
// assign first and then test the first character, which refuses an empty name. --seconds starts at
// 0.001 because 0 in Options stands for no limit.
const ValueOption kValueOptions[] = {
    {"--video", "a file name", [](const char* v, Options& o) { return *(o.video = v).c_str(); }},
    {"--audio", "a file name", [](const char* v, Options& o) { return *(o.audio = v).c_str(); }},
    {"--seconds", "a duration above 0",
     [](const char* v, Options& o) { return ParseNumber(v, 0.001, 86400, o.seconds); }},
    {"--mp4", TextWhat("file name", kFileNameField),
     [](const char* v, Options& o) { return *v && ParseText(v, kFileNameField, o.mp4); }},
    {"--rtp",
     "ADDR:PORT with an even port from " + Range(mab_limits::kMinPort, mab_limits::kMaxPort, ""),
     [](const char* v, Options& o) { return ParseDestination(v, o); }},
    {"--sdp", TextWhat("file name", kFileNameField),
     [](const char* v, Options& o) { return *v && ParseText(v, kFileNameField, o.sdp); }},
    {"--ttl", Range(1, mab_limits::kMaxTtl, ""),
     [](const char* v, Options& o) { return ParseInteger(v, 1, mab_limits::kMaxTtl, o.ttl); }},
    {"--mtu", Range(mab_limits::kMinPacketSize, mab_limits::kMaxPacketSize, "bytes"),
     [](const char* v, Options& o) {
       return ParseInteger(v, mab_limits::kMinPacketSize, mab_limits::kMaxPacketSize, o.mtu);
     }},
    {"--name", TextWhat("text", kNameField),
     [](const char* v, Options& o) { return ParseText(v, kNameField, o.name); }},
    {"--vbitrate", Range(1, mab_limits::kMaxVideoKbps, "kbit/s"),
     [](const char* v, Options& o) {
       return ParseInteger(v, 1, int(mab_limits::kMaxVideoKbps), o.videoKbps);
     }},
    {"--bframes", Range(0, mab_limits::kMaxBFrames, ""),
     [](const char* v, Options& o) {
       return ParseInteger(v, 0, mab_limits::kMaxBFrames, o.bFrames);
     }},
    {"--key", Range(mab_limits::kMinKeySeconds, mab_limits::kMaxKeySeconds, "seconds"),
     [](const char* v, Options& o) {
       // Not ParseInteger, so fractions of a second are taken.
       return ParseNumber(v, mab_limits::kMinKeySeconds, mab_limits::kMaxKeySeconds, o.keySeconds);
     }},
    {"--abitrate", Range(kMinAudioKbps, mab_limits::kMaxAudioKbps, "kbit/s"),
     [](const char* v, Options& o) {
       return ParseInteger(v, kMinAudioKbps, int(mab_limits::kMaxAudioKbps), o.audioKbps);
     }},
    {"--acodec", "aac, aac-mpeg2, he-aac or celp",
     [](const char* v, Options& o) { return ParseCodec(v, o.audioCodec); }},
    {"--video-device", "an input index from 0",
     [](const char* v, Options& o) { return ParseInteger(v, 0, 1000, o.videoDevice); }},
    {"--audio-device", "an input index from 0",
     [](const char* v, Options& o) { return ParseInteger(v, 0, 1000, o.audioDevice); }},
};

// Null for switches and --help as well as for unknown names. The result points into the table,
// which ParseOptions needs to work out the index.
const ValueOption* FindValueOption(const std::string& name) {
  for (const ValueOption& option : kValueOptions)
    if (name == option.name) return &option;
  return nullptr;
}

// Options that only mean something beside another.
bool CheckCombinations(const Options& options, const bool given[], std::string& message) {
  // Asks whether the option was typed, which its value cannot tell: "--ttl 16" equals the default.
  auto seen = [&](const char* name) {
    for (size_t i = 0; i < std::size(kValueOptions); ++i)
      if (std::strcmp(kValueOptions[i].name, name) == 0) return given[i];
    return false;
  };
  // The first comparison holds when neither source is given or both are; the second adds --capture
  // with --audio. Without --capture the only way in is a missing --video, so options.capture alone
  // picks the message.
  if (options.capture != options.video.empty() || (options.capture && !options.audio.empty())) {
    message = options.capture ? "--capture takes no --video or --audio"
                              : "--video or --capture is required";
    return false;
  }
  for (const char* name : {"--video-device", "--audio-device"})
    if (seen(name) && !options.capture) {
      message = std::string(name) + " needs --capture";
      return false;
    }
  // Checked before the outputs, from which a listing is exempt: RunCapture prints the inputs and
  // returns before it configures any.
  if (options.listDevices && !options.capture) {
    message = "--list-devices needs --capture";
    return false;
  }
  if (options.hint && options.mp4.empty()) {
    message = "--hint needs --mp4";
    return false;
  }
  for (const char* name : {"--sdp", "--ttl", "--mtu", "--name"})
    if (seen(name) && options.rtpAddress.empty()) {
      message = std::string(name) + " needs --rtp";
      return false;
    }
  // Without an output the engine would code into nothing.
  if (!options.listDevices && options.mp4.empty() && options.rtpAddress.empty()) {
    message = "--mp4 or --rtp is required";
    return false;
  }
  return true;
}

// --help's lines in its order: what each option does, with its default; a value option's values
// are its table entry's, the ones the parser takes.
struct HelpEntry {
  const char* option;
  const char* value;  // its name, empty for a switch
  std::string text;
};

std::vector<HelpEntry> HelpEntries() {
  // A fresh record supplies the defaults, so the help follows a change in Options by itself.
  const Options d;
  const auto number = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return std::string(text);
  };
  return {
      {"--video", "IN.y4m",
       "the clip: 4:2:0 Y4M, width and height multiples of 16, 0.01 to 50 pictures a second"},
      {"--audio", "IN.wav", "its sound: 16-bit PCM WAV, mono or stereo (default: none)"},
      {"--capture", "", "the engine's own capture devices (720x576 at 25) in place of a clip"},
      {"--video-device", "N", "the capture's video input (default " + number(d.videoDevice) + ")"},
      {"--audio-device", "N", "the capture's audio input (default " + number(d.audioDevice) + ")"},
      {"--list-devices", "", "prints the capture's video and audio inputs with their indexes"},
      {"--seconds", "N",
       "stops after N seconds (default: the whole clip; a capture runs until "
       "SIGINT or SIGTERM)"},
      {"--mp4", "OUT.mp4", "writes an MP4 file"},
      {"--hint", "", "adds RTP hint tracks to the MP4 file"},
      {"--rtp", "ADDR:PORT", "streams over RTP at the clip's own rate, announced by SAP"},
      {"--sdp", "OUT.sdp", "writes the session's SDP file"},
      {"--ttl", "N", "the packets' time to live (default " + number(d.ttl) + ")"},
      {"--mtu", "BYTES", "the largest packet (default " + number(d.mtu) + ")"},
      {"--name", "TEXT", "the session's name (default " + d.name + ")"},
      {"--vbitrate", "KBPS", "the MPEG-4 video's bit rate (default " + number(d.videoKbps) + ")"},
      {"--bframes", "N", "B-VOPs between reference VOPs (default " + number(d.bFrames) + ")"},
      {"--key", "SECONDS", "a key VOP each SECONDS (default " + number(d.keySeconds) + ")"},
      {"--abitrate", "KBPS", "the audio's bit rate (default " + number(d.audioKbps) + ")"},
      {"--acodec", "CODEC",
       "the audio coder (default aac; this build has no he-aac or celp "
       "coder: the engine refuses them)"},
      {"--scene", "", "updates the object descriptors each second of the session"},
      {"--help", "", "prints this help"},
  };
}

}  // namespace

std::string HelpText() {
  std::string text = std::string(kUsage) +
                     "\nEncodes a Y4M clip with its WAV, or the engine's own capture, into MPEG-4 "
                     "video and AAC\nin an MP4 file and/or an RTP session. Progress goes to "
                     "standard error, the summary to\nstandard output.\n";
  for (const HelpEntry& entry : HelpEntries()) {
    std::string line = std::string("  ") + entry.option + (*entry.value ? " " : "") + entry.value;
    // Descriptions start at column 24: "  --ttl N" has 9 characters and gets 15 spaces. A longer
    // left part would still get one space.
    line.resize(std::max<size_t>(line.size() + 1, 24), ' ');
    line += entry.text;
    if (const ValueOption* option = FindValueOption(entry.option))
      line += "; takes " + option->what;
    text += line + "\n";
  }
  return text +
         "Examples:\n"
         "  kr4mab --video clip.y4m --audio clip.wav --mp4 clip.mp4\n"
         "  kr4mab --video clip.y4m --audio clip.wav --rtp 127.0.0.1:5004 --sdp clip.sdp\n"
         "  kr4mab --capture --seconds 10 --mp4 devices.mp4 --rtp 127.0.0.1:5006 --sdp "
         "devices.sdp\n"
         "  kr4mab --capture --list-devices\n";
}

// %g keeps six significant digits, enough for a port such as 65535, while 1234567 would print as
// 1.23457e+06. An empty unit drops its space too.
std::string Range(double low, double high, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%g to %g%s%s", low, high, *unit ? " " : "", unit);
  return text;
}

// Arguments are handled left to right, so a repeated option keeps its last value and an error
// before --help is still reported. --help returns without the combination checks.
bool ParseOptions(int argc, char** argv, Options& options, std::string& message) {
  bool given[std::size(kValueOptions)] = {};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      options.help = true;
      return true;
    }
    if (arg == "--hint" || arg == "--scene" || arg == "--capture" || arg == "--list-devices") {
      (arg == "--hint"      ? options.hint
       : arg == "--scene"   ? options.scene
       : arg == "--capture" ? options.capture
                            : options.listDevices) = true;
      continue;
    }
    const ValueOption* option = FindValueOption(arg);
    if (!option) {
      message = "unknown option " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      message = arg + " needs a value";
      return false;
    }
    // Steps onto the value, so argv[i] in the message is the refused text. Whatever follows is
    // taken as the value, even another option's name.
    if (!option->parse(argv[++i], options)) {
      message = arg + " takes " + option->what + ", not '" + argv[i] + "'";
      return false;
    }
    // The distance from the table's start is the entry's index, the one that seen looks up.
    given[option - kValueOptions] = true;
  }
  return CheckCombinations(options, given, message);
}

}  // namespace kr4mab
