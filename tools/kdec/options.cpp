/*
 * Walks the arguments once from left to right, filling the options as it goes and stopping at the
 * first mistake with a reason in `error`. Flags may stand before, between or after the two paths,
 * and a repeated flag keeps its last value. After a failure the options hold what was read before
 * it.
 */
#include "options.h"

#include <cstdlib>
#include <cstring>

namespace kdec {
namespace {

bool ParseFormat(const std::string& text, OutputFormat& format) {
  static const struct {
    const char* name;
    OutputFormat format;
  } kFormats[] = {{"y4m", OutputFormat::Y4m},
                  {"i420", OutputFormat::I420},
                  {"rgb32", OutputFormat::Rgb32},
                  {"null", OutputFormat::Null}};
  for (const auto& f : kFormats) {
    if (text == f.name) {
      format = f.format;
      return true;
    }
  }
  return false;
}

// The number must fill the whole text: "12" passes, "" and "12x" fail. Beyond the range of long,
// strtol returns the nearest limit, which the callers' bounds reject.
bool ParseLong(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  int position = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool takesValue = word == "--level" || word == "--chunk" || word == "--format";
    if (takesValue && i + 1 >= argc) {
      error = word + " needs a value";
      return false;
    }
    long value = 0;
    // Returns before the count of paths is checked, so --help needs none; a mistake ahead of it
    // still fails.
    if (word == "--help") {
      options.help = true;
      return true;
    }
    if (word == "--level") {
      if (!ParseLong(argv[++i], 0, 2, value)) {
        error = "--level takes 0, 1 or 2";
        return false;
      }
      options.level = static_cast<int>(value);
    } else if (word == "--chunk") {
      if (!ParseLong(argv[++i], 1, 1L << 30, value)) {
        error = "--chunk takes a byte count from 1";
        return false;
      }
      options.chunk = value;
    } else if (word == "--format") {
      if (!ParseFormat(argv[++i], options.format)) {
        error = "--format takes y4m, i420, rgb32 or null";
        return false;
      }
    } else if (word.size() > 1 && word[0] == '-') {
      // A lone "-" does not come here: it counts as a path.
      error = "unknown option " + word;
      return false;
    } else if (position == 0) {
      options.input = word, ++position;
    } else if (position == 1) {
      options.output = word, ++position;
    } else {
      error = "one input and one output";
      return false;
    }
  }
  if (position != 2) {
    error = "an input and an output are needed";
    return false;
  }
  return true;
}

}  // namespace kdec
