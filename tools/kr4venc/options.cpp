/*
 * Turns the command line into an Options and writes the help text. The kOptions table serves three
 * ends: it tells which words take a value, supplies the wording of error messages, and fills the
 * help. ParseOptions walks the arguments, handles flags and file names itself, and passes each
 * option with its value to Apply, which checks and stores it. Checks that involve several options
 * come after the walk, so options may stand in any order.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kr4venc {
namespace {

// The whole text has to be a number: empty text and "12k" both fail. A number too large for long
// long comes back from strtoll as its limit, which lies outside the ranges used here. `value` is
// written even on failure.
bool ParseInt(const char* text, long long low, long long high, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

// Reads "352x288" in two steps, the second starting just after the x. Width and height are stored
// only once both pass. Odd sizes get through here and are refused by FrameSource::Open.
bool ParseSize(const char* text, int& width, int& height) {
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || w < 16 || h < 16 || w > 4096 || h > 4096) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool ParseRaw(const std::string& text, RawFormat& format) {
  if (text == "yuv420p") format = RawFormat::Yuv420p;
  else if (text == "yuv422p") format = RawFormat::Yuv422p;
  else if (text == "board422") format = RawFormat::Board422;
  else return false;
  return true;
}

// The position in the list is the number that OpenEncoder tests, so the order of the names
// matters.
bool ParseControl(const std::string& text, int& control) {
  static const char* const kNames[] = {"cbr", "vbr", "cq", "fixed"};
  for (int i = 0; i < 4; ++i)
    if (text == kNames[i]) {
      control = i;
      return true;
    }
  return false;
}

// One row of the help, also used to recognise an option and to explain a bad value.
struct OptionHelp {
  const char* name;
  const char* value;  // empty: a flag
  const char* text;
  const char* range = "";     // what the value may be, where `value` does not say it
  const char* defaults = "";  // its default, where `text` does not give it
};

// A new option that takes a value needs a branch in Apply as well, or each value for it is
// refused. The limits are only text here; the ones enforced for whole numbers stand in Apply's own
// table, so the two have to be changed together.
const OptionHelp kOptions[] = {
    {"--raw", "yuv420p|yuv422p|board422", "raw input in this layout; needs --size and --fps"},
    {"--size", "WxH", "raw picture size", "16 to 4096 each way"},
    {"--fps", "F", "raw picture rate", "above 0 and up to 60"},
    {"--mpeg", "1|2", "MPEG-1 or MPEG-2 (default 2)"},
    {"--control", "cbr|vbr|cq|fixed", "rate control (default cbr)"},
    {"--bitrate", "BITS", "bit rate in bit/s", "400 to 400000000, in steps of 400", "6000000"},
    {"--maxrate", "BITS", "peak bit rate for vbr and cq", "400 to 400000000", "as --bitrate"},
    {"--quant", "1-31", "quantiser of --control fixed (default 4)"},
    {"--n", "1-60", "pictures in a group (default 12)"},
    {"--m", "0-7", "distance between reference pictures (default 3)"},
    {"--closed-gop", "", "closed groups of pictures"},
    {"--form", "none|vcd|svcd|dvd", "constraints of a disc form (default none)"},
    {"--aspect", "1-4", "aspect ratio: 1 square pixels, 2 4:3, 3 16:9, 4 2.21:1 (default 2)"},
    {"--sizecode", "4|6|7|8",
     "coded size: 4 doubles both ways, 6 the height, 7 the width, 8 as read (default)"},
    {"--prefilter", "0|1", "noise pre-filter (default 0)"},
    {"--effort", "0-255", "motion search effort (default 8)"},
    {"--level", "1-3", "kernel level (default: as the processor allows)"},
    {"--isa", "scalar|sse2|avx2",
     "kernel instruction set (default: the best the processor has, capped by KR4_CPU)"},
    {"--help", "", "this text"},
};

// The option that takes a value, null for flags and unknown words.
const OptionHelp* FindOption(const std::string& name) {
  // Flags are passed over, which is why ParseOptions compares --help and --closed-gop by name.
  for (const OptionHelp& option : kOptions)
    if (name == option.name && option.value[0] != '\0') return &option;
  return nullptr;
}

// Applies one option with its value; false when the value is not acceptable.
bool Apply(const std::string& name, const char* value, Options& o) {
  long long v = 0;
  if (name == "--raw") return ParseRaw(value, o.raw);
  if (name == "--size") return ParseSize(value, o.rawWidth, o.rawHeight);
  if (name == "--fps") {
    char* end = nullptr;
    // strtod also reads "nan" and "inf", but neither passes both comparisons below. "29.97" is
    // taken; "30000/1001" is not, because reading stops at the slash.
    o.rawFps = std::strtod(value, &end);
    return end != value && *end == '\0' && o.rawFps > 0 && o.rawFps <= 60;
  }
  if (name == "--control") return ParseControl(value, o.control);
  if (name == "--form") {
    // Stored before it is checked; on false ParseOptions gives up, so a bad name goes no further.
    o.form = value;
    return o.form == "none" || o.form == "vcd" || o.form == "svcd" || o.form == "dvd";
  }
  if (name == "--isa") {
    o.isa = value;
    return o.isa == "scalar" || o.isa == "sse2" || o.isa == "avx2";
  }
  struct IntOption {
    const char* name;
    long long low, high;
  };
  static const IntOption kInts[] = {{"--mpeg", 1, 2},
                                    {"--bitrate", 400, 400000000},
                                    {"--maxrate", 400, 400000000},
                                    {"--quant", 1, 31},
                                    {"--n", 1, 60},
                                    {"--m", 0, 7},
                                    {"--aspect", 1, 4},
                                    {"--sizecode", 4, 8},
                                    {"--prefilter", 0, 1},
                                    {"--effort", 0, 255},
                                    {"--level", 1, 3}};
  for (const IntOption& option : kInts) {
    if (name != option.name) continue;
    if (!ParseInt(value, option.low, option.high, v)) return false;
    // The last branch takes whatever name is left, so a row added to kInts without a branch here
    // would set the kernel level.
    if (name == "--mpeg") o.mpeg = static_cast<int>(v);
    else if (name == "--bitrate") o.bitRate = v;
    else if (name == "--maxrate") o.maxRate = v;
    else if (name == "--quant") o.quant = static_cast<int>(v);
    else if (name == "--n") o.n = static_cast<int>(v);
    else if (name == "--m") o.m = static_cast<int>(v);
    else if (name == "--aspect") o.aspect = static_cast<int>(v);
    else if (name == "--sizecode") o.sizeCode = static_cast<int>(v);
    else if (name == "--prefilter") o.preFilter = static_cast<int>(v);
    else if (name == "--effort") o.effort = static_cast<int>(v);
    else o.level = static_cast<int>(v);
    // 5 lies inside the range 4 to 8 but is not one of the size codes offered.
    return name != "--sizecode" || v != 5;
  }
  return false;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& o, std::string& message) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const OptionHelp* option = FindOption(arg);
    if (arg == "--help") {
      // Returns at once: what follows is not looked at, and the file names may be missing. A
      // mistake earlier on the line is still reported first.
      o.help = true;
      return true;
    } else if (arg == "--closed-gop") {
      o.closedGop = true;
    } else if (option != nullptr) {
      // The next word is taken as the value whatever it looks like, so "--n --help" is a bad value
      // for --n and not a call for help.
      if (i + 1 >= argc) {
        message = arg + " needs a value: " + option->value + " (see --help)";
        return false;
      }
      if (!Apply(arg, argv[i + 1], o)) {
        // For --n 0 this reads "bad value '0' for --n: it takes 1-60 (see --help)"; --fps, which
        // has a range text, adds it after a comma.
        message = "bad value '" + std::string(argv[i + 1]) + "' for " + arg + ": it takes " +
                  option->value + (option->range[0] != '\0' ? ", " : "") + option->range +
                  " (see --help)";
        return false;
      }
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      message = "unknown option " + arg;
      return false;
    } else {
      (positional++ == 0 ? o.input : o.output) = arg;
      // The first name is the input and the second the output; a third overwrites the output but
      // is refused right here. A lone "-" counts as a name.
      if (positional > 2) {
        message = "too many arguments";
        return false;
      }
    }
  }
  if (positional != 2) {
    message = positional == 0 ? "needs INPUT (Y4M or raw pictures) and OUTPUT (see --help)"
                              : "needs OUTPUT after " + o.input + " (see --help)";
    return false;
  }
  // Testing the width is enough, as ParseSize sets both sides together and neither below 16.
  if (o.raw != RawFormat::None && (o.rawWidth == 0 || o.rawFps == 0)) {
    message = "--raw needs --size WxH and --fps F";
    return false;
  }
  return true;
}

std::string HelpText() {
  std::string text =
      std::string(kUsage) +
      "\nEncodes a Y4M file, or a raw picture file, into an MPEG-1 or MPEG-2 video elementary "
      "stream.\n"
      "A Y4M file's interlacing tag chooses how pictures are coded: Ip progressive; It or Ib\n"
      "interlaced, top or bottom field first; without the tag, or with Im, pictures below 480 "
      "lines\n"
      "are coded as progressive and taller ones as interlaced, top field first. Pictures of 288\n"
      "lines or fewer are always coded as progressive.\n"
      "Options:\n";
  for (const OptionHelp& option : kOptions) {
    std::string left =
        std::string("  ") + option.name + (option.value[0] != '\0' ? " " : "") + option.value;
    // Pads the left column to 32 characters, or two past a longer entry: "--fps F" is filled up to
    // 32, while the --raw entry, 32 long with its indent, grows to 34.
    left.resize(std::max<std::size_t>(left.size() + 2, 32), ' ');
    text += left + option.text + (option.range[0] != '\0' ? ", " : "") + option.range;
    if (option.defaults[0] != '\0') text += std::string(" (default ") + option.defaults + ")";
    text += "\n";
  }
  return text +
         "Examples:\n"
         "  kr4venc --form dvd clip.y4m clip.m2v\n"
         "  kr4venc --raw yuv420p --size 352x288 --fps 25 --mpeg 1 --bitrate 1150000 clip.yuv "
         "clip.m1v\n";
}

}  // namespace kr4venc
