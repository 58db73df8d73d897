// Ten seconds of CIF through the interface with each coding tool, judged by ffmpeg, ffprobe
// and mediainfo: the stream decodes, looks like its source, carries our profile byte, keeps
// its rate, and its units' times follow the B-VOP rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "general/os/tests/os_test_helpers.h"
#include "mab_video_coder/encoder/tests/ve_test_helpers.h"

namespace {

// Must match the frame count in the ffmpeg command of SetUpTestSuite.
constexpr int kFrames = 250;
// One frame in clock ticks; it has to equal the VOPTimeIcrement that vetest::CifParams sets.
constexpr int64_t kIncrement = 1000;

// One coding tool: change edits the common CIF parameters, and the two strings are the profile
// names each program is expected to print for the result.
struct ToolCase {
  const char* name;
  std::function<void(VE_EncodingParams&)> change;
  const char* ffprobeProfile;
  const char* mediainfoProfile;
};

// GoogleTest finds this by argument type and prints the name in failure messages instead of the
// object's raw bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class VeEncode : public testing::TestWithParam<ToolCase> {
 protected:
  // The source clip is generated once and shared by all the cases, which only read it. Each case
  // writes its stream under its own name in the same folder.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<ostest::TempFolder>();
    int status = 0;
    ostest::RunCommand(
        "ffmpeg -v error -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 250 "
        "-pix_fmt yuv420p -f rawvideo -y " +
            Source() + " 2>&1",
        &status);
    ASSERT_EQ(status, 0);
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string Source() { return folder_->File("source.yuv"); }
  static std::unique_ptr<ostest::TempFolder> folder_;
};

// Held by pointer so that the folder exists only between SetUpTestSuite and TearDownTestSuite;
// Source must not be called outside that span.
std::unique_ptr<ostest::TempFolder> VeEncode::folder_;

// Encodes the shared clip with one tool, then checks the written stream with outside programs and
// the units' times and flags directly.
TEST_P(VeEncode, DecodesCloseToSourceWithOurProfileRateAndTimes) {
  const ToolCase& c = GetParam();
  VE_EncodingParams params = vetest::CifParams();
  c.change(params);
  const vetest::Encoding encoding = vetest::EncodeRawFile(params, Source(), kFrames);
  const std::string stream = folder_->File(std::string(c.name) + ".m4v");
  vetest::WriteElementaryStream(encoding, stream);
  // Stops here on a wrong count, because the loop below indexes inputTimes by unit.
  ASSERT_EQ(encoding.units.size(), static_cast<size_t>(kFrames));

  int status = 0;
  // With -v error a clean decode prints nothing, so any text at all fails the test and appears in
  // its message.
  EXPECT_EQ(ostest::RunCommand("ffmpeg -v error -xerror -i " + stream + " -f null - 2>&1", &status),
            "");
  EXPECT_EQ(status, 0);
  // The csv output is one line with the profile and then the counted frames, such as "Advanced
  // Simple Profile,250". Counting decodes the stream, so a lost frame shows up here.
  EXPECT_EQ(Trim(ostest::RunCommand("ffprobe -v error -count_frames -show_entries "
                                    "stream=nb_read_frames,profile -of csv=p=0 " +
                                        stream,
                                    &status)),
            std::string(c.ffprobeProfile) + "," + std::to_string(kFrames));
  EXPECT_EQ(
      Trim(ostest::RunCommand("mediainfo --Inform='Video;%Format_Profile%' " + stream, &status)),
      c.mediainfoProfile);
  // The raw source has no header, so its format, size and rate are spelled out before its -i. The
  // pipeline's exit status is that of cut, so only the value is checked: if no average is printed,
  // atof reads the empty string as 0 and the bound fails.
  const std::string psnr = ostest::RunCommand(
      "ffmpeg -i " + stream + " -f rawvideo -pix_fmt yuv420p -s 352x288 -r 25 -i " + Source() +
          " -lavfi '[0:v][1:v]psnr' -f null - 2>&1 | grep -o 'average:[0-9.]*' | cut -d: -f2",
      &status);
  EXPECT_GE(std::atof(psnr.c_str()), 32.0) << psnr;

  // Over ten seconds the coded size keeps to the rate.
  size_t bytes = 0;
  for (const vetest::CodedUnit& coded : encoding.units) bytes += coded.bytes.size();
  // 250 frames at 25 per second last 10 seconds.
  const double rate = bytes * 8.0 / (kFrames / 25.0);
  EXPECT_NEAR(rate, params.Bitrate, params.Bitrate * 0.05);

  // Decoding times are the input times in order; composition times are the units' own
  // times, later by one frame when B-VOPs reorder.
  const int64_t delay = params.NbOfB > 0 ? kIncrement : 0;
  std::vector<int64_t> shown;
  for (size_t k = 0; k < encoding.units.size(); ++k) {
    const AU_AccessUnit& unit = encoding.units[k].unit;
    EXPECT_EQ(unit.dts, encoding.inputTimes[k]) << "unit " << k;
    EXPECT_LE(unit.dts, unit.cts) << "unit " << k;
    shown.push_back(unit.cts - delay);
  }
  // Units arrive in coding order, so the composition times need sorting before the comparison,
  // which also catches duplicated or missing times.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, encoding.inputTimes);
  // The first unit must be marked as a point where decoding can start.
  EXPECT_EQ(encoding.units.front().unit.flags, 1);
}

// The second pass spends the rate the first pass's statistics apportion, even where one
// pass alone would not aim at a rate at all (a constant quantiser).
struct TwoPassCase {
  const char* name;
  int rcType;
  int bFrames;
};

void PrintTo(const TwoPassCase& c, std::ostream* os) { *os << c.name; }

class VeTwoPass : public testing::TestWithParam<TwoPassCase> {};

TEST_P(VeTwoPass, SecondPassKeepsToTheRateAndDecodes) {
  // Must match the frame count in the ffmpeg command below; it is 4 seconds at 25 frames per
  // second.
  constexpr int kPassFrames = 100;
  ostest::TempFolder folder;
  const std::string source = folder.File("source.yuv");
  int status = 0;
  ostest::RunCommand(
      "ffmpeg -v error -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 100 "
      "-pix_fmt yuv420p -f rawvideo -y " +
          source + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  VE_EncodingParams params = vetest::CifParams();
  params.RCType = GetParam().rcType;
  params.NbOfB = GetParam().bFrames;
  params.CQ = 100;  // quantiser 2: far above the rate in one pass
  params.Bitrate = 400000;
  // Makes validate create the statistics that carry the log from the first pass to the second.
  params.EncodingMode = 1;
  const vetest::Encoding encoding = vetest::EncodeRawFile(params, source, kPassFrames, 2);
  ASSERT_EQ(encoding.units.size(), size_t(kPassFrames));
  size_t bytes = 0;
  for (const vetest::CodedUnit& coded : encoding.units) bytes += coded.bytes.size();
  // At 400000 bps the 4 seconds should take 200000 bytes, and anything from 180000 to 220000 is
  // accepted.
  EXPECT_NEAR(bytes * 8.0 / (kPassFrames / 25.0), params.Bitrate, params.Bitrate * 0.1);
  const std::string stream = folder.File("two_pass.m4v");
  vetest::WriteElementaryStream(encoding, stream);
  EXPECT_EQ(ostest::RunCommand("ffmpeg -v error -xerror -i " + stream + " -f null - 2>&1", &status),
            "");
  EXPECT_EQ(status, 0);
  // Times in the second pass start again from 0 instead of running on from the first.
  EXPECT_EQ(encoding.units.front().unit.dts, 0);
}

INSTANTIATE_TEST_SUITE_P(Passes, VeTwoPass,
                         testing::Values(TwoPassCase{"ConstantQuantiser", 0, 0},
                                         TwoPassCase{"ConstantQuantiserWithBVops", 0, 2},
                                         TwoPassCase{"ConstantRate", 1, 0}),
                         [](const testing::TestParamInfo<TwoPassCase>& info) {
                           // Becomes part of the test's name, so each case needs a unique name of
                           // letters and digits.
                           return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(
    Tools, VeEncode,
    testing::Values(ToolCase{"NoBVops", [](VE_EncodingParams&) {}, "Advanced Simple Profile",
                             "Advanced Simple@L3"},
                    ToolCase{"TwoBVops", [](VE_EncodingParams& p) { p.NbOfB = 2; },
                             "Advanced Simple Profile", "Advanced Simple@L3"},
                    // A peak far above the mean: only the rate control keeps to the mean.
                    ToolCase{"VariableRate",
                             [](VE_EncodingParams& p) {
                               // The peak must stay well above the mean: validate turns RCType 3
                               // into constant rate once 0.9 times the peak is no more than the
                               // mean. Here that is 2.7 times the mean, so variable rate is kept.
                               p.RCType = 3;
                               p.MaxBitrate = 3 * p.Bitrate;
                             },
                             "Advanced Simple Profile", "Advanced Simple@L3"},
                    ToolCase{"QuarterPel", [](VE_EncodingParams& p) { p.QuarterPel = 1; },
                             "Advanced Simple Profile", "Advanced Simple@L3"},
                    ToolCase{"Interlaced", [](VE_EncodingParams& p) { p.Interlaced = p.TFF = 1; },
                             "Advanced Simple Profile", "Advanced Simple@L3"},
                    ToolCase{"DataPartitioning",
                             [](VE_EncodingParams& p) {
                               // Partitioning is refused together with Interlaced, so the two
                               // tools have separate cases.
                               p.DataPartition = 1;
                               // Given in bits; coreSettings divides by 8 and asks the core for
                               // packets of 1024 bytes.
                               p.VideoPacket = 8 * 1024;
                             },
                             "Advanced Simple Profile", "Advanced Simple@L3"}),
    [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

}  // namespace
