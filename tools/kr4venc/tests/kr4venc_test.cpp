// kr4venc end to end: streams judged by ffmpeg and libmpeg2, rate and quality
// against the source, identical bytes from every instruction set, the source's
// interlacing, bad input, a full disk and the help text.
#include "media_files/tests/y4m_damage.h"
#include "media_files/y4m.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using RunTool = venc::fixture::ToolResult (*)(const std::string&);
const RunTool Shell = &venc::fixture::Run;
using venc::fixture::ReadAll;
using venc::fixture::TempDir;

const std::string kTool = std::string(KR4_BIN_DIR) + "/kr4venc";

struct ClipCase {
  const char* name;
  const char* source;  // lavfi source and filters
  int width, height, frames;
  const char* pixelFormat;
  const char* arguments;
  long long bitRate;
  double fps;
  double minimumPsnr;  // 0: printed only
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name << " (" << c.arguments << ")"; }

std::string MakeClip(const TempDir& dir, const ClipCase& c) {
  const std::string path = (dir / "in.y4m").string();
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + std::string(c.source) +
                              "' -frames:v " + std::to_string(c.frames) + " -pix_fmt " +
                              c.pixelFormat + " -strict -1 " + path + " 2>&1";
  const auto made = Shell(command);
  EXPECT_EQ(made.status, 0) << made.output;
  return path;
}

// Picture types in display order as ffprobe reports them, one letter each.
std::string DisplayTypes(const std::string& stream) {
  const auto r =
      Shell("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + stream + " 2>&1");
  std::string types;
  for (char ch : r.output)
    if (ch == 'I' || ch == 'P' || ch == 'B') types += ch;
  return types;
}

// Luma PSNR of the decoded stream against the source over all pictures, in display order. The
// source's pictures are read from its Y4M file as they lie: ffmpeg's decoding of it gives the
// same samples, at the cost of two more runs over every picture.
double LumaPsnr(const std::string& stream, const std::string& source, int width, int height,
                bool chroma422) {
  std::string errors;
  const auto decoded = venc::fixture::DecodeWithFfmpeg(stream, width, height, chroma422, errors);
  media::Y4mReader original;
  if (decoded.empty() || !original.OpenFile(source, errors)) return 0.0;
  std::vector<std::uint8_t> picture(original.Header().PictureBytes());
  double sum = 0.0, count = 0.0;
  std::size_t i = 0;
  for (; original.Next(picture.data(), errors) == media::Y4mReader::Result::kPicture; ++i) {
    if (i == decoded.size()) return 0.0;
    for (std::size_t k = 0; k < decoded[i].y.samples.size(); ++k) {
      const double d = decoded[i].y.samples[k] - picture[k];
      sum += d * d;
      count += 1.0;
    }
  }
  if (i != decoded.size()) return 0.0;
  return sum == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / sum);
}

// N = 12, M = 3 in display order: I B B P B B P B B P B P, then B B I ... with open groups.
std::string ExpectedTypes(int frames) {
  std::string types;
  for (int i = 0; i < frames; ++i) {
    if (i < 12) types += "IBBPBBPBBPBP"[i];
    else types += "BBIBBPBBPBBP"[i % 12];
  }
  // The last picture is never a B picture.
  if (types.back() == 'B') types.back() = 'P';
  return types;
}

class Kr4venc : public testing::TestWithParam<ClipCase> {};

TEST_P(Kr4venc, DecodersAcceptTheStream) {
  const ClipCase& c = GetParam();
  TempDir dir;
  const std::string source = MakeClip(dir, c);
  const std::string stream = (dir / "out.mpg").string();
  const auto encoded = Shell(kTool + " " + c.arguments + " " + source + " " + stream + " 2>&1");
  ASSERT_EQ(encoded.status, 0) << encoded.output;
  EXPECT_NE(encoded.output.find(std::to_string(c.frames) + " pictures"), std::string::npos)
      << encoded.output;

  const auto check = Shell("ffmpeg -nostdin -v error -i " + stream + " -f null - 2>&1");
  EXPECT_EQ(check.output, "");
  const std::string types = DisplayTypes(stream);
  EXPECT_EQ(types.size(), static_cast<std::size_t>(c.frames));
  if (std::string(c.arguments).find("--m 3") != std::string::npos) {
    EXPECT_EQ(types, ExpectedTypes(c.frames));
  }
  const bool chroma422 = std::string(c.pixelFormat) == "yuv422p";
  const auto libmpeg2 =
      venc::fixture::DecodeWithMpeg2dec(stream, dir / "mpeg2dec", c.width, c.height, chroma422);
  EXPECT_EQ(libmpeg2.size(), static_cast<std::size_t>(c.frames));

  const double rate = static_cast<double>(ReadAll(stream).size()) * 8.0 * c.fps / c.frames;
  std::printf("%s: %.0f bit/s (target %lld)\n", c.name, rate, c.bitRate);
  if (c.bitRate > 0) {
    EXPECT_NEAR(rate, static_cast<double>(c.bitRate), 0.03 * static_cast<double>(c.bitRate));
  }
  const double psnr = LumaPsnr(stream, source, c.width, c.height, chroma422);
  std::printf("%s: luma PSNR %.2f dB\n", c.name, psnr);
  EXPECT_GE(psnr, c.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Kr4venc,
    testing::Values(
        ClipCase{"TestSrc2Pal", "testsrc2=size=720x576:rate=25", 720, 576, 250, "yuv420p",
                 "--mpeg 2 --n 12 --m 3 --control cbr --bitrate 6000000", 6000000, 25.0, 30.0},
        ClipCase{"NoisyMandelbrot", "mandelbrot=size=720x576:rate=25,noise=alls=12:allf=t", 720,
                 576, 48, "yuv420p", "--mpeg 2 --n 12 --m 3 --control cbr --bitrate 6000000", 0,
                 25.0, 0.0},
        ClipCase{"Vcd", "testsrc2=size=352x288:rate=25", 352, 288, 50, "yuv420p",
                 "--mpeg 1 --form vcd --n 12 --m 3 --bitrate 1150000", 0, 25.0, 0.0},
        ClipCase{"FixedQuantisers", "testsrc2=size=352x288:rate=25", 352, 288, 24, "yuv420p",
                 "--mpeg 2 --n 12 --m 3 --control fixed --quant 3", 0, 25.0, 30.0},
        ClipCase{
            "VariableRateClosedGroups", "testsrc2=size=352x288:rate=25", 352, 288, 24, "yuv420p",
            "--mpeg 2 --n 6 --m 2 --closed-gop --control vbr --bitrate 2000000 --maxrate 4000000",
            0, 25.0, 30.0},
        ClipCase{"Chroma422", "testsrc2=size=720x576:rate=25", 720, 576, 24, "yuv422p",
                 "--mpeg 2 --n 12 --m 3 --bitrate 15000000", 0, 25.0, 0.0}),
    [](const testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// Each instruction set of a level, asked for with --isa or with KR4_CPU, gives the same
// stream, byte for byte.
TEST(Kr4vencKernels, EveryInstructionSetGivesTheSameBytes) {
  TempDir dir;
  const ClipCase c{"Isa", "testsrc2=size=352x288:rate=25", 352, 288, 13, "yuv420p", "", 0, 25.0,
                   0.0};
  const std::string source = MakeClip(dir, c);
  struct Form {
    const char* name;
    const char* environment;
    const char* options;
  };
  const Form forms[] = {{"scalar", "", "--isa scalar"},      {"sse2", "", "--isa sse2"},
                        {"avx2", "", "--isa avx2"},          {"default", "", ""},
                        {"cpu_plain", "KR4_CPU=plain ", ""}, {"cpu_sse2", "KR4_CPU=sse2 ", ""}};
  for (const char* level : {"1", "3"}) {
    std::vector<std::uint8_t> scalar;
    for (const Form& form : forms) {
      const std::string out = (dir / (std::string(form.name) + level + ".m2v")).string();
      const auto r = Shell(form.environment + kTool + " --level " + level + " " + form.options +
                           " --prefilter 1 " + source + " " + out + " 2>&1");
      ASSERT_EQ(r.status, 0) << r.output;
      if (scalar.empty()) scalar = ReadAll(out);
      else EXPECT_EQ(ReadAll(out), scalar) << "level " << level << " scalar and " << form.name;
    }
  }
}

// A file is read where it lies in memory, a pipe picture by picture: the same stream from both,
// a last picture cut short left out of both.
TEST(Kr4vencInputs, APipeCodesAsTheFileDoes) {
  TempDir dir;
  const ClipCase c{"Pipe", "testsrc2=size=352x288:rate=25", 352, 288, 13, "yuv420p", "", 0, 25.0,
                   0.0};
  const std::string source = MakeClip(dir, c);
  std::filesystem::resize_file(source, std::filesystem::file_size(source) - 1000);
  const std::string file = (dir / "file.m2v").string(), pipe = (dir / "pipe.m2v").string();
  const auto fromFile = Shell(kTool + " " + source + " " + file + " 2>&1");
  const auto fromPipe = Shell("cat " + source + " | " + kTool + " /dev/stdin " + pipe + " 2>&1");
  ASSERT_EQ(fromFile.status, 0) << fromFile.output;
  ASSERT_EQ(fromPipe.status, 0) << fromPipe.output;
  for (const auto* run : {&fromFile, &fromPipe}) {
    EXPECT_NE(run->output.find("12 pictures read, 12 coded"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("picture 13 cut short"), std::string::npos) << run->output;
  }
  EXPECT_EQ(ReadAll(pipe), ReadAll(file));
}

// Bad input ends with one line on the error stream and exit code 2.
TEST(Kr4vencErrors, BadInputGivesOneLineAndExit2) {
  TempDir dir;
  const std::string missing = (dir / "missing.y4m").string();
  const std::string garbage = (dir / "garbage.y4m").string();
  std::ofstream(garbage) << "not a picture file\n";
  const std::string out = (dir / "out.m2v").string();
  for (const std::string& arguments :
       {"--bogus " + garbage + " " + out, missing + " " + out, garbage + " " + out,
        "--mpeg 3 " + garbage + " " + out, "--raw yuv420p " + garbage + " " + out,
        std::string("only-one-argument")}) {
    const auto r = Shell(kTool + " " + arguments + " 2>&1");
    EXPECT_EQ(WEXITSTATUS(r.status), 2) << arguments;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1)
        << arguments << ": " << r.output;
  }
}

std::string ReadText(const std::string& path) {
  const auto bytes = ReadAll(path);
  return {bytes.begin(), bytes.end()};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The first occurrence of `from` in the file's header line becomes `to`.
void EditHeader(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = ReadText(path);
  const std::size_t at = bytes.find(from);
  ASSERT_LT(at, bytes.find('\n'));
  WriteText(path, bytes.replace(at, from.size(), to));
}

struct InterlaceCase {
  const char* name;
  int width, height;
  const char* tag;  // in place of ffmpeg's "Ip"; empty: no tag
  int progressiveFrame, topFieldFirst;
};

void PrintTo(const InterlaceCase& c, std::ostream* out) { *out << c.name; }

class Kr4vencInterlace : public testing::TestWithParam<InterlaceCase> {};

// The Y4M interlacing tag decides between progressive and interlaced coding and the field order.
TEST_P(Kr4vencInterlace, PictureFlagsFollowTheSourceTag) {
  const InterlaceCase& c = GetParam();
  TempDir dir;
  const std::string lavfi =
      "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=25";
  const ClipCase clip{c.name, lavfi.c_str(), c.width, c.height, 4, "yuv420p", "", 0, 25.0, 0.0};
  const std::string source = MakeClip(dir, clip);
  const std::string original =
      (dir / "original.y4m").string();  // ffmpeg reads an "Im" file only with frame tags
  std::filesystem::copy_file(source, original);
  EditHeader(source, " Ip", c.tag[0] == '\0' ? "" : std::string(" ") + c.tag);
  const std::string stream = (dir / "out.m2v").string();
  const auto r = Shell(kTool + " --n 4 --m 2 " + source + " " + stream + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  auto fields = venc::fixture::TraceHeaders(stream);
  ASSERT_EQ(fields["picture_structure"].size(), 4u);
  for (long long value : fields["picture_structure"]) EXPECT_EQ(value, 3);
  for (long long value : fields["progressive_frame"]) EXPECT_EQ(value, c.progressiveFrame);
  for (long long value : fields["top_field_first"]) EXPECT_EQ(value, c.topFieldFirst);
  // The lines reach the encoder in the order it codes them: a progressive picture is not read as
  // two fields.
  EXPECT_GE(LumaPsnr(stream, original, c.width, c.height, false), 35.0);
}

INSTANTIATE_TEST_SUITE_P(Tags, Kr4vencInterlace,
                         testing::Values(InterlaceCase{"ProgressivePal", 720, 576, "Ip", 1, 1},
                                         InterlaceCase{"TopFieldFirstPal", 720, 576, "It", 0, 1},
                                         InterlaceCase{"BottomFieldFirstPal", 720, 576, "Ib", 0, 0},
                                         InterlaceCase{"UntaggedPal", 720, 576, "", 0, 1},
                                         InterlaceCase{"MixedPal", 720, 576, "Im", 0, 1},
                                         InterlaceCase{"UntaggedCif", 352, 288, "", 1, 0}),
                         [](const testing::TestParamInfo<InterlaceCase>& info) {
                           return std::string(info.param.name);
                         });

// Grey 32x32 4:2:0 pictures written by the media library.
std::string SmallClip(const TempDir& dir, int pictures) {
  const std::string path = (dir / "small.y4m").string();
  media::Y4mHeader header;
  header.width = header.height = 32;
  media::Y4mWriter writer;
  std::string error;
  EXPECT_TRUE(writer.Open(path, header, error)) << error;
  const std::vector<std::uint8_t> picture(header.PictureBytes(), 128);
  for (int i = 0; i < pictures; ++i) EXPECT_TRUE(writer.Write(picture.data(), error)) << error;
  EXPECT_TRUE(writer.Close(error)) << error;
  return path;
}

std::string CutEnd(const std::string& path, std::size_t bytes) {
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - bytes);
  return path;
}

struct InputCase {
  const char* name;
  std::function<std::string(const TempDir&)> input;  // the arguments before the output
  int exitCode;
  const char* says;
};

void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class Kr4vencInput : public testing::TestWithParam<InputCase> {};

// What cannot be read is refused in one line with exit 2; a last picture cut
// short is coded without it and said so.
TEST_P(Kr4vencInput, RefusesOrWarnsWithTheReason) {
  const InputCase& c = GetParam();
  TempDir dir;
  const auto r = Shell(kTool + " " + c.input(dir) + " " + (dir / "out.m2v").string() + " 2>&1");
  EXPECT_EQ(WEXITSTATUS(r.status), c.exitCode) << r.output;
  EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  if (c.exitCode == 2) {
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}

const std::size_t kSmallPicture = 32 * 32 * 3 / 2;

INSTANTIATE_TEST_SUITE_P(
    Inputs, Kr4vencInput,
    testing::Values(
        InputCase{"DamagedSecondMarker",
                  [](const TempDir& d) {
                    const std::string path = SmallClip(d, 3);
                    WriteText(path, media_test::DamageY4mMarker(ReadText(path), 2));
                    return path;
                  },
                  2, "kr4venc: damaged FRAME marker before picture 2\n"},
        InputCase{"DamagedMarkerAQuarterIn",
                  [](const TempDir& d) {
                    const std::string path = SmallClip(d, 20);
                    WriteText(path, media_test::DamageY4mMarker(ReadText(path), 6));
                    return path;
                  },
                  2, "kr4venc: damaged FRAME marker before picture 6\n"},
        InputCase{"TenBitChroma",
                  [](const TempDir& d) {
                    const std::string path = SmallClip(d, 2);
                    EditHeader(path, "C420", "C420p10");
                    return path;
                  },
                  2, "C420p10"},
        InputCase{"HeightOverflows",
                  [](const TempDir& d) {
                    const std::string path = SmallClip(d, 2);
                    EditHeader(path, "H32", "H4294967328");
                    return path;
                  },
                  2, "H4294967328"},
        InputCase{"Directory", [](const TempDir& d) { return (d / "").string(); }, 2,
                  "Is a directory"},
        InputCase{"Missing", [](const TempDir& d) { return (d / "missing.y4m").string(); }, 2,
                  "No such file"},
        InputCase{"Empty",
                  [](const TempDir& d) {
                    WriteText((d / "empty.y4m").string(), "");
                    return (d / "empty.y4m").string();
                  },
                  2, "empty file"},
        InputCase{"OnlyPictureCutShort",
                  [](const TempDir& d) { return CutEnd(SmallClip(d, 1), 10); }, 2, "no picture in"},
        InputCase{"LastPictureCutShort",
                  [](const TempDir& d) { return CutEnd(SmallClip(d, 4), 10); }, 0,
                  ".y4m: the pictures end at 0.12 s (picture 4 cut short: 1526 of 1536 bytes)\n"
                  "kr4venc: 3 pictures read, 3 coded"},
        InputCase{"RawLastPictureCutShort",
                  [](const TempDir& d) {
                    const std::string path = (d / "in.yuv").string();
                    WriteText(path, std::string(kSmallPicture * 5 / 2, '\x80'));
                    return "--raw yuv420p --size 32x32 --fps 25 " + path;
                  },
                  0,
                  "in.yuv: the pictures end at 0.08 s (picture 3 cut short: 768 of 1536 "
                  "bytes)\nkr4venc: 2 pictures read, 2 coded"}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// A file cut by another program while kr4venc codes it: cut near its end once the first bytes
// are out, well ahead of the reader. The pictures before the cut are coded, the stream ends
// cleanly, and its last picture is the last whole one the file kept.
TEST(Kr4vencInputs, AFileCutWhileCodedEndsAtItsLastWholePicture) {
  TempDir dir;
  const int width = 352, height = 288, pictures = 600, kept = 590;
  const ClipCase c{
      "Cut", "testsrc2=size=352x288:rate=25", width, height, pictures, "yuv420p", "", 0, 25.0, 0.0};
  const std::string source = MakeClip(dir, c);
  const std::size_t luma = std::size_t(width) * height, pictureBytes = luma * 3 / 2;
  const std::size_t framed = pictureBytes + 6;  // "FRAME\n" and the picture
  const std::size_t header = std::filesystem::file_size(source) - pictures * framed;
  const std::size_t cut = header + kept * framed + framed / 2;
  const std::string stream = (dir / "out.m2v").string(), log = (dir / "log.txt").string();
  const auto run = Shell("(" + kTool + " " + source + " " + stream + " 2>" + log + " & p=$!; " +
                         "while [ ! -s " + stream +
                         " ] && kill -0 $p 2>/dev/null; do sleep 0.005;" + " done; truncate -s " +
                         std::to_string(cut) + " " + source + "; wait $p; echo exit $?)");
  const std::string said = ReadText(log);
  EXPECT_NE(run.output.find("exit 0"), std::string::npos) << run.output << said;
  EXPECT_NE(said.find("picture " + std::to_string(kept + 1) + " cut short"), std::string::npos)
      << said;
  // The summary on standard output; the progress on standard error, a whole line each second.
  EXPECT_NE(
      run.output.find(std::to_string(kept) + " pictures read, " + std::to_string(kept) + " coded"),
      std::string::npos)
      << run.output;
  EXPECT_EQ(said.find('\r'), std::string::npos) << said;

  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i " + stream + " -f null - 2>&1").output, "");
  std::string errors;
  const auto decoded = venc::fixture::DecodeWithFfmpeg(stream, width, height, false, errors);
  ASSERT_EQ(decoded.size(), std::size_t(kept)) << errors;
  // The last decoded picture against the file's last two whole pictures: it is the last one,
  // not a repeat of the one before.
  const auto bytes = ReadAll(source);
  ASSERT_EQ(bytes.size(), cut);
  const auto lumaPsnr = [&](int index) {
    const std::uint8_t* original = bytes.data() + header + std::size_t(index) * framed + 6;
    const auto& last = decoded.back().y.samples;
    double sum = 0.0;
    for (std::size_t k = 0; k < luma; ++k) sum += std::pow(double(last[k]) - original[k], 2.0);
    return 10.0 * std::log10(255.0 * 255.0 * double(luma) / std::max(sum, 1.0));
  };
  EXPECT_GT(lumaPsnr(kept - 1), 30.0);
  EXPECT_GT(lumaPsnr(kept - 1), lumaPsnr(kept - 2) + 5.0);
}

// A full disk shows when the stream is flushed and closed at the latest.
TEST(Kr4vencErrors, FullDiskFailsWithPathAndReason) {
  TempDir dir;
  const auto r = Shell(kTool + " " + SmallClip(dir, 3) + " /dev/full 2>&1");
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_EQ(r.output, "kr4venc: cannot write /dev/full: No space left on device\n");
}

// --help names every option the parser takes, and each option it names is one the parser takes.
TEST(Kr4vencHelp, ListsEveryOption) {
  const auto help = Shell(kTool + " --help 2>&1");
  ASSERT_EQ(WEXITSTATUS(help.status), 0);
  EXPECT_EQ(help.output.rfind("usage: kr4venc [options] INPUT OUTPUT\n", 0), 0u) << help.output;
  EXPECT_NE(help.output.find("Ip progressive"), std::string::npos) << help.output;
  const std::vector<std::string> accepted = {
      "--raw",       "--size",   "--fps",   "--mpeg",       "--control", "--bitrate", "--maxrate",
      "--quant",     "--n",      "--m",     "--closed-gop", "--form",    "--aspect",  "--sizecode",
      "--prefilter", "--effort", "--level", "--isa",        "--help"};
  std::vector<std::string> listed;
  std::istringstream lines(help.output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  --", 0) == 0) listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  EXPECT_EQ(listed, accepted);
  for (const std::string& option : listed) {
    const auto r = Shell(kTool + " " + option + " 1 2>&1");
    EXPECT_EQ(r.output.find("unknown option"), std::string::npos) << option << ": " << r.output;
  }
}

}  // namespace
