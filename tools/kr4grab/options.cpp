/*
 * Turns the command line into Options in one pass over the arguments. Values go through small
 * parsers that check their range, and the first problem ends the pass with one line in message.
 * Arguments that are not options fill the input and then the pattern.
 */
#include "options.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace kr4grab {
namespace {

// A whole number in [low, high]; false for anything else.
bool ParseNumber(std::string_view text, int low, int high, int& value) {
  // Nine digits at most keep the sum within an int: 999999999 still fits. Signs and spaces are
  // refused by the digit test, while leading zeros pass.
  if (text.empty() || text.size() > 9) return false;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = 10 * number + (c - '0');
  }
  if (number < low || number > high) return false;
  value = number;
  return true;
}

bool ParseSize(std::string_view text, Options& options) {
  // Splits at the first x, so in 720x540x2 the height text is "540x2", which ParseNumber refuses.
  // The width may already be stored when the height fails, so the options count only when the
  // result is true.
  const std::size_t x = text.find('x');
  return x != std::string_view::npos && ParseNumber(text.substr(0, x), 4, 2000, options.width) &&
         ParseNumber(text.substr(x + 1), 4, 1500, options.height);
}

bool ParseField(std::string_view text, int& field) {
  // The position in this list is the number passed on as "Image Field", so the order must stay.
  const char* names[] = {"top", "bottom", "both"};
  for (int i = 0; i < 3; ++i) {
    if (text == names[i]) {
      field = i;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* Usage() {
  // The ranges given here are repeated in ParseOptions and its messages, and the defaults in
  // Options; change them together.
  return "usage: kr4grab [--every N] [--field top|bottom|both] [--size WxH] [--grey] IN.y4m "
         "OUT_PATTERN\n"
         "Grabs still images from the pictures of a 4:2:2 Y4M file (width in steps of 16, at most\n"
         "720x600) through the image encoder, one 24-bit BMP file per grabbed picture.\n"
         "  --every N       grab one picture in N, from the first (1 to 5000; default 1: each)\n"
         "  --field F       the field an image is made of: top, bottom or both (default top)\n"
         "  --size WxH      the images' size, width 4 to 2000, height 4 to 1500 (default 720x540)\n"
         "  --grey          grey images\n"
         "  OUT_PATTERN     the files' names: %0 or ?0 is the image counter 000, 001, ..., which\n"
         "                  more than one image needs; %d the date; %t the time\n"
         "Example (every 25th picture, each its own BMP file):\n"
         "  kr4grab --every 25 clip422.y4m grab%0.bmp";
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& message) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      // Help skips the remaining arguments and the file name check, but an error earlier on the
      // line is reported first.
      return true;
    } else if (arg == "--grey") {
      options.grey = true;
    } else if (arg == "--every" || arg == "--field" || arg == "--size") {
      if (!value) {
        message = std::string(arg) + " needs a value";
        return false;
      }
      // Steps over the value so that it is not read again as an option or file name.
      ++i;
      const bool ok = arg == "--every"   ? ParseNumber(value, 1, 5000, options.every)
                      : arg == "--field" ? ParseField(value, options.field)
                                         : ParseSize(value, options);
      if (!ok) {
        message = "bad " + std::string(arg) + " '" + value +
                  (arg == "--every"   ? "' (a whole number from 1 to 5000)"
                   : arg == "--field" ? "' (top, bottom or both)"
                                      : "' (WxH, width 4..2000, height 4..1500)");
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" does not come here; it is taken as a file name below.
      message = "unknown option " + std::string(arg) + " (see --help)";
      return false;
    } else if (positional == 0) {
      options.input = arg, ++positional;
    } else if (positional == 1) {
      options.pattern = arg, ++positional;
    } else {
      message = "unexpected argument " + std::string(arg) + " (see --help)";
      return false;
    }
  }
  if (positional != 2) message = "needs IN.y4m and OUT_PATTERN (see --help)";
  return positional == 2;
}

}  // namespace kr4grab
