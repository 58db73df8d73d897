// ffmpeg decodes our streams with CRC checking, and its own encoder's frame
// sizes are ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ac3_stream_helpers.h"
#include "audio_codecs/tests/mpeg_audio_helpers.h"

namespace ac3test {
namespace {

struct Mode {
  int rate, channels;
  const char* options;
};

// Tones and noise, different in every channel.
std::string Source(int rate, int channels) {
  std::string exprs;
  for (int ch = 0; ch < channels; ++ch) {
    if (ch) exprs += "|";
    exprs += "0.3*sin(2*PI*" + std::to_string(300 + 700 * ch) + "*t)+0.2*(random(" +
             std::to_string(ch) + ")*2-1)";
  }
  return "aevalsrc=exprs=" + exprs + ":s=" + std::to_string(rate) + ":d=2";
}

TEST(Ac3Streams, FfmpegFindsNoCrcErrorInAnyMode) {
  const Mode modes[] = {
      {48000, 2, "--bitrate 192000"},
      {44100, 2, "--bitrate 192000"},
      {32000, 1, "--bitrate 56000 --acmod 1"},
      {48000, 2, "--bitrate 128000 --acmod 0"},
      {44100, 3, "--bitrate 256000 --acmod 3"},
      {48000, 4, "--bitrate 192000 --acmod 4 --lfe"},
      {32000, 4, "--bitrate 320000 --acmod 6"},
      {48000, 6, "--bitrate 448000 --acmod 7 --lfe"},
      {44100, 6, "--bitrate 640000 --acmod 7 --lfe"},
  };
  const std::string folder = TempFolder();
  for (const Mode& m : modes) {
    SCOPED_TRACE(testing::Message() << m.rate << " Hz, " << m.options);
    const std::string wav = folder + "/in.wav", ac3 = folder + "/out.ac3";
    MakeWav(wav, Source(m.rate, m.channels), m.rate, m.channels);
    ASSERT_EQ(EncodeWithTool(wav, ac3, m.options), 0);
    std::string errors;
    EXPECT_EQ(RunShell("ffmpeg -nostdin -v error -err_detect crccheck -i '" + ac3 + "' -f null -",
                       &errors),
              0);
    EXPECT_EQ(errors, "");
  }
}

TEST(Ac3Streams, FrameSizesTrackFfmpegsEncoder) {
  const std::string folder = TempFolder();
  for (int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    const std::string wav = folder + "/in.wav", ours = folder + "/ours.ac3",
                      theirs = folder + "/theirs.ac3";
    MakeWav(wav, Source(rate, 2), rate, 2);
    ASSERT_EQ(EncodeWithTool(wav, ours, "--bitrate 192000"), 0);
    ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a ac3 -b:a 192k -f ac3 '" +
                       theirs + "'"),
              0);
    std::vector<int> a = FrameLengths(ReadBytes(ours)), b = FrameLengths(ReadBytes(theirs));
    size_t common = std::min(a.size(), b.size());
    ASSERT_GT(common, 50u);
    // The same sizes in the same proportion. Our encoder takes the larger
    // frame only while the average after it stays at the nominal rate,
    // ffmpeg's while the average before it is below, so its short frames come
    // one frame later in each cycle of 24 or 25: the running totals stay
    // within one size step of each other.
    long ourTotal = 0, theirTotal = 0;
    for (size_t i = 0; i < common; ++i) {
      ourTotal += a[i];
      theirTotal += b[i];
      ASSERT_LE(std::labs(ourTotal - theirTotal), 2) << "frame " << i;
    }
    if (rate == 48000) {
      EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](int size) { return size == 768; }));
    } else {
      EXPECT_EQ(std::vector<int>(a.begin(), a.begin() + 3), (std::vector<int>{834, 836, 836}));
    }
  }
}

// Bad input and refused settings end with one line and exit code 2 before any output
// is made; a failing write ends with exit code 1 naming the file and the reason.
TEST(Ac3Streams, ToolRefusesBadInputWithOneLine) {
  const std::string folder = TempFolder();
  const std::string wav = folder + "/in.wav", text = folder + "/notes.txt",
                    empty = folder + "/empty.wav", low = folder + "/low.wav";
  const std::string output = folder + "/out.ac3";
  MakeWav(wav, Source(48000, 2), 48000, 2);
  MakeWav(empty, "anullsrc=r=48000:cl=stereo:d=0", 48000, 2);
  MakeWav(low, Source(8000, 2), 8000, 2);
  RunShell("echo hello > '" + text + "'");
  const std::string tool = std::string(KR4_BIN_DIR) + "/kr4ac3enc";
  const std::string out = " '" + output + "'";
  audio_test::ExpectToolFailures(
      tool,
      {
          {"'" + text + "'" + out, 2, "not a WAV file"},
          {"'" + folder + "/missing.wav'" + out, 2, "No such file"},
          {"'" + folder + "'" + out, 2, "Is a directory"},
          {"'" + empty + "'" + out, 2, "holds no samples"},
          {"--acmod 7 '" + wav + "'" + out, 2, "do not fit the chosen mode"},
          {"--bitrate 80000 '" + wav + "'" + out, 2, "too low for this channel mode"},
          {"--bitrate 12345 '" + wav + "'" + out, 2,
           "--bitrate 12345 is not an AC-3 bit rate: it takes 32000, 40000,"},
          {"'" + low + "'" + out, 2,
           "the WAV file's rate, 8000 Hz, is not an AC-3 sample rate: it takes 48000, 44100 or "
           "32000"},
          {"--frobnicate '" + wav + "'" + out, 2, "unknown option --frobnicate"},
          {"'" + wav + "' /dev/full", 1, "cannot write /dev/full: No space left on device"},
      },
      output);
}

}  // namespace
}  // namespace ac3test
