#include "options.h"

#include <cstdlib>
#include <cstring>

namespace kr4audenc {
namespace {

bool ParseNumber(const char* text, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed <= 0 || parsed > 10000000) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseFormat(const char* text, Format& format) {
  const struct {
    const char* name;
    Format value;
  } kNames[] = {
      {"mp1", Format::kMp1}, {"mp2", Format::kMp2}, {"ac3", Format::kAc3}, {"pcm", Format::kPcm}};
  for (const auto& n : kNames)
    if (std::strcmp(text, n.name) == 0) return format = n.value, true;
  return false;
}

bool ParseMode(const char* text, Mode& mode) {
  const struct {
    const char* name;
    Mode value;
  } kNames[] = {{"stereo", Mode::kStereo},
                {"joint", Mode::kJoint},
                {"dual", Mode::kDual},
                {"mono", Mode::kMono}};
  for (const auto& n : kNames)
    if (std::strcmp(text, n.name) == 0) return mode = n.value, true;
  return false;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& o, std::string& message) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool takesValue = std::strcmp(a, "--format") == 0 || std::strcmp(a, "--bitrate") == 0 ||
                            std::strcmp(a, "--rate") == 0 || std::strcmp(a, "--mode") == 0;
    if (takesValue && i + 1 >= argc) {
      message = std::string(a) + " needs a value";
      return false;
    }
    bool ok = true;
    if (std::strcmp(a, "--format") == 0) ok = ParseFormat(argv[++i], o.format);
    else if (std::strcmp(a, "--bitrate") == 0) ok = ParseNumber(argv[++i], o.bitRate);
    else if (std::strcmp(a, "--rate") == 0) ok = ParseNumber(argv[++i], o.rate);
    else if (std::strcmp(a, "--mode") == 0) ok = ParseMode(argv[++i], o.mode);
    else if (std::strcmp(a, "--crc") == 0) o.crc = true;
    else if (a[0] == '-' && a[1] != '\0') message = std::string("unknown option ") + a;
    else if (files == 0) o.input = a, ++files;
    else if (files == 1) o.output = a, ++files;
    else message = std::string("unexpected argument ") + a;
    if (!ok) message = std::string(a) + " cannot take '" + argv[i] + "'";
    if (!message.empty()) {
      message += " (see --help)";
      return false;
    }
  }
  if (o.format == Format::kNone) message = "--format is required (see --help)";
  else if (files != 2) message = "needs IN.wav and OUT (see --help)";
  return message.empty();
}

}  // namespace kr4audenc
