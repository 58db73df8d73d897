// kr4audenc end to end: every output format judged by ffprobe and ffmpeg, and bad input.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "audio_codecs/tests/mpeg_audio_helpers.h"

namespace {

using namespace audio_test;

const std::string kTool = std::string(KR4_BIN_DIR) + "/kr4audenc";

// The arguments go before the two file names on the command line. The test also parses probe,
// which must read "rate,channels" and end in a one-digit channel count.
struct ToolCase {
  const char* name;
  const char* arguments;
  int inputChannels;
  const char* probe;
};

// GoogleTest finds this by its name and parameter type, and a failing case then shows its
// arguments instead of raw bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name << " (" << c.arguments << ")"; }

class Kr4audenc : public testing::TestWithParam<ToolCase> {};

TEST_P(Kr4audenc, WritesWhatFfmpegReads) {
  const ToolCase& c = GetParam();
  TempDir dir;
  const std::string wav = dir.Path("in.wav");
  // One second at 48000 Hz in every case, so a different --rate exercises resampling and a
  // different channel count exercises the channel conversion.
  MakeWav(TwoToneSource(48000), 48000, c.inputChannels, 1.0, wav);
  const std::string out = dir.Path("out");
  const CommandResult r = RunCommand(kTool + " " + c.arguments + " " + wav + " " + out);
  // Fatal, because the checks below read the output file and mean little after a failed run.
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The summary is the last line; a slow machine may show progress lines, once a second, before.
  const std::regex said(
      R"((kr4audenc: [0-9]+ s of sound\n)*kr4audenc: 1\.00 s of sound, [0-9]+ bytes\n)");
  // regex_match has to consume the whole output, so a stray warning before or after the summary
  // fails the case.
  EXPECT_TRUE(std::regex_match(r.output, said)) << r.output;
  EXPECT_EQ(ProbeRateAndChannels(out), c.probe);
  // At this log level ffmpeg prints errors alone, so empty output means the file decoded without
  // one, checksum errors included.
  const CommandResult check =
      RunCommand("ffmpeg -nostdin -v error -err_detect crccheck -i " + out + " -f null -");
  EXPECT_EQ(check.output, "");
  // For "44100,1" the last character gives 1 channel, and stoi stops at the comma with 44100.
  const int channels = c.probe[std::string(c.probe).size() - 1] - '0';
  const int rate = std::stoi(c.probe);
  const double seconds = static_cast<double>(Decode(out, channels).size()) / channels / rate;
  // No sound may be lost, but whole frames may round the length up: 48000 samples need 42 Layer II
  // frames of 1152, which is 48384 samples or 1.008 s.
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 1.1);
}

// The 24 kHz case names a bit rate because the mp2 default of 224000 is not offered at the low
// sample rates. The lambda's names become part of the test names, so they must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Formats, Kr4audenc,
    testing::Values(
        ToolCase{"Mp1", "--format mp1", 2, "48000,2"},
        ToolCase{"Mp2JointCrc", "--format mp2 --mode joint --bitrate 192000 --crc", 2, "48000,2"},
        ToolCase{"Mp2At24kHz", "--format mp2 --rate 24000 --bitrate 96000", 2, "24000,2"},
        ToolCase{"Mp2MonoAt44kHz", "--format mp2 --rate 44100 --mode mono", 2, "44100,1"},
        ToolCase{"Mp2StereoFromMono", "--format mp2 --mode stereo", 1, "48000,2"},
        ToolCase{"Ac3", "--format ac3", 2, "48000,2"},
        ToolCase{"Pcm", "--format pcm --rate 44100 --mode mono", 2, "44100,1"}),
    [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// Bad input and refused settings end with one line and exit code 2 before any output
// is made; a failing write ends with exit code 1 naming the file and the reason.
TEST(Kr4audencErrors, RefusalsAndFailuresGiveOneLine) {
  TempDir dir;
  const std::string wav = dir.Path("in.wav");
  MakeWav(TwoToneSource(48000), 48000, 2, 0.2, wav);
  const std::string longer = dir.Path("longer.wav");
  MakeWav(TwoToneSource(48000), 48000, 2, 3.0, longer);
  const std::string wide = dir.Path("wide.wav");
  // Differs from in.wav just in its 24-bit samples, so a refusal points at the sample size.
  MakeWav(TwoToneSource(48000), 48000, 2, 0.2, wide, "s24");
  const std::string empty = dir.Path("empty.wav");
  // A WAV file without sound, to tell "holds no samples" apart from "not a WAV file".
  MakeWav(TwoToneSource(48000), 48000, 2, 0.0, empty);
  const std::string junk = dir.Path("junk.wav");
  // Longer than a 44-byte header but without a RIFF tag, so shortness alone does not explain the
  // refusal.
  WriteFile(junk, std::vector<uint8_t>(100, 0x41));
  const std::string out = dir.Path("out");
  // On Linux, writes to /dev/full fail with this error, which reaches the write-failure path
  // without filling a disk.
  const std::string full = "cannot write /dev/full: No space left on device";
  // A row holds the arguments, the exit code and text to expect, often just a fragment of the
  // message. The mp2 row at 22050 Hz passes the sample rate check and fails on the default bit
  // rate, while ac3 at 22050 Hz already fails on the sample rate.
  ExpectToolFailures(
      kTool,
      {
          {"", 2, "--format is required (see --help)"},
          {"--format mp3 " + wav + " " + out, 2, "--format takes mp1, mp2, ac3 or pcm, not 'mp3'"},
          {"--format mp2 " + wav, 2, "needs IN.wav and OUT"},
          {"--format mp2 --bitrate x " + wav + " " + out, 2,
           "--bitrate takes a whole number of bit/s, not 'x'"},
          {"--format mp2 --mode surround " + wav + " " + out, 2,
           "--mode takes stereo, joint, dual or mono, not 'surround'"},
          {"--format mp2 --loud " + wav + " " + out, 2, "unknown option --loud"},
          {"--format mp2 " + dir.Path("missing.wav") + " " + out, 2, "No such file"},
          {"--format mp2 " + dir.Path("") + " " + out, 2, "Is a directory"},
          {"--format mp2 " + junk + " " + out, 2, "not a WAV file"},
          {"--format mp2 " + wide + " " + out, 2, "16-bit"},
          {"--format mp2 " + empty + " " + out, 2, "holds no samples"},
          {"--format ac3 " + empty + " " + out, 2, "holds no samples"},
          {"--format mp2 --rate 11025 " + wav + " " + out, 2,
           "--rate 11025 is not a sample rate of this format: it takes 16000, 22050, 24000, "
           "32000, 44100 or 48000"},
          {"--format mp2 --rate 22050 " + wav + " " + out, 2,
           "the default bit rate, 224000, is not a bit rate of this format at 22050 Hz: it "
           "takes 8000,"},
          {"--format mp2 --bitrate 100000 " + wav + " " + out, 2,
           "--bitrate 100000 is not a bit rate of this format at 48000 Hz"},
          {"--format ac3 --rate 22050 " + wav + " " + out, 2,
           "--rate 22050 is not a sample rate of this format: it takes 32000, 44100 or 48000"},
          {"--format ac3 --bitrate 64000 " + wav + " " + out, 2, "too low for this channel mode"},
          {"--format ac3 --bitrate 64000 " + longer + " " + out, 2,
           "too low for this channel mode"},
          {"--format ac3 --mode dual --bitrate 96000 " + wav + " " + out, 2,
           "too low for this channel mode"},
          {"--format mp2 " + longer + " /dev/full", 1, full},
          {"--format ac3 " + wav + " /dev/full", 1, full},
          {"--format pcm " + wav + " /dev/full", 1, full},
      },
      out);
}

}  // namespace
