// Streams with motion from kr4venc: quality against a zero-motion coder, field motion in
// interlaced pictures, and the VCD, SVCD and DVD forms through the authoring tools.

#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace venc {
namespace {

using fixture::ReadAll;
using fixture::TempDir;
using fixture::ToolResult;

ToolResult Shell(const std::string& command) { return fixture::Run(command); }

const std::string kTool = std::string(KR4_BIN_DIR) + "/kr4venc";

std::string Quote(const std::filesystem::path& path) {
  std::string quoted = path.string();
  quoted.insert(quoted.begin(), '\'');
  quoted.push_back('\'');
  return quoted;
}

// A Y4M clip from an ffmpeg filter graph over lavfi sources.
bool MakeClip(const std::string& graph, int frames, const std::filesystem::path& out) {
  return Shell("ffmpeg -nostdin -v error -y " + graph + " -frames:v " + std::to_string(frames) +
               " " + Quote(out))
             .status == 0;
}

// Luma PSNR over all frames (from the summed squared error) of two 4:2:0 files, decoded by ffmpeg.
double LumaPsnr(const std::filesystem::path& a, const std::filesystem::path& b, int width,
                int height, const TempDir& dir) {
  const auto rawA = dir / "a.yuv", rawB = dir / "b.yuv";
  if (Shell("ffmpeg -nostdin -v error -y -i " + Quote(a) + " -f rawvideo -pix_fmt yuv420p " +
            Quote(rawA))
              .status != 0 ||
      Shell("ffmpeg -nostdin -v error -y -i " + Quote(b) + " -f rawvideo -pix_fmt yuv420p " +
            Quote(rawB))
              .status != 0)
    return 0.0;
  const std::vector<std::uint8_t> x = ReadAll(rawA), y = ReadAll(rawB);
  const std::size_t frame = static_cast<std::size_t>(width) * height * 3 / 2,
                    luma = static_cast<std::size_t>(width) * height;
  if (x.size() != y.size() || x.empty() || x.size() % frame != 0) return 0.0;
  double squares = 0.0;
  std::size_t count = 0;
  for (std::size_t f = 0; f < x.size(); f += frame) {
    for (std::size_t i = 0; i < luma; ++i) {
      const double d = static_cast<double>(x[f + i]) - y[f + i];
      squares += d * d;
    }
    count += luma;
  }
  return squares == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / squares);
}

bool DecodesCleanly(const std::filesystem::path& stream) {
  const ToolResult r = Shell("ffmpeg -nostdin -v error -err_detect:v +careful+explode -xerror -i " +
                             Quote(stream) + " -f null -");
  return r.status == 0 && r.output.empty();
}

int Mpeg2decFrames(const std::filesystem::path& stream) {
  const ToolResult r = Shell("mpeg2dec -o null " + Quote(stream));
  const size_t at = r.output.find(" frames decoded");
  if (at == std::string::npos) return -1;
  size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(r.output[start - 1]))) --start;
  return start == at ? -1 : std::stoi(r.output.substr(start, at - start));
}

// Macroblocks that ffmpeg reports as predicted with field vectors.
int FieldMotionMacroblocks(const std::filesystem::path& stream) {
  const ToolResult r = Shell("ffmpeg -nostdin -debug mb_type -i " + Quote(stream) + " -f null -");
  int count = 0;
  for (size_t at = r.output.find("-="); at != std::string::npos; at = r.output.find("-=", at + 1))
    if (at > 0 && std::strchr("<>X", r.output[at - 1])) ++count;
  return count;
}

// Sequence header and picture headers of an elementary stream, by its start codes.
struct BufferPlan {
  double rate = 0.0;              // bits per second
  double buffer = 0.0;            // bits
  std::vector<double> starts;     // bit position of each picture start code, then the end
  std::vector<long long> delays;  // vbv_delay of each picture
};

BufferPlan PlanOf(const std::vector<std::uint8_t>& s) {
  BufferPlan plan;
  for (std::size_t i = 0; i + 12 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const std::uint8_t* b = &s[i];
    if (b[3] == 0xB3 && plan.rate == 0.0) {
      plan.rate = 400.0 * ((b[8] << 10) | (b[9] << 2) | (b[10] >> 6));
      plan.buffer = 16384.0 * (((b[10] & 0x1F) << 5) | (b[11] >> 3));
    } else if (b[3] == 0x00) {
      plan.starts.push_back(8.0 * static_cast<double>(i));
      plan.delays.push_back(((b[5] & 7) << 13) | (b[6] << 5) | (b[7] >> 3));
    }
  }
  plan.starts.push_back(8.0 * static_cast<double>(s.size()));
  return plan;
}

// Replays the stream through the decoder buffer of its sequence header: each picture is removed
// at its start's arrival plus its vbv_delay, or, where vbv_delay is 0xFFFF, a picture period
// after the previous one, the first when the buffer is full. The first fault found, or "".
std::string VbvFault(const std::filesystem::path& stream, double pictureRate) {
  const BufferPlan plan = PlanOf(ReadAll(stream));
  if (plan.rate == 0.0 || plan.starts.size() < 2) return "no sequence or picture header";
  double occupancy = plan.buffer;
  for (std::size_t i = 0; i + 1 < plan.starts.size(); ++i) {
    const double bits = plan.starts[i + 1] - plan.starts[i];
    if (plan.delays[i] != 0xFFFF) {
      const double removal =
          plan.starts[i] / plan.rate + static_cast<double>(plan.delays[i]) / 90000.0;
      if (plan.starts[i + 1] > removal * plan.rate + 8.0)
        return "underflow at picture " + std::to_string(i);
      if (removal * plan.rate - plan.starts[i] > plan.buffer)
        return "overflow at picture " + std::to_string(i);
      continue;
    }
    if (i > 0) occupancy = std::min(plan.buffer, occupancy + plan.rate / pictureRate);
    if (occupancy < bits) return "underflow at picture " + std::to_string(i);
    occupancy -= bits;
  }
  return "";
}

// A form's video with ffmpeg's MPEG audio, multiplexed by mplex: its messages.
std::string Multiplex(const std::string& format, const std::filesystem::path& video, int audioRate,
                      const std::filesystem::path& out, const TempDir& dir) {
  const auto audio = dir / "audio.mp2";
  Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=" +
        std::to_string(audioRate) + " -t 4 -ac 2 -c:a mp2 -b:a 224k " + Quote(audio));
  return Shell("mplex -f " + format + " -o " + Quote(out) + " " + Quote(video) + " " + Quote(audio))
      .output;
}

bool HasWarningOrError(const std::string& output) {
  return output.find("WARN") != std::string::npos || output.find("ERROR") != std::string::npos;
}

// A pan over a still picture with detail everywhere, so that motion is worth finding.
constexpr const char* kPan =
    "-f lavfi -i mandelbrot=size=1280x960:rate=25 "
    "-vf \"loop=loop=-1:size=1:start=0,format=yuv420p,crop=720:576:x='3*n':y='n'\"";

// The zero-motion baseline: ffmpeg's MPEG-2 coder with its motion search off, at the same rate.
TEST(VencMotion, PanGainsOverZeroMotion) {
  TempDir dir;
  const auto clip = dir / "pan.y4m", ours = dir / "ours.m2v", zero = dir / "zero.m2v";
  ASSERT_TRUE(MakeClip(kPan, 50, clip));
  ASSERT_EQ(Shell(kTool + " --mpeg 2 --control cbr --bitrate 4000000 --n 12 --m 3 " + Quote(clip) +
                  " " + Quote(ours))
                .status,
            0);
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i " + Quote(clip) +
                  " -c:v mpeg2video -b:v 4M -minrate 4M -maxrate 4M "
                  "-bufsize 1835008 -g 12 -bf 2 -motion_est zero -threads 1 " +
                  Quote(zero))
                .status,
            0);
  EXPECT_TRUE(DecodesCleanly(ours));
  EXPECT_EQ(Mpeg2decFrames(ours), 50);
  const double withMotion = LumaPsnr(ours, clip, 720, 576, dir);
  const double withoutMotion = LumaPsnr(zero, clip, 720, 576, dir);
  RecordProperty("psnr_motion", std::to_string(withMotion));
  RecordProperty("psnr_zero_motion", std::to_string(withoutMotion));
  EXPECT_GE(withMotion, withoutMotion + 3.0)
      << withMotion << " dB against " << withoutMotion << " dB";
}

// Top half a zooming picture, bottom half a pan, woven into top-field-first frames: the moving
// combed macroblocks get field motion, and both decoders agree on what the field vectors mean.
TEST(VencMotion, InterlacedPicturesUseFieldMotion) {
  TempDir dir;
  const auto clip = dir / "woven.y4m", stream = dir / "woven.m2v";
  ASSERT_TRUE(MakeClip(
      "-f lavfi -i mandelbrot=size=720x576:rate=50 -f lavfi -i testsrc2=size=1440x576:rate=50 "
      "-filter_complex \"[1:v]loop=loop=-1:size=1:start=0,crop=720:576:x='4*n':y=0[bg];"
      "[0:v]crop=720:288:0:0[top];[bg][top]overlay=0:0,format=yuv420p,"
      "tinterlace=mode=interleave_top,setfield=tff\"",
      25, clip));
  ASSERT_EQ(Shell(kTool + " --mpeg 2 --control cbr --bitrate 6000000 --n 12 --m 3 " + Quote(clip) +
                  " " + Quote(stream))
                .status,
            0);
  EXPECT_TRUE(DecodesCleanly(stream));
  EXPECT_GE(FieldMotionMacroblocks(stream), 100);
  const auto pictures = dir / "mpeg2dec";
  std::filesystem::create_directories(pictures);
  const std::vector<fixture::Frame> byLibmpeg2 =
      fixture::DecodeWithMpeg2dec(stream, pictures, 720, 576, false);
  std::string errors;
  const std::vector<fixture::Frame> byFfmpeg =
      fixture::DecodeWithFfmpeg(stream, 720, 576, false, errors);
  ASSERT_EQ(byLibmpeg2.size(), 25u);
  ASSERT_EQ(byFfmpeg.size(), 25u) << errors;
  for (std::size_t i = 0; i < byFfmpeg.size(); ++i) {
    double squares = 0.0;
    for (std::size_t k = 0; k < byFfmpeg[i].y.samples.size(); ++k) {
      const double d = static_cast<double>(byFfmpeg[i].y.samples[k]) - byLibmpeg2[i].y.samples[k];
      squares += d * d;
    }
    const double mse = squares / static_cast<double>(byFfmpeg[i].y.samples.size());
    EXPECT_LT(mse, 0.5) << "picture " << i << ": the decoders disagree";
  }
  EXPECT_GE(LumaPsnr(stream, clip, 720, 576, dir), 35.0);
}

// Four seconds of detailed motion in one authoring form, multiplexed with ffmpeg's MPEG audio;
// the video checked against its decoder buffer and mplex's verdict. The program stream's path.
std::filesystem::path EncodeForm(const TempDir& dir, const std::string& size,
                                 const std::string& options, const std::string& muxFormat,
                                 int audioRate) {
  const auto clip = dir / "clip.y4m", video = dir / "video.mpv", program = dir / "program.mpg";
  EXPECT_TRUE(
      MakeClip("-f lavfi -i mandelbrot=size=" + size + ":rate=25 -vf format=yuv420p", 100, clip));
  EXPECT_EQ(
      Shell(kTool + " " + options + " --n 12 --m 3 " + Quote(clip) + " " + Quote(video)).status, 0);
  EXPECT_EQ(VbvFault(video, 25.0), "");
  const std::string mux = Multiplex(muxFormat, video, audioRate, program, dir);
  EXPECT_NE(mux.find("no under-runs"), std::string::npos) << mux;
  return program;
}

ToolResult MakeImage(const TempDir& dir, const std::string& type,
                     const std::filesystem::path& program) {
  return Shell("cd " + Quote(dir / "") + " && vcdimager -t " + type + " -c disc.cue -b disc.bin " +
               Quote(program));
}

TEST(VencMotion, VideoCdForm) {
  TempDir dir;
  const auto program =
      EncodeForm(dir, "352x288", "--mpeg 1 --form vcd --control cbr --bitrate 1150000", "1", 44100);
  const ToolResult image = MakeImage(dir, "vcd2", program);
  EXPECT_EQ(image.status, 0);
  EXPECT_FALSE(HasWarningOrError(image.output)) << image.output;
}

// No part of the encoder writes scan information, so vcdimager's warning about it is expected.
TEST(VencMotion, SuperVideoCdForm) {
  TempDir dir;
  const auto program = EncodeForm(
      dir, "480x576", "--mpeg 2 --form svcd --control vbr --bitrate 2200000 --maxrate 2500000", "4",
      44100);
  const ToolResult image = MakeImage(dir, "svcd", program);
  EXPECT_EQ(image.status, 0);
  std::string rest = image.output;
  const std::string expected = "++ WARN: mpeg stream contained no scan information (user) data\n";
  const std::size_t at = rest.find(expected);
  EXPECT_NE(at, std::string::npos) << rest;
  if (at != std::string::npos) rest.erase(at, expected.size());
  EXPECT_FALSE(HasWarningOrError(rest)) << rest;
}

TEST(VencMotion, DvdForm) {
  TempDir dir;
  const auto program =
      EncodeForm(dir, "720x576", "--mpeg 2 --form dvd --control cbr --bitrate 6000000", "8", 48000);
  const auto disc = dir / "disc";
  const ToolResult author =
      Shell("VIDEO_FORMAT=PAL dvdauthor -o " + Quote(disc) + " -t " + Quote(program) +
            " && VIDEO_FORMAT=PAL dvdauthor -o " + Quote(disc) + " -T");
  EXPECT_EQ(author.status, 0) << author.output;
  EXPECT_FALSE(HasWarningOrError(author.output)) << author.output;
  EXPECT_TRUE(DecodesCleanly(disc / "VIDEO_TS" / "VTS_01_1.VOB"));
}

}  // namespace
}  // namespace venc
