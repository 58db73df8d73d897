/*
 * Turns the command line into an Options value and builds the help text. ParseOptions walks the
 * arguments once, passes a value to the small parser for its option, and stops at the first
 * problem with the reason in the caller's string. The parsers write their result when the text
 * matches and leave it alone otherwise. Only syntax and the presence of a format and two file
 * names are judged here; whether a rate suits the format is left to the refusals in output_setup.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "output_setup.h"

namespace kr4audenc {
namespace {

// Takes a decimal number from 1 to 10000000: "48000" passes, while "", "48k", "0" and "-5" fail.
// Zero has to fail because Options uses 0 for a setting that was not given.
bool ParseNumber(const char* text, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  // The upper bound makes the cast to int fit and also rejects the clamped value strtol returns on
  // overflow, so errno need not be read.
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
  // The match is exact, so "MP2" is refused. The comma expression assigns first and then returns
  // true.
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

constexpr size_t kHelpWidth = 96;
const std::string kHelpIndent(17, ' ');

// Text broken into indented lines that fit the help's width.
std::string Wrapped(const std::string& text) {
  std::string lines = kHelpIndent;
  size_t column = kHelpIndent.size();
  for (size_t at = 0; at < text.size();) {
    // find gives npos for the last word; min turns that into the text's end, and at then passes
    // the size and ends the loop.
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    // A column beyond the indent means the line already holds a word. At column 90 a 5-letter word
    // ends at 96 and stays, a 6-letter one would end at 97 and moves down. A word too long for a
    // line is not split.
    if (column > kHelpIndent.size() && column + 1 + word.size() > kHelpWidth) {
      lines += "\n" + kHelpIndent;
      column = kHelpIndent.size();
    } else if (column > kHelpIndent.size()) {
      lines += ' ';
      ++column;
    }
    lines += word;
    column += word.size();
    at = end + 1;
  }
  return lines + "\n";
}

// A format's bit rates at and above 32 kHz, and below where they differ.
std::string FormatBitRates(const char* name, Format format) {
  // One rate stands for each side of the 32 kHz split. The AC-3 list does not depend on the rate,
  // so both strings match and the part in parentheses drops out.
  const std::string high = BitRates(format, 48000), low = BitRates(format, 24000);
  return Wrapped(std::string(name) + " " + high +
                 (low.empty() || low == high ? "" : " (below 32 kHz: " + low + ")") + ";");
}

// What an option that takes a value takes, for its refusal.
const char* Taken(const char* option) {
  if (std::strcmp(option, "--format") == 0) return "mp1, mp2, ac3 or pcm";
  if (std::strcmp(option, "--mode") == 0) return "stereo, joint, dual or mono";
  // What is left is --bitrate, since a refusal arises only for the four options that take a value.
  return std::strcmp(option, "--rate") == 0 ? "a whole number of Hz" : "a whole number of bit/s";
}

}  // namespace

std::string Help() {
  return "Transcodes a 16-bit PCM WAV file into MPEG audio Layer I or II, AC-3 or a 16-bit PCM "
         "WAV.\n"
         "  --format F     mp1 (Layer I), mp2 (Layer II), ac3 or pcm; required\n"
         "  --bitrate BPS  bits per second for all channels (default: mp1 384000, mp2 224000, "
         "ac3\n"
         "                 192000; mono 192000, 128000 and 96000):\n" +
         FormatBitRates("mp1", Format::kMp1) + FormatBitRates("mp2", Format::kMp2) +
         FormatBitRates("ac3", Format::kAc3) +
         "                 a channel mode needs a rate high enough for it\n"
         "  --rate HZ      output sample rate (default: the input's): mp1 and mp2 16000, 22050, "
         "24000,\n"
         "                 32000, 44100 or 48000; ac3 32000, 44100 or 48000\n"
         "  --mode M       stereo, joint (joint stereo), dual (two independent channels) or "
         "mono\n"
         "                 (default: mono for a mono WAV, else stereo)\n"
         "  --crc          protect each MPEG audio frame with a CRC\n"
         "Example:\n"
         "  kr4audenc --format mp2 --bitrate 224000 clip.wav clip.mp2";
}

bool ParseOptions(int argc, char** argv, Options& o, std::string& message) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool takesValue = std::strcmp(a, "--format") == 0 || std::strcmp(a, "--bitrate") == 0 ||
                            std::strcmp(a, "--rate") == 0 || std::strcmp(a, "--mode") == 0;
    // Tested before the ++i below, which could otherwise step past the last argument.
    if (takesValue && i + 1 >= argc) {
      message = std::string(a) + " needs a value";
      return false;
    }
    bool ok = true;
    // After ++i, argv[i] is the value while a still names the option; the refusal below needs
    // both. A repeated option overwrites the earlier value, and a lone "-" counts as a file name.
    if (std::strcmp(a, "--format") == 0) ok = ParseFormat(argv[++i], o.format);
    else if (std::strcmp(a, "--bitrate") == 0) ok = ParseNumber(argv[++i], o.bitRate);
    else if (std::strcmp(a, "--rate") == 0) ok = ParseNumber(argv[++i], o.rate);
    else if (std::strcmp(a, "--mode") == 0) ok = ParseMode(argv[++i], o.mode);
    else if (std::strcmp(a, "--crc") == 0) o.crc = true;
    else if (a[0] == '-' && a[1] != '\0') message = std::string("unknown option ") + a;
    else if (files == 0) o.input = a, ++files;
    else if (files == 1) o.output = a, ++files;
    else message = std::string("unexpected argument ") + a;
    if (!ok) message = std::string(a) + " takes " + Taken(a) + ", not '" + argv[i] + "'";
    // The message doubles as the failure flag, here and in the final return, so the caller must
    // pass it in empty.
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
