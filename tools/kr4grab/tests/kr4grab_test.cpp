// kr4grab on lavfi sources: the default grab judged by ffprobe and against ffmpeg's own
// conversion of the top field, fields that differ, one image a second, grey, and input that
// cannot be grabbed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "media_files/tests/y4m_damage.h"
#include "registry/tests/temp_registry.h"
#include "stream_components/still_image/tests/still_test_helpers.h"

namespace {

using audio_test::RunCommand;
using stillimg::testing::Bytes;
using stillimg::testing::Ffmpeg;
using stillimg::testing::ReadBytes;

const std::string kGrab = std::string(KR4_BIN_DIR) + "/kr4grab";

class Kr4grab : public ::testing::Test {
 protected:
  void SetUp() override {
    const audio_test::CommandResult registered =
        RunCommand(std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libkr4host_objects.so " +
                   KR4_LIB_DIR + "/libCorvanet.so");
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
  }
  // A 4:2:2 Y4M of `frames` pictures of a lavfi graph.
  std::string Source(const std::string& name, const std::string& graph, int frames) {
    const std::string path = dir_.Path(name + ".y4m");
    EXPECT_TRUE(Ffmpeg("-f lavfi -i \"" + graph + "\" -frames:v " + std::to_string(frames) +
                       " -pix_fmt yuv422p " + path));
    return path;
  }
  audio_test::CommandResult Grab(const std::string& arguments) {
    return RunCommand(kGrab + " " + arguments);
  }
  // A BMP's pixels top-down as ffmpeg reads them.
  Bytes Pixels(const std::string& bmp) {
    const std::string raw = bmp + ".bgr";
    EXPECT_TRUE(Ffmpeg("-i " + bmp + " -f rawvideo -pix_fmt bgr24 " + raw));
    return ReadBytes(raw);
  }

  TempRegistry registry_;
  audio_test::TempDir dir_;
};

TEST_F(Kr4grab, DefaultGrabOfA576LinePictureIsItsTopFieldAt720x540) {
  const std::string in = Source("testsrc2", "testsrc2=size=720x576:rate=25", 1);
  const audio_test::CommandResult run = Grab(in + " " + dir_.Path("grab_%0.bmp"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "1 images of 720x540 written (1166454 bytes each)\n");
  const std::string bmp = dir_.Path("grab_000.bmp");
  EXPECT_EQ(std::filesystem::file_size(bmp), 1166454u);
  const audio_test::CommandResult probe =
      RunCommand("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " + bmp);
  EXPECT_EQ(probe.output, "720,540,bgr24\n");
  // ffmpeg's conversion of the same field, taking the luma as full range as the encoder does.
  ASSERT_TRUE(Ffmpeg("-i " + in +
                     " -vf field=top,setparams=range=full,scale=720:540:flags=bilinear,format=bgr24"
                     " -f rawvideo " +
                     dir_.Path("ffmpeg.bgr")));
  EXPECT_GE(stillimg::testing::Psnr(Pixels(bmp), ReadBytes(dir_.Path("ffmpeg.bgr"))), 30);
}

TEST_F(Kr4grab, FieldsThatDifferGiveWhiteTopBlackBottomAndAlternateLinesForBoth) {
  const std::string in = Source(
      "lines",
      "color=c=black:size=720x576,format=yuv422p,geq=lum='if(mod(Y,2),0,255)':cb=128:cr=128", 1);
  ASSERT_EQ(Grab("--field top " + in + " " + dir_.Path("top.bmp")).exitCode, 0);
  ASSERT_EQ(Grab("--field bottom " + in + " " + dir_.Path("bottom.bmp")).exitCode, 0);
  ASSERT_EQ(Grab("--field both --size 720x576 " + in + " " + dir_.Path("both.bmp")).exitCode, 0);
  const Bytes top = Pixels(dir_.Path("top.bmp")), bottom = Pixels(dir_.Path("bottom.bmp")),
              both = Pixels(dir_.Path("both.bmp"));
  ASSERT_EQ(top.size(), 3u * 720 * 540);
  EXPECT_EQ(top, Bytes(top.size(), 255));
  EXPECT_EQ(bottom, Bytes(bottom.size(), 0));
  ASSERT_EQ(both.size(), 3u * 720 * 576);
  bool alternating = true;
  for (int line = 0; line < 576; ++line)
    alternating &= Bytes(both.begin() + 2160 * line, both.begin() + 2160 * (line + 1)) ==
                   Bytes(2160, line % 2 ? 0 : 255);
  EXPECT_TRUE(alternating);
}

TEST_F(Kr4grab, EveryTwentyFifthFrameIsOneImageASecondAndGreyHasEqualColours) {
  const std::string in = Source("two_seconds", "testsrc2=size=352x288:rate=25", 50);
  const audio_test::CommandResult run =
      Grab("--every 25 --grey --size 352x288 " + in + " " + dir_.Path("second_%0.bmp"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "2 images of 352x288 written (304182 bytes each)\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("second_002.bmp")));
  const Bytes grey = Pixels(dir_.Path("second_001.bmp"));
  ASSERT_EQ(grey.size(), 3u * 352 * 288);
  bool equal = true;
  for (std::size_t p = 0; p < grey.size(); p += 3)
    equal &= grey[p] == grey[p + 1] && grey[p + 1] == grey[p + 2];
  EXPECT_TRUE(equal);
}

TEST_F(Kr4grab, InputThatCannotBeGrabbedIsOneLineAndExitTwo) {
  const std::string good = Source("good", "testsrc2=size=352x288:rate=25", 1);
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=352x288 -frames:v 1 -pix_fmt yuv420p " +
                     dir_.Path("i420.y4m")));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=360x288 -frames:v 1 -pix_fmt yuv422p " +
                     dir_.Path("w360.y4m")));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=768x576 -frames:v 1 -pix_fmt yuv422p " +
                     dir_.Path("w768.y4m")));
  // Eight pictures whose third marker is damaged: most of the clip lies after it.
  const Bytes eight = ReadBytes(Source("eight", "testsrc2=size=352x288", 8));
  std::ofstream(dir_.Path("damaged.y4m"), std::ios::binary)
      << media_test::DamageY4mMarker(std::string(eight.begin(), eight.end()), 3);
  const std::string out = dir_.Path("never_%0.bmp");
  audio_test::ExpectToolFailures(
      kGrab,
      {{dir_.Path("damaged.y4m") + " " + out, 2, "damaged FRAME marker before picture 3"},
       {good, 2, "needs IN.y4m and OUT_PATTERN"},
       {"--every 0 " + good + " " + out, 2, "bad --every"},
       {"--field middle " + good + " " + out, 2, "bad --field"},
       {"--size 720 " + good + " " + out, 2, "bad --size"},
       {"--frames 3 " + good + " " + out, 2, "unknown option"},
       {dir_.Path("missing.y4m") + " " + out, 2, "missing.y4m"},
       {dir_.Path("i420.y4m") + " " + out, 2, "not 4:2:2"},
       {dir_.Path("w360.y4m") + " " + out, 2, "steps of 16"},
       {dir_.Path("w768.y4m") + " " + out, 2, "at most 720x600"}},
      dir_.Path("never_000.bmp"));
}

// A clip cut inside its last picture is grabbed to its last whole one, with a word on where the
// pictures end.
TEST_F(Kr4grab, AClipCutInsideItsLastPictureIsGrabbedToItsLastWholeOne) {
  const std::string in = Source("cut", "testsrc2=size=352x288:rate=25", 4);
  std::filesystem::resize_file(in, std::filesystem::file_size(in) - 100);
  const audio_test::CommandResult run =
      RunCommand(kGrab + " --size 352x288 " + in + " " + dir_.Path("cut_%0.bmp"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("kr4grab: " + in +
                            ": the pictures end at 0.12 s (picture 4 cut short: 202652 of "
                            "202752 bytes)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("3 images of 352x288 written"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("cut_002.bmp")));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("cut_003.bmp")));
}

// A write that fails ends the grab at that image with the file writer's reason and the
// number of images written before it, and nothing after it is written: a full disk from
// the start, one that fills after two images, and a file-size limit that cuts the first.
TEST_F(Kr4grab, AWriteThatFailsEndsTheGrabWithTheReasonAndTheImagesWritten) {
  const std::string in = Source("four", "testsrc2=size=352x288:rate=25", 4);
  std::filesystem::create_symlink("/dev/full", dir_.Path("full_002.bmp"));
  struct Case {
    const char* name;
    std::string shell, arguments, says, neverWritten;
  };
  const Case cases[] = {
      {"DiskFull", "", "--every 4 " + in + " /dev/full",
       "cannot write /dev/full: No space left on device (0 images written before it)", ""},
      {"DiskFullAfterTwo", "", in + " " + dir_.Path("full_%0.bmp"),
       "cannot write " + dir_.Path("full_002.bmp") +
           ": No space left on device (2 images written before it)",
       dir_.Path("full_003.bmp")},
      {"FileSizeLimit", "trap '' XFSZ; ulimit -f 100; ", in + " " + dir_.Path("limit_%0.bmp"),
       "cannot write " + dir_.Path("limit_000.bmp") +
           ": File too large (0 images written before it)",
       dir_.Path("limit_001.bmp")},
  };
  for (const Case& c : cases) {
    const audio_test::CommandResult run =
        RunCommand(c.shell + kGrab + " --size 352x288 " + c.arguments);
    EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.output;
    EXPECT_EQ(run.output, "kr4grab: " + c.says + "\n") << c.name;
    if (!c.neverWritten.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.neverWritten)) << c.name;
    }
  }
  EXPECT_EQ(std::filesystem::file_size(dir_.Path("full_001.bmp")), 304182u);
}

// '%d' is the date and '%t' the time: a pattern without the counter would send every
// image to one file, so it is refused unless a single image is asked for.
TEST_F(Kr4grab, APatternWithoutTheCounterIsRefusedWhenImagesWouldShareAFile) {
  const std::string in = Source("three", "testsrc2=size=352x288:rate=25", 3);
  std::filesystem::create_directory(dir_.Path("out"));
  const std::string size = "--size 352x288 ";
  for (const char* pattern : {"o_%d.bmp", "o_?t.bmp", "o_%%0.bmp", "o.bmp"}) {
    const audio_test::CommandResult run = Grab(size + in + " " + dir_.Path("out/") + pattern);
    EXPECT_EQ(run.exitCode, 2) << pattern;
    EXPECT_EQ(run.output,
              "kr4grab: " + dir_.Path("out/") + pattern +
                  ": no counter escape (%0), so its 3 images would overwrite each other\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path("out")));
  const audio_test::CommandResult one = Grab("--every 3 " + size + in + " " + dir_.Path("one.bmp"));
  EXPECT_EQ(one.output, "1 images of 352x288 written (304182 bytes each)\n");
  const audio_test::CommandResult counted = Grab(size + in + " " + dir_.Path("q_?0.bmp"));
  EXPECT_EQ(counted.output, "3 images of 352x288 written (304182 bytes each)\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("q_002.bmp")));
  EXPECT_NE(Grab("--help").output.find("%0 or ?0 is the image counter"), std::string::npos);
}

}  // namespace
