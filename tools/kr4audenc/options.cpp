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

bool ParseOptions(int argc, char** argv, Options& o) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (std::strcmp(a, "--format") == 0 && hasValue) ok = ParseFormat(argv[++i], o.format);
    else if (std::strcmp(a, "--bitrate") == 0 && hasValue) ok = ParseNumber(argv[++i], o.bitRate);
    else if (std::strcmp(a, "--rate") == 0 && hasValue) ok = ParseNumber(argv[++i], o.rate);
    else if (std::strcmp(a, "--mode") == 0 && hasValue) ok = ParseMode(argv[++i], o.mode);
    else if (std::strcmp(a, "--crc") == 0) o.crc = true;
    else if (a[0] == '-' && a[1] != '\0') ok = false;
    else if (files == 0) o.input = a, ++files;
    else if (files == 1) o.output = a, ++files;
    else ok = false;
    if (!ok) return false;
  }
  return o.format != Format::kNone && files == 2;
}

}  // namespace kr4audenc
