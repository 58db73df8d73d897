// kconv: converts a raw or Y4M picture file between the colour converter's formats.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kalemdec/converter/color_converter.h"
#include "media_files/progress.h"
#include "media_files/standard_streams.h"
#include "tools/kconv/pictures.h"

namespace {

constexpr const char* kUsage =
    "usage: kconv [-f FMT -s WxH] -t FMT [--size WxH] [--turn] [--interlaced] INPUT OUTPUT";
constexpr const char* kHelp =
    "Converts every picture of INPUT into OUTPUT.\n"
    "  -f FMT, -s WxH  format and size of a raw INPUT (a .y4m INPUT brings its own)\n"
    "  -t FMT          output format\n"
    "  --size WxH      output size (default: the input's); other sizes are scaled\n"
    "  --turn          turn the pictures upside down\n"
    "  --interlaced    treat both pictures as two fields\n"
    "  A .y4m OUTPUT takes yv12, yuv422p or yuv444p; other outputs are raw.\n"
    "Formats: yv12 yuv422p yuv444p uyvy yuy2 yuv444 yuv422b16 yuv411p\n"
    "         rgb555 rgb565 rgb24 rgb32 rgb555bmp rgb565bmp rgb24bmp rgb32bmp\n"
    "Examples:\n"
    "  kconv -t uyvy clip.y4m clip.uyvy\n"
    "  kconv -f yv12 -s 720x576 -t yuv422p --size 360x288 clip.yuv small.y4m\n";

// ParseOptions fills both formats before any file is opened. A code or width of 0 means the option
// was not given, and main tests for exactly these zeros. The two paths point into argv and own
// nothing.
struct Options {
  kconv::Format in, out;
  bool turn = false;
  const char* input = nullptr;
  const char* output = nullptr;
};

// Prints the one line a failed run ends with and hands the code back, so main can return it
// directly. Code 2 stands for refused arguments or input, 1 for running out of memory or failing
// to convert or to open, write or close the output.
int Fail(const std::string& message, int code) {
  std::fprintf(stderr, "kconv: %s\n", message.c_str());
  return code;
}

// Takes exactly WxH: each strtol must consume a digit, the first must stop at 'x' and the second
// at the end of the text. "720x576" passes, while "720x", "x576" and "720x576p" fail. A number too
// large for long comes back as LONG_MAX and falls to the upper bound. Both fields are set only on
// success.
bool ParseSize(const char* text, kconv::Format& f) {
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  if (end == text || *end != 'x') return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  // The bounds keep the narrowing to int exact, and even 16384 x 16384 pixels of four bytes make
  // 2^30 bytes, which fits a uint32_t.
  if (end == rest || *end != '\0' || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  f.width = static_cast<int>(w);
  f.height = static_cast<int>(h);
  return true;
}

// Code 0 is the answer for an unknown name, the same value as an option never given.
bool ParseFormat(const char* text, kconv::Format& f) {
  f.code = kalem::ColorFormatFromName(text);
  return f.code != 0;
}

// False with the reason in message.
bool ParseOptions(int argc, char** argv, Options& o, std::string& message) {
  // Options and operands may come in any order, and a repeated option overrides the earlier one.
  // The first operand is the input, the second the output.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool takesValue = std::strcmp(a, "-f") == 0 || std::strcmp(a, "-s") == 0 ||
                            std::strcmp(a, "-t") == 0 || std::strcmp(a, "--size") == 0;
    // Checked ahead of the branches, so their ++i stays inside argv.
    if (takesValue && i + 1 >= argc) {
      message = std::string(a) + " needs a value";
      return false;
    }
    bool ok = true;
    if (std::strcmp(a, "-f") == 0) {
      ok = ParseFormat(argv[++i], o.in);
    } else if (std::strcmp(a, "-s") == 0) {
      ok = ParseSize(argv[++i], o.in);
    } else if (std::strcmp(a, "-t") == 0) {
      ok = ParseFormat(argv[++i], o.out);
    } else if (std::strcmp(a, "--size") == 0) {
      ok = ParseSize(argv[++i], o.out);
    } else if (std::strcmp(a, "--turn") == 0) {
      o.turn = true;
    } else if (std::strcmp(a, "--interlaced") == 0) {
      // One switch marks both ends; a Y4M header can later add the mark to the input as well.
      o.in.interlaced = o.out.interlaced = true;
    } else if (a[0] == '-' && a[1] != '\0') {
      // A lone "-" is not an option here and falls through to the operands.
      message = std::string("unknown option ") + a + " (see --help)";
      return false;
    } else if (o.input == nullptr) {
      o.input = a;
    } else if (o.output == nullptr) {
      o.output = a;
    } else {
      message = std::string("unexpected argument ") + a + " (see --help)";
      return false;
    }
    if (!ok) {
      const bool size = std::strcmp(a, "-s") == 0 || std::strcmp(a, "--size") == 0;
      // The branch has already advanced i, so argv[i] is the refused value while a still names its
      // option.
      message = std::string(a) + " takes " + (size ? "a size WxH" : "a format --help lists") +
                ", not '" + argv[i] + "' (see --help)";
      return false;
    }
  }
  // The format is asked for first, so a run without arguments complains about -t. A missing output
  // also covers a missing input, because the input is filled first. The result is read from
  // message, which therefore has to be empty on entry.
  if (o.out.code == 0) message = "-t FMT is required (see --help)";
  else if (o.output == nullptr) message = "needs INPUT and OUTPUT (see --help)";
  return message.empty();
}

// Owns the converter, so that each early return in main destroys it.
struct ConverterHolder {
  kalem::IColorConverter* converter = nullptr;
  ~ConverterHolder() { kalem::DestroyColorConverter(&converter); }
};

// A turned output carries a negative height, which messages show as the plain size.
std::string Describe(const kconv::Format& f) {
  return std::to_string(f.width) + "x" + std::to_string(std::abs(f.height)) + " " +
         kalem::ColorFormatName(f.code);
}

}  // namespace

int main(int argc, char** argv) {
  media::OwnStandardStreams("kconv");
  // Help is honoured only as the sole argument; beside others it is reported as an unknown option.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s\n%s", kUsage, kHelp);
    return 0;
  }
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, o, error)) return Fail(error, 2);
  kconv::PictureSource source;
  // A folder can open like a file on some systems and fail only when read, so it is named here.
  if (std::filesystem::is_directory(o.input))
    return Fail(std::string(o.input) + " is a folder, not a picture file", 2);
  // Testing the width is enough, since ParseSize sets width and height together.
  if (!kconv::IsY4mPath(o.input) && (o.in.code == 0 || o.in.width == 0)) {
    return Fail("a raw input needs -f and -s", 2);
  }
  if (!source.Open(o.input, o.in, error)) return Fail(error, 2);
  // This has to follow Open, which replaces o.in with the header's format and size for a Y4M
  // input.
  if (o.out.width == 0) {
    o.out.width = o.in.width;
    o.out.height = o.in.height;
  }
  // A negative height is how the converter is told to turn the picture. Negating after the default
  // is filled in covers a given size and an inherited one alike.
  if (o.turn) o.out.height = -o.out.height;
  ConverterHolder holder;
  if (!kalem::CreateColorConverter(&holder.converter)) return Fail("out of memory", 1);
  kalem::IColorConverter* c = holder.converter;
  // Both formats are settled before the output is opened, so a refused pair leaves an existing
  // output file alone.
  if (c->SetSourceFormat(o.in.code, o.in.width, o.in.height, 0, 0, o.in.interlaced) != 0 ||
      c->SetDestinationFormat(o.out.code, o.out.width, o.out.height, 0, 0, o.out.interlaced) != 0) {
    return Fail("cannot convert " + Describe(o.in) + " into " + Describe(o.out), 2);
  }
  kconv::PictureSink sink;
  if (!sink.Open(o.output, o.out, error)) return Fail(error, 1);
  uint32_t size = 0;
  c->GetDestinationSize(&size);
  std::vector<uint8_t> picture, converted;
  int count = 0;
  media::Progress progress("kconv");
  std::string end;  // where a clip cut inside a picture ends
  for (;;) {
    const kconv::PictureSource::Result result = source.Next(picture, error);
    if (result == kconv::PictureSource::Result::kEnd) break;
    // A cut in the very first picture leaves nothing to convert and counts as bad input; after a
    // whole picture the same result ends the loop normally.
    if (result == kconv::PictureSource::Result::kBad ||
        (result == kconv::PictureSource::Result::kCut && count == 0))
      return Fail(error, 2);
    if (result == kconv::PictureSource::Result::kCut) {
      end = media::PicturesEndNote(source.Rate(), count, error);
      break;
    }
    kalem::PictureDescriptor in;
    in.outputBase = picture.data();
    in.allocationSize = static_cast<uint32_t>(picture.size());
    kalem::PictureDescriptor* out = nullptr;
    uint32_t consumed = 0, last = 0;
    uint64_t sequence = 0;
    if (c->Convert(&in, &consumed, 0) != 0 || c->GetConverted(&out, &sequence, &last) != 0) {
      // The pictures have the declared size, so only a bitmap header can be refused.
      if (kalem::IsBitmapCode(o.in.code)) {
        // count holds the pictures already written, so the number shown starts at 0.
        return Fail("picture " + std::to_string(count) + ": its bitmap header does not describe " +
                        Describe(o.in),
                    2);
      }
      return Fail("picture " + std::to_string(count) + " failed to convert", 1);
    }
    // The sink may reorder the planes in place, so it gets a copy and the converter's own picture
    // stays as it was.
    converted.assign(out->outputBase, out->outputBase + size);
    if (!sink.Write(converted, error)) return Fail(error, 1);
    ++count;
    if (progress.Due()) progress.Show(std::to_string(count) + " pictures");
  }
  progress.End();
  // Closing can still report an error, so it comes before the line that announces success.
  if (!sink.Close(error)) return Fail(error, 1);
  // A clip cut inside a picture is converted to its last whole one, and the run says so.
  if (!end.empty()) std::fprintf(stderr, "kconv: %s: %s\n", o.input, end.c_str());
  std::printf("kconv: %d pictures %s -> %s\n", count, Describe(o.in).c_str(),
              Describe(o.out).c_str());
  return 0;
}
