// kdec end to end: the streams of outside encoders judged against ffmpeg's and libmpeg2's
// pictures, the same pictures whatever the input pieces, damaged and cut streams, usage.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kalemdec/decoder/mpeg_video_decoder.h"
#include "kalemdec/decoder/tests/field_stream_helpers.h"
#include "kalemdec/decoder/tests/sequence_stream_helpers.h"
#include "media_files/y4m.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "tools/kdec/tests/picture_measures.h"

namespace {

using venc::fixture::Frame;
using venc::fixture::TempDir;

const std::string kTool = std::string(KR4_BIN_DIR) + "/kdec";

struct StreamCase {
  const char* name;
  const char* encode;  // the command that writes $OUT, $SRC the lavfi source
  int width, height;
  bool chroma422;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

using kdec::testing::ReadBytes;

std::string Replace(std::string text, const std::string& key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

std::string MakeStream(const TempDir& dir, const StreamCase& c) {
  const std::string out = (dir / "in.m2v").string();
  const std::string source =
      "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=25";
  const std::string command = Replace(Replace(c.encode, "$OUT", out), "$SRC", source) + " 2>&1";
  const auto made = venc::fixture::Run(command);
  EXPECT_EQ(made.status, 0) << command << "\n" << made.output;
  return out;
}

// kdec's raw planes as frames.
std::vector<Frame> KdecFrames(const std::string& raw, const StreamCase& c) {
  return kdec::testing::ReadFrames(raw, c.width, c.height, c.chroma422);
}

using kdec::testing::Psnr;

// kdec's exit code (not the wait status) and its output.
venc::fixture::ToolResult Kdec(const std::string& arguments) {
  venc::fixture::ToolResult r = venc::fixture::Run(kTool + " " + arguments + " 2>&1");
  r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  return r;
}

// Holds kdec's pictures of `stream` (decoded with `options`) to ffmpeg's and libmpeg2's.
void ExpectMatches(const TempDir& dir, const std::string& stream, const StreamCase& c,
                   const std::vector<Frame>& ffmpeg, const std::vector<Frame>& libmpeg2,
                   const std::string& options = "", double bar = 60.0) {
  const std::string raw = (dir / "out.yuv").string();
  const auto run = Kdec(options + " --format i420 " + stream + " " + raw);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<Frame> ours = KdecFrames(raw, c);
  EXPECT_EQ(ours.size(), ffmpeg.size()) << options;
  EXPECT_GE(ours.size(), libmpeg2.size());  // libmpeg2 may drop the last pictures
  EXPECT_GE(Psnr(ours, ffmpeg), bar) << options;
  EXPECT_GE(Psnr(ours, libmpeg2), bar) << options;
}

std::vector<Frame> DecodeWithMpeg2dec(const TempDir& dir, const std::string& stream,
                                      const StreamCase& c) {
  const std::filesystem::path work = dir / "mpeg2dec";
  std::filesystem::create_directory(work);
  return venc::fixture::DecodeWithMpeg2dec(stream, work, c.width, c.height, c.chroma422);
}

class KdecStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(KdecStreamTest, MatchesFfmpegAndLibmpeg2) {
  const StreamCase& c = GetParam();
  TempDir dir;
  const std::string stream = MakeStream(dir, c);
  std::string errors;
  const std::vector<Frame> ffmpeg =
      venc::fixture::DecodeWithFfmpeg(stream, c.width, c.height, c.chroma422, errors);
  ASSERT_FALSE(ffmpeg.empty()) << errors;
  ExpectMatches(dir, stream, c, ffmpeg, DecodeWithMpeg2dec(dir, stream, c));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, KdecStreamTest,
    testing::Values(
        StreamCase{"mpeg1_ibbp",
                   "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 12 -c:v mpeg1video "
                   "-bf 2 -g 6 -q:v 4 $OUT",
                   176, 144, false},
        StreamCase{"mpeg2_interlaced",
                   "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 10 -c:v mpeg2video "
                   "-bf 2 -g 5 -q:v 5 -flags +ilme+ildct -top 1 $OUT",
                   352, 288, false},
        StreamCase{"mpeg2_422",
                   "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 8 -c:v mpeg2video "
                   "-pix_fmt yuv422p -bf 2 -g 5 -q:v 5 $OUT",
                   176, 144, true},
        StreamCase{"mpeg2_intra_vlc_alternate_nonlinear_dc10",
                   "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 8 -c:v mpeg2video "
                   "-bf 2 -g 5 -q:v 5 -qmax 28 -intra_vlc 1 -alternate_scan 1 "
                   "-non_linear_quant 1 -dc 10 $OUT",
                   176, 144, false},
        StreamCase{"mpeg2_custom_matrices",
                   "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 8 -c:v mpeg2video "
                   "-bf 2 -g 5 -q:v 5 -intra_matrix "
                   "8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,"
                   "34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,"
                   "59,60,61,62,63,64,65,66,67,68,69,70,71 -inter_matrix "
                   "20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,"
                   "45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,"
                   "70,71,72,73,74,75,76,77,78,79,80,81,82,83 $OUT",
                   176, 144, false},
        StreamCase{"mpeg2enc_interlaced",
                   "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 12 -pix_fmt yuv420p "
                   "-vf setfield=tff -f yuv4mpegpipe - | mpeg2enc -v 0 -f 3 -I 1 -g 6 -G 6 "
                   "-b 3000 -o $OUT",
                   352, 288, false},
        // A still picture that turns to its negative at the fifth: runs of skipped
        // macroblocks in P and B pictures, predicted from either side, whose references
        // differ.
        StreamCase{"mpeg2_still_scene_cut",
                   "ffmpeg -nostdin -v error -y -f lavfi -i "
                   "\"$SRC,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/25/TB,"
                   "negate=enable='gte(n,4)'\" -frames:v 15 -c:v mpeg2video -bf 2 -g 15 -q:v 4 "
                   "-flags +ilme+ildct -top 1 $OUT",
                   352, 288, false},
        StreamCase{"height_over_2800",
                   "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 4 -c:v mpeg2video "
                   "-bf 1 -g 4 -q:v 5 $OUT",
                   64, 2880, false},
        StreamCase{"size_not_whole_macroblocks",
                   "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 6 -c:v mpeg2video "
                   "-bf 2 -g 6 -q:v 5 $OUT",
                   1000, 562, false}));

// Interlaced sequences code their macroblock rows in pairs: at heights that are no multiple
// of 32 the last coded row lies below the picture, and later pictures predict from it. Every
// picture matches ffmpeg's, with no slice reported damaged. A group of 12 and the next key
// picture: P and B pictures predict from the rows below.
TEST(KdecInterlaced, HeightsOffTheRowPairsDecodeEveryCodedRow) {
  TempDir dir;
  for (const StreamCase& c : {StreamCase{"352x240", "-pix_fmt yuv420p", 352, 240, false},
                              StreamCase{"720x486", "-pix_fmt yuv420p", 720, 486, false},
                              StreamCase{"720x486_422", "-pix_fmt yuv422p", 720, 486, true},
                              StreamCase{"1280x720", "-pix_fmt yuv420p", 1280, 720, false}}) {
    SCOPED_TRACE(c.name);
    const std::string encode = "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 13 " +
                               std::string(c.encode) +
                               " -c:v mpeg2video -b:v 6M -g 12 -bf 2 -flags +ilme+ildct -top 1 "
                               "-threads 1 $OUT";
    const std::string stream =
        MakeStream(dir, StreamCase{c.name, encode.c_str(), c.width, c.height, c.chroma422});
    std::string errors;
    const std::vector<Frame> ffmpeg =
        venc::fixture::DecodeWithFfmpeg(stream, c.width, c.height, c.chroma422, errors);
    ASSERT_EQ(ffmpeg.size(), 13u) << errors;
    const std::string raw = (dir / "out.yuv").string();
    const auto run = Kdec("--format i420 " + stream + " " + raw);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("damaged"), std::string::npos) << run.output;
    const std::vector<Frame> ours = KdecFrames(raw, c);
    EXPECT_EQ(ours.size(), ffmpeg.size());
    EXPECT_GE(kdec::testing::WeakestPsnr(ours, ffmpeg), 45.0);
  }
}

// Field pictures and dual prime, which no encoder at hand writes: streams of our own
// test writer over testsrc2 pictures. The outside decoders must first agree with each other.
class KdecWrittenStreamTest : public testing::TestWithParam<kalem::testing::StreamShape> {};

// ffmpeg's error-resilience bookkeeping miscounts field pictures under +explode, so its
// decode here is judged by a silent log and by libmpeg2's agreement instead. These streams
// chain many half-sample predictions without residual, so the faster levels' own rounding
// of averages drifts further than on encoders' streams: the exact plain level is held to
// the outside decoders' scale, the default level to a looser bar.
TEST_P(KdecWrittenStreamTest, MatchesFfmpegAndLibmpeg2) {
  constexpr int kFrames = 6;
  const StreamCase c{"written", "", 176, 128, false};
  TempDir dir;
  const std::string source = (dir / "source.yuv").string();
  const auto made = venc::fixture::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x128:rate=25 -frames:v 6 "
      "-f rawvideo -pix_fmt yuv420p " +
      source + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string stream = (dir / "in.m2v").string();
  venc::fixture::WriteFile(stream, kalem::testing::WriteFieldStream(ReadBytes(source), c.width,
                                                                    c.height, kFrames, GetParam()));
  const std::string theirs = (dir / "ffmpeg.yuv").string();
  const auto decoded = venc::fixture::Run("ffmpeg -nostdin -v error -i " + stream +
                                          " -f rawvideo -pix_fmt yuv420p -y " + theirs + " 2>&1");
  ASSERT_EQ(decoded.status, 0) << decoded.output;
  ASSERT_EQ(decoded.output, "");
  const std::vector<Frame> ffmpeg = KdecFrames(theirs, c);
  const std::vector<Frame> libmpeg2 = DecodeWithMpeg2dec(dir, stream, c);
  ASSERT_EQ(ffmpeg.size(), static_cast<size_t>(kFrames));
  ASSERT_GE(libmpeg2.size() + 2, ffmpeg.size());
  ASSERT_GE(Psnr(ffmpeg, libmpeg2), 60.0);
  ExpectMatches(dir, stream, c, ffmpeg, libmpeg2, "--level 0");
  ExpectMatches(dir, stream, c, ffmpeg, libmpeg2, "", 50.0);
}

using kalem::testing::Motion;
using kalem::testing::StreamShape;

INSTANTIATE_TEST_SUITE_P(
    Written, KdecWrittenStreamTest,
    testing::Values(
        StreamShape{"field_top_first_dual_prime",
                    true,
                    false,
                    3,
                    false,
                    false,
                    {Motion::kField, Motion::k16x8, Motion::kDualPrime},
                    true},
        StreamShape{"field_bottom_first_dual_prime",
                    true,
                    true,
                    6,
                    false,
                    false,
                    {Motion::kDualPrime, Motion::kField, Motion::k16x8},
                    false,
                    1},
        StreamShape{
            "field_with_b", true, false, 6, true, false, {Motion::kField, Motion::k16x8}, true},
        StreamShape{"field_one_frame_per_gop",
                    true,
                    true,
                    1,
                    false,
                    true,
                    {Motion::kField, Motion::k16x8},
                    true},
        StreamShape{"frame_dual_prime",
                    false,
                    false,
                    3,
                    false,
                    false,
                    {Motion::kFrame, Motion::kField, Motion::kDualPrime},
                    true},
        StreamShape{"frame_bottom_first_with_b",
                    false,
                    true,
                    6,
                    true,
                    false,
                    {Motion::kField, Motion::kFrame},
                    true,
                    3}),
    [](const testing::TestParamInfo<StreamShape>& info) { return info.param.name; });

// PSNR over the colour bytes of two BGRX pictures, `b` read with its rows turned over when
// `turned`.
double RgbPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height,
               bool turned) {
  const size_t row = static_cast<size_t>(width) * 4, rows = a.size() / row;
  const size_t h = static_cast<size_t>(height);
  double squares = 0, count = 0;
  for (size_t r = 0; r < rows && a.size() == b.size(); ++r) {
    const size_t other = turned ? r / h * h + (h - 1 - r % h) : r;
    for (size_t k = 0; k < row; ++k) {
      if (k % 4 == 3) continue;
      const double d = static_cast<double>(a[r * row + k]) - b[other * row + k];
      squares += d * d;
      ++count;
    }
  }
  return count == 0 ? 0.0 : squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / squares);
}

class KdecRgbTest : public testing::TestWithParam<StreamCase> {};

// Our converter's formula differs a little from ffmpeg's, so the bar is lower than for
// planes; a picture upside down would fall far below it.
TEST_P(KdecRgbTest, MatchesFfmpegsRgbUpright) {
  const StreamCase& c = GetParam();
  TempDir dir;
  const std::string stream = MakeStream(dir, c);
  const std::string ours = (dir / "ours.rgb").string(), theirs = (dir / "theirs.rgb").string();
  const auto run = Kdec("--format rgb32 " + stream + " " + ours);
  ASSERT_EQ(run.status, 0) << run.output;
  const auto made = venc::fixture::Run("ffmpeg -nostdin -v error -y -i " + stream +
                                       " -f rawvideo -pix_fmt bgr0 " + theirs + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::vector<uint8_t> a = ReadBytes(ours), b = ReadBytes(theirs);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size() % (static_cast<size_t>(c.width) * c.height * 4), 0u);
  EXPECT_GE(RgbPsnr(a, b, c.width, c.height, false), 35.0);
  EXPECT_LT(RgbPsnr(a, b, c.width, c.height, true), 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rgb, KdecRgbTest,
    testing::Values(StreamCase{"planar420",
                               "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 4 -c:v "
                               "mpeg2video -bf 1 -g 4 -q:v 4 $OUT",
                               176, 144, false},
                    StreamCase{"planar422",
                               "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 4 -c:v "
                               "mpeg2video -pix_fmt yuv422p -bf 1 -g 4 -q:v 4 $OUT",
                               176, 144, true}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A long group at full size, where each level's rounding of predictions has room to drift
// from the standards' before the next I picture: the weakest picture of each level against
// ffmpeg's, just under what the levels give today.
TEST(KdecLevels, DriftOverAFullSizeGroupStaysWhereItIs) {
  TempDir dir;
  const StreamCase c{"gop15",
                     "ffmpeg -nostdin -v error -y -f lavfi -i $SRC,noise=alls=6:allf=t "
                     "-frames:v 30 -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835008 -g 15 "
                     "-bf 2 -flags +ilme+ildct -top 1 $OUT",
                     720, 576, false};
  const std::string stream = MakeStream(dir, c);
  std::string errors;
  const std::vector<Frame> ffmpeg =
      venc::fixture::DecodeWithFfmpeg(stream, c.width, c.height, c.chroma422, errors);
  ASSERT_EQ(ffmpeg.size(), 30u) << errors;
  const double kBars[] = {65.0, 47.5, 54.5};
  for (int level = 0; level <= 2; ++level) {
    const std::string raw = (dir / "out.yuv").string();
    const auto run =
        Kdec("--level " + std::to_string(level) + " --format i420 " + stream + " " + raw);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<Frame> ours = KdecFrames(raw, c);
    ASSERT_EQ(ours.size(), ffmpeg.size());
    const double weakest = kdec::testing::WeakestPsnr(ours, ffmpeg);
    std::printf("level %d: weakest picture %.1f dB\n", level, weakest);
    EXPECT_GE(weakest, kBars[level]) << "level " << level;
  }
}

// The stream every piece-size case cuts: interlaced, with B pictures.
// One thread: ffmpeg's threaded MPEG-2 encoder does not make the same bytes every time, and
// where the damage falls must not vary from run to run.
std::string PieceStream(const TempDir& dir) {
  return MakeStream(dir, {"pieces",
                          "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 8 -c:v "
                          "mpeg2video -threads 1 -bf 2 -g 4 -q:v 6 -flags +ilme+ildct $OUT",
                          176, 144, false});
}

// Every picture's planes, fed through the interface in pieces of the sizes `next` gives.
template <class NextSize>
std::vector<uint8_t> DecodeInPieces(const std::vector<uint8_t>& stream, NextSize next) {
  kalem::MpegVideoDecoder* decoder = nullptr;
  EXPECT_TRUE(kalem::CreateMpegVideoDecoder(&decoder));
  std::vector<uint8_t> out;
  const auto drain = [&] {
    const kalem::PictureDescriptor* p = nullptr;
    int64_t number = 0;
    uint32_t last = 0;
    while (decoder->GetPicture(&p, &number, &last) == kalem::kDecS_OK && p != nullptr) {
      out.insert(out.end(), p->outputBase, p->outputBase + 176 * 144 * 3 / 2);
    }
  };
  for (size_t at = 0; at < stream.size();) {
    kalem::DecoderInputRecord record;
    record.data = stream.data() + at;
    record.length = static_cast<uint32_t>(std::min(next(), stream.size() - at));
    uint32_t consumed = 0;
    EXPECT_EQ(decoder->Decode(&record, &consumed, 0), kalem::kDecS_OK);
    at += consumed;
    drain();
  }
  kalem::DecoderInputRecord end;
  uint32_t consumed = 0;
  decoder->Decode(&end, &consumed, 1);
  drain();
  kalem::DestroyMpegVideoDecoder(&decoder);
  return out;
}

// The levels differ only in how predictions round: pictures coded without prediction are
// the same at every level, and with prediction the levels stay close to one another. The
// instruction set never changes a picture.
TEST(KdecLevels, IntraPicturesAreTheSameAtEveryLevel) {
  TempDir dir;
  const StreamCase intra{"intra",
                         "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 3 "
                         "-c:v mpeg2video -g 1 -q:v 3 -flags +ilme+ildct -top 1 $OUT",
                         176, 144, false};
  const StreamCase predicted{"predicted",
                             "ffmpeg -nostdin -v error -y -f lavfi -i $SRC "
                             "-frames:v 9 -c:v mpeg2video -bf 2 -g 9 -q:v 3 $OUT",
                             176, 144, false};
  for (const StreamCase& c : {intra, predicted}) {
    const bool intraOnly = std::string(c.name) == "intra";
    const std::string stream = MakeStream(dir, c);
    std::vector<std::vector<Frame>> levels;
    for (int level = 0; level <= 2; ++level) {
      const std::string raw = (dir / ("level" + std::to_string(level))).string();
      const auto run =
          Kdec("--level " + std::to_string(level) + " --format i420 " + stream + " " + raw);
      ASSERT_EQ(run.status, 0) << run.output;
      levels.push_back(KdecFrames(raw, c));
    }
    for (int level = 1; level <= 2; ++level) {
      ASSERT_EQ(levels[level].size(), levels[0].size()) << c.name;
      const bool same = ReadBytes((dir / ("level" + std::to_string(level))).string()) ==
                        ReadBytes((dir / "level0").string());
      if (intraOnly) {
        EXPECT_TRUE(same) << "level " << level;
      } else {
        // The first picture is the group's I picture; the others are predicted.
        EXPECT_TRUE(levels[level][0].y.samples == levels[0][0].y.samples) << "level " << level;
        EXPECT_GE(Psnr(levels[level], levels[0]), 40.0) << "level " << level;
      }
    }
    // Narrower instruction sets give what the processor's widest forms give.
    for (const std::string cpu : {"sse2", "plain"}) {
      const std::string narrow = (dir / cpu).string();
      const auto run = venc::fixture::Run("KR4_CPU=" + cpu + " " + kTool + " --format i420 " +
                                          stream + " " + narrow + " 2>&1");
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(ReadBytes(narrow) == ReadBytes((dir / "level2").string()))
          << c.name << " " << cpu;
    }
  }
}

TEST(KdecPieces, EveryPieceSizeGivesTheSamePictures) {
  TempDir dir;
  const std::string stream = PieceStream(dir);
  const auto whole = Kdec("--format i420 " + stream + " " + (dir / "whole.yuv").string());
  ASSERT_EQ(whole.status, 0) << whole.output;
  const std::vector<uint8_t> expected = ReadBytes((dir / "whole.yuv").string());
  ASSERT_EQ(expected.size(), 8u * 176 * 144 * 3 / 2);
  for (int chunk : {1, 7, 188, 4096}) {
    const std::string out = (dir / ("chunk" + std::to_string(chunk))).string();
    const auto run =
        Kdec("--chunk " + std::to_string(chunk) + " --format i420 " + stream + " " + out);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(ReadBytes(out) == expected) << "chunk " << chunk;
  }
  // The interface gives its pictures in Y, Cr, Cb order; compare among themselves.
  const std::vector<uint8_t> bytes = ReadBytes(stream);
  const std::vector<uint8_t> reference = DecodeInPieces(bytes, [] { return size_t{1} << 20; });
  std::mt19937 random(7);
  const std::vector<uint8_t> pieces =
      DecodeInPieces(bytes, [&random] { return size_t{1} + random() % 3000; });
  EXPECT_EQ(reference.size(), expected.size());
  EXPECT_TRUE(pieces == reference);
}

struct DamageCase {
  const char* name;
  double keep;    // the part of the stream left intact
  bool truncate;  // cut there, else noise after it
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class KdecDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(KdecDamageTest, PicturesBeforeTheDamageStay) {
  const DamageCase& c = GetParam();
  TempDir dir;
  const std::string stream = PieceStream(dir);
  const std::string clean = (dir / "clean.yuv").string();
  ASSERT_EQ(Kdec("--format i420 " + stream + " " + clean).status, 0);
  std::vector<uint8_t> bytes = ReadBytes(stream);
  const size_t keep = static_cast<size_t>(static_cast<double>(bytes.size()) * c.keep);
  if (c.truncate) {
    bytes.resize(keep);
  } else {
    std::mt19937 random(11);
    for (size_t i = keep; i < bytes.size(); ++i) {
      if (random() % 16 == 0) bytes[i] = static_cast<uint8_t>(random());
    }
  }
  venc::fixture::WriteFile(dir / "damaged.m2v", bytes);
  const std::string out = (dir / "damaged.yuv").string();
  const auto run = Kdec("--format i420 " + (dir / "damaged.m2v").string() + " " + out);
  EXPECT_TRUE(run.status >= 0 && run.status <= 2) << run.output;
  EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
  // Pictures that lie wholly before the damage: all but the two the damage may reach.
  const std::vector<uint8_t> expected = ReadBytes(clean), got = ReadBytes(out);
  const size_t picture = 176 * 144 * 3 / 2;
  const size_t pictures = got.size() / picture;
  const size_t whole = static_cast<size_t>(8 * c.keep);
  ASSERT_GE(pictures + 2, whole);
  const size_t same = std::min(pictures, whole > 2 ? whole - 2 : 0);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + same * picture, expected.begin()));
}

INSTANTIATE_TEST_SUITE_P(Damage, KdecDamageTest,
                         testing::Values(DamageCase{"cut_in_the_middle", 0.5, true},
                                         DamageCase{"cut_near_the_start", 0.1, true},
                                         DamageCase{"noise_after_half", 0.5, false},
                                         DamageCase{"noise_everywhere", 0.0, false}));

// A sequence header zeroed after its start code: kdec warns once, goes on, and says how many
// pictures the damage cost. A repeated header costs none, the first one its whole group.
TEST(KdecDamage, ARefusedSequenceHeaderCostsOnlyWhatDependsOnIt) {
  TempDir dir;
  const StreamCase c{"headers",
                     "ffmpeg -nostdin -v error -y -f lavfi -i $SRC -frames:v 43 -c:v mpeg2video "
                     "-bf 2 -g 12 -q:v 6 $OUT",
                     176, 144, false};
  const std::string stream = MakeStream(dir, c);
  const std::string clean = (dir / "clean.yuv").string();
  ASSERT_EQ(Kdec("--format i420 " + stream + " " + clean).status, 0);
  const std::vector<uint8_t> bytes = ReadBytes(stream);
  std::vector<size_t> headers;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3) {
      headers.push_back(i);
    }
  }
  ASSERT_GE(headers.size(), 3u);
  for (const bool first : {false, true}) {
    std::vector<uint8_t> damaged = bytes;
    const size_t at = headers[first ? 0 : headers.size() / 2];
    std::fill(damaged.begin() + at + 4, damaged.begin() + at + 12, 0);
    venc::fixture::WriteFile(dir / "damaged.m2v", damaged);
    const std::string out = (dir / "damaged.yuv").string();
    const auto run =
        Kdec("--chunk 4096 --format i420 " + (dir / "damaged.m2v").string() + " " + out);
    const size_t warning = run.output.find("the stream is refused at byte");
    EXPECT_NE(warning, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("the stream is refused", warning + 1), std::string::npos)
        << run.output;
    const size_t pictures = ReadBytes(out).size() / (176 * 144 * 3 / 2);
    if (first) {
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_NE(run.output.find(std::to_string(43 - pictures) + " of 43 pictures lost"),
                std::string::npos)
          << run.output;
      EXPECT_GE(pictures, 30u);
    } else {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(ReadBytes(out) == ReadBytes(clean)) << pictures << " pictures";
    }
  }
}

TEST(KdecDamage, FfmpegNoiseFilterDecodesWithoutFault) {
  TempDir dir;
  const std::string stream = PieceStream(dir);
  const std::string noisy = (dir / "noisy.m2v").string();
  const auto made =
      venc::fixture::Run("ffmpeg -nostdin -v error -y -i " + stream +
                         " -c copy -bsf:v noise=amount=200 -f mpeg2video " + noisy + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const auto run = Kdec("--chunk 333 --format null " + noisy + " " + (dir / "x").string());
  EXPECT_TRUE(run.status >= 0 && run.status <= 2) << run.output;
  EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
}

// Eight seconds of testsrc2 from ffmpeg (200 pictures, a sequence header before every group of
// 12) as `dir`/ffmpeg.m2v; its bytes.
std::vector<uint8_t> FfmpegStream(const TempDir& dir, const std::string& size,
                                  const std::string& rate) {
  const std::string out = (dir / "ffmpeg.m2v").string();
  const auto made = venc::fixture::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
      ":rate=25:duration=8 -c:v mpeg2video -b:v " + rate + " -threads 1 " + out + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.output;
  return ReadBytes(out);
}

// Bytes flipped inside the slices at two places of an 8-second stream (never a zero byte or
// one after a zero, so no start code is made or lost): ffmpeg reports the damaged slices
// and so does kdec, once per damaged stretch, while every picture still comes out.
TEST(KdecDamage, DamagedSlicesWarnOncePerStretch) {
  TempDir dir;
  std::vector<uint8_t> bytes = FfmpegStream(dir, "352x288", "2M");
  const std::string clean = (dir / "ffmpeg.m2v").string();
  for (double place : {0.3, 0.6}) {
    const auto at = static_cast<size_t>(static_cast<double>(bytes.size()) * place);
    for (size_t i = at; i < at + 6 * 37; i += 37)
      if (bytes[i] != 0 && bytes[i - 1] != 0) bytes[i] ^= 0x5A;
  }
  const std::string damaged = (dir / "damaged.m2v").string();
  venc::fixture::WriteFile(damaged, bytes);
  const auto ffmpeg =
      venc::fixture::Run("ffmpeg -nostdin -v error -i " + damaged + " -f null - 2>&1");
  ASSERT_NE(ffmpeg.output.find("ac-tex damaged"), std::string::npos) << ffmpeg.output;
  const auto quiet = Kdec("--format null " + clean + " " + (dir / "x").string());
  EXPECT_EQ(quiet.status, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find("damaged"), std::string::npos) << quiet.output;
  const auto run = Kdec("--format null " + damaged + " " + (dir / "x").string());
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string warning = "kdec: " + damaged + ": a damaged slice ends before byte ";
  size_t warnings = 0;
  for (size_t at = run.output.find(warning); at != std::string::npos;
       at = run.output.find(warning, at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << run.output;
  EXPECT_NE(run.output.find("kdec: 200 pictures in"), std::string::npos) << run.output;
}

// ffprobe's count of a stream's pictures, decoding them.
long FfprobePictures(const std::string& stream) {
  const auto probe = venc::fixture::Run(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 " +
      stream);
  // The count is the last line: ffmpeg's decoder notes damage ("overread 3") before it.
  const size_t last = probe.output.find_last_of("0123456789");
  if (last == std::string::npos) return 0;
  const size_t first = probe.output.find_last_not_of("0123456789", last);
  return std::atol(probe.output.c_str() + (first == std::string::npos ? 0 : first + 1));
}

// The lowest PSNR (dB) of I420 pictures of `size` against ffmpeg's decoding of `stream`, by
// ffmpeg's psnr filter, the n-th picture against the n-th; 99 when every picture is the same.
double LowestPsnrToFfmpeg(const std::string& raw, const std::string& stream,
                          const std::string& size = "352x288") {
  const auto run = venc::fixture::Run(
      "ffmpeg -nostdin -v info -f rawvideo -pix_fmt yuv420p -s " + size + " -i " + raw + " -i " +
      stream +
      " -lavfi '[0:v]settb=1/25,setpts=N[a];[1:v]settb=1/25,setpts=N[b];[a][b]psnr' -f null - "
      "2>&1");
  const size_t at = run.output.find(" min:");
  if (at == std::string::npos) return 0;
  const std::string value = run.output.substr(at + 5, run.output.find(' ', at + 5) - at - 5);
  return value == "inf" ? 99 : std::atof(value.c_str());
}

// Data after a sequence end code goes on as a new sequence: two mpeg2enc streams joined (each
// ends with an end code), and an end code put before a picture a tenth into an ffmpeg stream,
// 200 pictures each. kdec gives ffmpeg's pictures, every one of them.
TEST(KdecSequenceEnd, DataAfterAnEndCodeDecodesAsFfmpegDecodesIt) {
  TempDir dir;
  const std::vector<uint8_t> once =
      kalem::testing::Mpeg2encStream((dir / "mpeg2enc.m2v").string(), 352, 288, 1500, 4);
  ASSERT_GE(once.size(), 4u);
  ASSERT_EQ(std::vector<uint8_t>(once.end() - 4, once.end()),
            (std::vector<uint8_t>{0, 0, 1, 0xB7}));
  std::vector<uint8_t> joined = once;
  joined.insert(joined.end(), once.begin(), once.end());
  const std::vector<uint8_t> ended =
      kalem::testing::WithEndCodeAt(FfmpegStream(dir, "352x288", "1500k"), 0.1);
  for (const auto& [name, bytes] : {std::pair{"joined", joined}, std::pair{"end_code", ended}}) {
    SCOPED_TRACE(name);
    const std::string stream = (dir / (std::string(name) + ".m2v")).string();
    venc::fixture::WriteFile(stream, bytes);
    const std::string raw = (dir / "out.yuv").string();
    const auto run = Kdec("--format i420 " + stream + " " + raw);
    EXPECT_EQ(run.status, 0) << run.output;
    const long expected = FfprobePictures(stream);
    EXPECT_GE(expected, 200);
    EXPECT_EQ(static_cast<long>(std::filesystem::file_size(raw) / (352 * 288 * 3 / 2)), expected);
    EXPECT_GE(LowestPsnrToFfmpeg(raw, stream), 45.0);
  }
}

// One damaged byte in a repeated sequence extension (horizontal_size_extension read as 2:
// 352x288 becomes 8544x288, beyond the main level it declares), or in a repeated sequence
// header (horizontal_size_value gains 2048: 2400x288, beyond the level of the extension that
// follows): kdec refuses that unit once, keeps the sequence in use and gives every picture
// the undamaged stream gives, where ffmpeg gives all but two. The damaged unit opens a group
// near the middle of 17, with groups after it.
TEST(KdecDamage, ASequenceHeaderOrExtensionBeyondItsLevelIsRefusedAndTheSequenceGoesOn) {
  TempDir dir;
  const std::vector<uint8_t> clean = FfmpegStream(dir, "352x288", "1500k");
  const std::string raw = (dir / "damaged.yuv").string(), reference = (dir / "clean.yuv").string();
  ASSERT_EQ(Kdec("--format i420 " + (dir / "ffmpeg.m2v").string() + " " + reference).status, 0);
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"extension", kalem::testing::WithSizeExtensionDamagedAt(clean, 0.4)},
      {"header", kalem::testing::WithSizeHeaderDamagedAt(clean, 0.4)}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    const std::string damaged = (dir / "damaged.m2v").string();
    venc::fixture::WriteFile(damaged, bytes);
    const auto run = Kdec("--format i420 " + damaged + " " + raw);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the stream is refused at byte"), std::string::npos) << run.output;
    const long pictures = static_cast<long>(std::filesystem::file_size(raw) / (352 * 288 * 3 / 2));
    EXPECT_GE(pictures * 100, FfprobePictures(damaged) * 95);
    EXPECT_TRUE(ReadBytes(raw) == ReadBytes(reference));
  }
}

// One damaged byte in a sequence header's width (720 read as 464, which the main level still
// allows), in the 13th of 17 headers or in the first: the slices that follow fill 720-wide
// rows, so the 13th is left out and the first takes the width its slices bear out. Every
// picture comes out as ffmpeg decodes the undamaged stream; ffmpeg itself decodes the
// damaged ones' groups at 464 and loses one or two pictures. So for a damaged height byte
// (576 read as 528) in the 13th header or the first: the picture after it reaches 36 rows,
// not 33.
TEST(KdecDamage, ADamagedWidthOrHeightByteCostsAtMostThePicturesItDamages) {
  TempDir dir;
  const std::vector<uint8_t> bytes = FfmpegStream(dir, "720x576", "4000k");
  const std::string clean = (dir / "ffmpeg.m2v").string();
  std::vector<size_t> headers;
  for (size_t at = kalem::testing::StartCodeFrom(bytes, 0, 0xB3); at < bytes.size();
       at = kalem::testing::StartCodeFrom(bytes, at + 4, 0xB3))
    headers.push_back(at);
  ASSERT_EQ(headers.size(), 17u);
  ASSERT_EQ(bytes[headers[0] + 4], 720 >> 4);
  struct Damage {
    size_t header, byte;
    uint8_t value;
  };
  for (const Damage d : {Damage{12, 4, 464 >> 4}, Damage{0, 4, 464 >> 4}, Damage{12, 6, 528 & 0xFF},
                         Damage{0, 6, 528 & 0xFF}}) {
    SCOPED_TRACE(std::to_string(d.header) + " " + std::to_string(d.byte));
    std::vector<uint8_t> damaged = bytes;
    damaged[headers[d.header] + d.byte] = d.value;
    const std::string stream = (dir / "damaged.m2v").string(), raw = (dir / "out.yuv").string();
    venc::fixture::WriteFile(stream, damaged);
    const auto run = Kdec("--format i420 " + stream + " " + raw);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("size changes"), std::string::npos) << run.output;
    EXPECT_EQ(std::filesystem::file_size(raw), 200u * 720 * 576 * 3 / 2);
    EXPECT_LE(FfprobePictures(stream), 200);
    EXPECT_GE(LowestPsnrToFfmpeg(raw, clean, "720x576"), 45.0);
  }
}

// One damaged byte in the first three slices of a stream (a fixed set of random ones, a slice
// that then runs 34 macroblocks wide, and slice codes that name rows below the picture)
// damages what the slice covers, never the size: every picture comes out at the size the
// sequence headers state. Three pictures: the damage lies in the first, and pictures follow it.
TEST(KdecDamage, ADamagedFirstSliceNeverSetsTheSize) {
  TempDir dir;
  const std::string clean = (dir / "clean.m2v").string();
  const auto made = venc::fixture::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 3 "
      "-c:v mpeg2video -b:v 2M -g 12 -threads 1 " +
      clean + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::vector<uint8_t> bytes = ReadBytes(clean);
  size_t slices[4] = {kalem::testing::StartCodeFrom(bytes, 0, 0x01)};
  for (int k = 1; k < 4; ++k)
    slices[k] =
        kalem::testing::StartCodeFrom(bytes, slices[k - 1] + 4, static_cast<uint8_t>(k + 1));
  ASSERT_EQ(slices[0], 47u);
  ASSERT_LT(slices[3], bytes.size());
  ASSERT_EQ(bytes[59], 0x22);
  std::vector<std::pair<size_t, uint8_t>> damages = {
      {59, 0x86}, {slices[1] + 3, 0xA0}, {slices[1] + 3, 0x40}, {slices[2] + 3, 0x13}};
  std::mt19937 random(110);
  while (damages.size() < 40) {
    const size_t at = slices[0] + random() % (slices[3] - slices[0]);
    const auto value = static_cast<uint8_t>(random());
    if (value != bytes[at]) damages.emplace_back(at, value);
  }
  const std::string stream = (dir / "damaged.m2v").string(), out = (dir / "out.y4m").string();
  for (const auto& [at, value] : damages) {
    SCOPED_TRACE(std::to_string(at) + " " + std::to_string(value));
    std::vector<uint8_t> damaged = bytes;
    damaged[at] = value;
    venc::fixture::WriteFile(stream, damaged);
    const auto run = Kdec(stream + " " + out);
    media::Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.OpenFile(out, error)) << error << run.output;
    EXPECT_EQ(reader.Header().width, 352);
    EXPECT_EQ(reader.Header().height, 288);
    EXPECT_EQ(run.output.find("size changes"), std::string::npos) << run.output;
  }
}

// A first picture damaged so that two of its rows run past the stated width: their slices
// are those of the same picture coded 16 pixels wider (352 stated, 368 reached). The size is
// the sequence header's, and no line says it changes.
TEST(KdecDamage, SlicesPastTheStatedWidthLeaveTheHeadersSize) {
  TempDir dir;
  std::vector<uint8_t> streams[2];
  for (const int width : {352, 368}) {
    const std::string path = (dir / (std::to_string(width) + ".m2v")).string();
    const auto made = venc::fixture::Run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) +
        "x288:rate=25 -frames:v 3 -c:v mpeg2video -q:v 4 -g 12 -threads 1 " + path + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    streams[width == 368] = ReadBytes(path);
  }
  // The bytes of the first picture's slice of row `code`, up to the next start code.
  const auto slice = [](const std::vector<uint8_t>& bytes, uint8_t code) {
    const size_t at = kalem::testing::StartCodeFrom(bytes, 0, code);
    const uint8_t prefix[] = {0, 0, 1};
    const auto end = std::search(bytes.begin() + static_cast<ptrdiff_t>(at) + 3, bytes.end(),
                                 prefix, prefix + 3);
    return std::pair{at, static_cast<size_t>(end - bytes.begin())};
  };
  std::vector<uint8_t> damaged = streams[0];
  for (const uint8_t row : {2, 1}) {  // from the back, so that the places before stay
    const auto [from, to] = slice(damaged, row);
    const auto [wideFrom, wideTo] = slice(streams[1], row);
    ASSERT_LT(to, damaged.size());
    damaged.erase(damaged.begin() + static_cast<ptrdiff_t>(from),
                  damaged.begin() + static_cast<ptrdiff_t>(to));
    damaged.insert(damaged.begin() + static_cast<ptrdiff_t>(from),
                   streams[1].begin() + static_cast<ptrdiff_t>(wideFrom),
                   streams[1].begin() + static_cast<ptrdiff_t>(wideTo));
  }
  const std::string stream = (dir / "damaged.m2v").string(), out = (dir / "out.y4m").string();
  venc::fixture::WriteFile(stream, damaged);
  const auto run = Kdec(stream + " " + out);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("size changes"), std::string::npos) << run.output;
  media::Y4mReader reader;
  std::string error;
  ASSERT_TRUE(reader.OpenFile(out, error)) << error << run.output;
  EXPECT_EQ(reader.Header().width, 352);
  EXPECT_EQ(reader.Header().height, 288);
}

// Every picture of a Y4M file, planes one after the other.
std::vector<std::vector<uint8_t>> Y4mPictures(const std::string& path, media::Y4mHeader* header) {
  media::Y4mReader reader;
  std::string error;
  EXPECT_TRUE(reader.OpenFile(path, error)) << error;
  *header = reader.Header();
  std::vector<std::vector<uint8_t>> pictures;
  for (std::vector<uint8_t> picture(header->PictureBytes());
       reader.Next(picture.data(), error) == media::Y4mReader::Result::kPicture;)
    pictures.push_back(picture);
  EXPECT_TRUE(error.empty()) << error;
  return pictures;
}

// PSNR over the top-left width x rows samples of a plane, in dB.
double PlanePsnr(const std::vector<std::vector<uint8_t>>& a,
                 const std::vector<std::vector<uint8_t>>& b, size_t offset, int stride, int width,
                 int rows) {
  double squares = 0, count = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < width; ++c) {
        const size_t at = offset + static_cast<size_t>(r) * stride + c;
        squares += (a[i][at] - b[i][at]) * (a[i][at] - b[i][at]);
        ++count;
      }
    }
  }
  return squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / squares);
}

struct OddSize {
  const char* name;
  int width, height;
  bool chroma422;
};

void PrintTo(const OddSize& c, std::ostream* os) { *os << c.name; }

class KdecY4mTest : public testing::TestWithParam<OddSize> {};

// Y4M chroma planes round up (17 x 17 4:2:0 has 9 x 9); the decoder hands out the last odd
// chroma column, not the last odd row, which repeats its neighbour there. The luma and the
// chroma the decoder hands out are ffmpeg's.
TEST_P(KdecY4mTest, OddSizesGiveWholeY4mPicturesAsFfmpegDecodesThem) {
  const OddSize& c = GetParam();
  TempDir dir;
  const std::string stream = (dir / "in.m2v").string(), ours = (dir / "ours.y4m").string(),
                    theirs = (dir / "theirs.y4m").string();
  const std::string format = c.chroma422 ? "yuv422p" : "yuv420p";
  const auto made = venc::fixture::Run(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 6 -vf scale=" +
      std::to_string(c.width) + ":" + std::to_string(c.height) + " -pix_fmt " + format +
      " -c:v mpeg2video -f mpeg2video " + stream + " 2>&1 && ffmpeg -nostdin -v error -y -i " +
      stream + " -f yuv4mpegpipe -pix_fmt " + format + " " + theirs + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const auto run = Kdec("--format y4m " + stream + " " + ours);
  ASSERT_EQ(run.status, 0) << run.output;
  media::Y4mHeader header, reference;
  const auto a = Y4mPictures(ours, &header), b = Y4mPictures(theirs, &reference);
  EXPECT_EQ(header.width, c.width);
  EXPECT_EQ(header.height, c.height);
  EXPECT_EQ(header.chroma, reference.chroma);
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(b.size(), a.size());
  // Whole pictures only: the file ends with the last one.
  EXPECT_EQ(std::filesystem::file_size(ours),
            media::FormatY4mHeader(header).size() + a.size() * (6 + header.PictureBytes()));
  EXPECT_GE(PlanePsnr(a, b, 0, c.width, c.width, c.height), 45.0);
  const int cw = c.width / 2, ch = c.chroma422 ? c.height : c.height / 2;
  for (size_t plane : {header.LumaBytes(), header.LumaBytes() + header.ChromaBytes()})
    EXPECT_GE(PlanePsnr(a, b, plane, header.ChromaWidth(), cw, ch), 45.0) << plane;
}

INSTANTIATE_TEST_SUITE_P(OddSizes, KdecY4mTest,
                         testing::Values(OddSize{"w17_h17", 17, 17, false},
                                         OddSize{"w1_h1_smallest", 1, 1, false},
                                         OddSize{"w3_h5", 3, 5, false},
                                         OddSize{"w17_h9_422", 17, 9, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Odd widths keep their last chroma column: yuv420p rounds the chroma width up (176 for
// 351), and kdec's Y4M and raw i420 planes hold every column as ffmpeg decodes it, within
// 3 levels, for every sample; a raw reader of the size finds every picture where it is.
TEST(KdecOddWidth, EveryChromaColumnIsFfmpegsInY4mAndI420) {
  TempDir dir;
  for (const char* size : {"351x240", "719x576", "33x18"}) {
    SCOPED_TRACE(size);
    const std::string stream = (dir / "in.m2v").string(), theirs = (dir / "theirs.yuv").string();
    const auto made = venc::fixture::Run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::string(size) +
        ":rate=25 -frames:v 4 -pix_fmt yuv420p -c:v mpeg2video -q:v 2 -f mpeg2video " + stream +
        " 2>&1 && ffmpeg -nostdin -v error -y -i " + stream + " -f rawvideo -pix_fmt yuv420p " +
        theirs + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<uint8_t> reference = ReadBytes(theirs);
    const std::string y4m = (dir / "ours.y4m").string(), raw = (dir / "ours.yuv").string();
    ASSERT_EQ(Kdec(stream + " " + y4m).status, 0);
    ASSERT_EQ(Kdec("--format i420 " + stream + " " + raw).status, 0);
    media::Y4mHeader header;
    std::vector<uint8_t> pictures;
    for (const auto& picture : Y4mPictures(y4m, &header))
      pictures.insert(pictures.end(), picture.begin(), picture.end());
    EXPECT_EQ(header.ChromaWidth(), (header.width + 1) / 2);
    for (const auto& ours : {pictures, ReadBytes(raw)}) {
      ASSERT_EQ(ours.size(), reference.size());
      size_t worst = 0;
      for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max<size_t>(worst, static_cast<size_t>(std::abs(ours[i] - reference[i])));
      EXPECT_LE(worst, 3u);
    }
  }
}

// A 720x576 stream joined after a 352x288 one, the reverse, and one after a 720x480 one (only
// the height changes, which the slices' rows bear out): every picture is written at
// the first size, the later ones scaled as ffmpeg scales them, with one line where the size
// changes. A first header patched to a smaller size than its pictures leaves every picture
// in the file too, at the size their slices bear out.
TEST(KdecY4m, ASizeChangeGoesOnWithEveryPictureAtTheFirstSize) {
  TempDir dir;
  constexpr size_t kEach = 8;  // pictures in each stream
  for (const char* size : {"352x288", "720x576", "720x480"}) {
    const auto made = venc::fixture::Run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::string(size) +
        ":rate=25 -frames:v " + std::to_string(kEach) + " -c:v mpeg2video -q:v 3 -f mpeg2video " +
        (dir / (std::string(size) + ".m2v")).string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
  }
  struct Case {
    const char* first;
    const char* second;
    const char* firstSize;
  };
  for (const Case& c :
       {Case{"352x288", "720x576", "352x288"}, Case{"720x576", "352x288", "720x576"},
        Case{"720x480", "720x576", "720x480"}}) {
    SCOPED_TRACE(c.first);
    std::vector<uint8_t> joined = ReadBytes((dir / (std::string(c.first) + ".m2v")).string());
    const auto second = ReadBytes((dir / (std::string(c.second) + ".m2v")).string());
    joined.insert(joined.end(), second.begin(), second.end());
    const std::string stream = (dir / "joined.m2v").string();
    venc::fixture::WriteFile(stream, joined);
    const std::string ours = (dir / "ours.y4m").string();
    const auto run = Kdec("--format y4m " + stream + " " + ours);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the picture size changes from " + std::string(c.first) + " to " +
                              c.second + " at picture " + std::to_string(kEach) + "; written at " +
                              c.first),
              std::string::npos)
        << run.output;
    // ffmpeg's own conversion of the joined stream shows the first stream's last picture
    // wrong: each stream is decoded alone, the second scaled to the first size.
    const std::string first = (dir / "first.y4m").string(), later = (dir / "later.y4m").string();
    const auto decode = [&dir](const std::string& size, const std::string& to) {
      return "ffmpeg -nostdin -v error -y -i " + (dir / (size + ".m2v")).string() + to;
    };
    ASSERT_EQ(venc::fixture::Run(decode(c.first, " -f yuv4mpegpipe " + first)).status, 0);
    ASSERT_EQ(venc::fixture::Run(
                  decode(c.second, " -s " + std::string(c.first) + " -f yuv4mpegpipe " + later))
                  .status,
              0);
    media::Y4mHeader header, reference;
    const auto a = Y4mPictures(ours, &header);
    auto b = Y4mPictures(first, &reference);
    const auto scaled = Y4mPictures(later, &reference);
    b.insert(b.end(), scaled.begin(), scaled.end());
    ASSERT_EQ(a.size(), 2 * kEach);
    ASSERT_EQ(b.size(), 2 * kEach);
    EXPECT_EQ(header.width, reference.width);
    EXPECT_EQ(header.height, reference.height);
    const std::vector<std::vector<uint8_t>> firstA(a.begin(), a.begin() + kEach),
        firstB(b.begin(), b.begin() + kEach), laterA(a.begin() + kEach, a.end()),
        laterB(b.begin() + kEach, b.end());
    EXPECT_GE(PlanePsnr(firstA, firstB, 0, header.width, header.width, header.height), 45.0);
    // Another scaler than ffmpeg's: alike, not equal; pictures of the wrong size read as
    // this one would be noise.
    EXPECT_GE(PlanePsnr(laterA, laterB, 0, header.width, header.width, header.height), 20.0);
  }
  std::vector<uint8_t> patched = ReadBytes((dir / "352x288.m2v").string());
  ASSERT_EQ(patched[3], 0xB3);
  patched[4] = 176 >> 4;
  patched[5] = static_cast<uint8_t>((176 & 15) << 4 | 144 >> 8);
  patched[6] = 144;
  venc::fixture::WriteFile(dir / "patched.m2v", patched);
  const std::string out = (dir / "out.y4m").string();
  const auto run = Kdec("--format y4m " + (dir / "patched.m2v").string() + " " + out);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("size changes"), std::string::npos) << run.output;
  media::Y4mHeader header;
  EXPECT_EQ(Y4mPictures(out, &header).size(), kEach);
  EXPECT_EQ(header.width, 352);
  EXPECT_EQ(header.height, 288);
}

// Film coded with 3:2 pulldown (48 pictures, 2 s of film at 23.976) is shown at the
// sequence's 29.97 frames a second with fields repeated: the file is written at that rate,
// each picture once for every frame it starts, as ffmpeg writes it, so it lasts the film's
// 2 s and its pictures fall where ffmpeg's do.
TEST(KdecY4m, PulldownFilmLastsAsLongAsTheFilm) {
  TempDir dir;
  const std::string film = (dir / "film.m2v").string(), ours = (dir / "ours.y4m").string(),
                    theirs = (dir / "theirs.y4m").string();
  const auto made = venc::fixture::Run(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x480:rate=24000/1001 -frames:v 48 "
      "-pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 8 -n n -F 1 -p -o " +
      film + " 2>&1 && ffmpeg -nostdin -v error -y -i " + film + " -f yuv4mpegpipe " + theirs +
      " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const auto run = Kdec(film + " " + ours);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("48 pictures"), std::string::npos) << run.output;
  media::Y4mHeader header, reference;
  const auto a = Y4mPictures(ours, &header), b = Y4mPictures(theirs, &reference);
  EXPECT_EQ(header.rateNumerator, 30000);
  EXPECT_EQ(header.rateDenominator, 1001);
  ASSERT_EQ(a.size(), 60u);
  EXPECT_NEAR(static_cast<double>(a.size()) / header.Rate(), 48 * 1001 / 24000.0, 1e-9);
  ASSERT_EQ(b.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_GE(PlanePsnr({a[i]}, {b[i]}, 0, header.width, header.width, header.height), 45.0)
        << "frame " << i;
  }
}

// The Y4M header carries the pixel aspect and the scan ffmpeg reports for 4:3 and 16:9 DVD
// pictures, progressive, top and bottom field first, a 704-wide 4:3 picture and an MPEG-1 one;
// where the aspect changes, one line says so and the file keeps the first.
TEST(KdecY4m, TheHeaderCarriesPixelAspectAndScan) {
  TempDir dir;
  const auto encode = [&dir](const std::string& name, const std::string& source,
                             const std::string& options) {
    const std::string stream = (dir / name).string();
    const auto made =
        venc::fixture::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + source +
                           " -frames:v 20 " + options + " -g 12 -threads 1 " + stream + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return stream;
  };
  const std::string dvd = "720x576:rate=25", mpeg2 = " -c:v mpeg2video -f mpeg2video";
  const std::string streams[] = {
      encode("4x3.m2v", dvd, "-aspect 4:3" + mpeg2),
      encode("16x9_top.m2v", dvd, "-aspect 16:9 -flags +ilme+ildct -top 1" + mpeg2),
      encode("16x9_bottom.m2v", dvd, "-aspect 16:9 -flags +ilme+ildct -top 0" + mpeg2),
      encode("704.m2v", "704x576:rate=25", "-aspect 4:3" + mpeg2),
      encode("mpeg1.m1v", "352x240:rate=30000/1001", "-aspect 4:3 -c:v mpeg1video -f mpeg1video")};
  const std::string ours = (dir / "ours.y4m").string(), theirs = (dir / "theirs.y4m").string();
  const auto headers = [&](const std::string& stream, media::Y4mHeader* a, media::Y4mHeader* b) {
    const auto run = Kdec(stream + " " + ours);
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(venc::fixture::Run("ffmpeg -nostdin -v error -y -i " + stream +
                                 " -frames:v 1 -f yuv4mpegpipe " + theirs)
                  .status,
              0);
    media::Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.OpenFile(ours, error)) << error;
    *a = reader.Header();
    ASSERT_TRUE(reader.OpenFile(theirs, error)) << error;
    *b = reader.Header();
  };
  for (const std::string& stream : streams) {
    SCOPED_TRACE(stream);
    media::Y4mHeader a, b;
    headers(stream, &a, &b);
    EXPECT_EQ(a.aspectNumerator, b.aspectNumerator);
    EXPECT_EQ(a.aspectDenominator, b.aspectDenominator);
    EXPECT_NE(a.aspectNumerator, 0);
    EXPECT_EQ(a.interlace, b.interlace);
  }
  std::vector<uint8_t> joined = ReadBytes(streams[0]);
  const auto wide = ReadBytes(streams[1]);
  joined.insert(joined.end(), wide.begin(), wide.end());
  venc::fixture::WriteFile(dir / "joined.m2v", joined);
  const auto run = Kdec((dir / "joined.m2v").string() + " " + ours);
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string line = "the pixel aspect changes from 16:15 to 64:45 at picture 20";
  const size_t at = run.output.find(line);
  EXPECT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("pixel aspect", at + line.size()), std::string::npos) << run.output;
  media::Y4mHeader header;
  EXPECT_EQ(Y4mPictures(ours, &header).size(), 40u);
  EXPECT_EQ(header.aspectNumerator, 16);
  EXPECT_EQ(header.aspectDenominator, 15);
}

TEST(KdecUsage, BadUsageAndInputAreRefusedWithOneLine) {
  TempDir dir;
  venc::fixture::WriteFile(dir / "text.m2v", std::vector<uint8_t>(1000, 'x'));
  struct Case {
    std::string arguments;
    int status;
  };
  const std::string out = (dir / "out").string();
  for (const Case& c : {Case{"", 2}, Case{"--level 3 a b", 2}, Case{"--chunk 0 a b", 2},
                        Case{"--format bmp a b", 2}, Case{"a", 2},
                        Case{(dir / "missing.m2v").string() + " " + out, 2},
                        Case{(dir / "text.m2v").string() + " " + out, 2}}) {
    const auto run = Kdec(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
    EXPECT_EQ(run.output.rfind("kdec: ", 0), 0u) << run.output;
  }
}

TEST(KdecUsage, HelpGoesToStandardOutput) {
  const auto run = venc::fixture::Run("(" + kTool + " --help 2>/dev/null)");
  EXPECT_EQ(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1, 0);
  EXPECT_EQ(run.output.rfind("usage: kdec", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("--format"), std::string::npos) << run.output;
}

}  // namespace
