// The Layer I/II encoder on its own, judged by ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio_codecs/layer2/mpeg_audio_crc.h"
#include "audio_codecs/layer2/mpeg_audio_encoder.h"
#include "audio_codecs/tests/mpeg_audio_helpers.h"

namespace {

using audio::MpegAudioEncoder;
using namespace audio_test;

// Settings for one encoder run. The defaults describe 48 kHz stereo Layer II at 224 kbit/s without
// CRC, so a test passes {} for that case and sets only the fields it cares about.
struct EncoderSetup {
  int layer = 2;
  int inRate = 48000;
  // When lower than inRate the encoder also reduces the rate. EncodeFrames divides the two as
  // integers, so inRate has to be a whole multiple of outRate, as with 48000 and 16000.
  int outRate = 48000;
  int inChannels = 2;
  // The mode field of the MPEG frame header: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono.
  int mode = 0;
  int kbps = 224;
  int crc = 0;
  int copyright = 0;
  int original = 0;
};

// The filter bank is released before the encoder that holds it is destroyed. Living in the
// pointer's deleter, both steps also run when an ASSERT leaves a test early.
struct EncoderDeleter {
  void operator()(MpegAudioEncoder* e) const {
    e->ReleaseFilterBank();
    MpegAudioEncoder::Destroy(e);
  }
};
using EncoderPtr = std::unique_ptr<MpegAudioEncoder, EncoderDeleter>;

// Applies every setting before Init. The checks are EXPECT because ASSERT works only in functions
// returning void; a refused setting is therefore recorded and the run goes on.
EncoderPtr MakeEncoder(const EncoderSetup& s) {
  EncoderPtr e(MpegAudioEncoder::Create());
  EXPECT_EQ(e->SetLayer(s.layer), 1);
  // The first argument describes the input, the second the coded mode. Two input channels with
  // mode 3 pass (0, 3), which makes the encoder average them into one.
  EXPECT_EQ(e->SetChannels(s.inChannels == 1 ? 3 : 0, s.mode), 1);
  EXPECT_EQ(e->SetSampleRates(static_cast<uint16_t>(s.inRate), static_cast<uint16_t>(s.outRate)),
            1);
  e->SetBitrate(static_cast<uint16_t>(s.kbps));
  e->SetErrorProtection(s.crc);
  e->SetCopyright(static_cast<uint16_t>(s.copyright));
  e->SetOriginal(static_cast<uint16_t>(s.original));
  EXPECT_TRUE(e->Init());
  return e;
}

// Encodes every whole frame of the samples; returns the frames one by one.
std::vector<std::vector<uint8_t>> EncodeFrames(const EncoderSetup& s,
                                               const std::vector<int16_t>& pcm) {
  EncoderPtr e = MakeEncoder(s);
  // Counted in interleaved int16 values at the input rate, not in sample frames. Stereo Layer II
  // at one rate takes 1152 * 1 * 2 = 2304 values, and mono from 48000 to 16000 takes 1152 * 3 * 1
  // = 3456.
  const size_t step =
      static_cast<size_t>((s.layer == 1 ? 384 : 1152) * (s.inRate / s.outRate) * s.inChannels);
  std::vector<std::vector<uint8_t>> frames;
  uint8_t out[audio::kMpegAudioMaxFrameBytes];
  // A tail shorter than one step is dropped, so EncodeFrame never reads past the end of pcm.
  for (size_t at = 0; at + step <= pcm.size(); at += step) {
    const int n = e->EncodeFrame(pcm.data() + at, out);
    EXPECT_GT(n, 0);
    // A failed frame ends the loop, since a count of zero or less can't serve as the length of the
    // copy below.
    if (n <= 0) break;
    frames.emplace_back(out, out + n);
  }
  return frames;
}

// Each frame carries its own header, so joining them end to end already makes a playable stream
// with no container around it.
std::string WriteStream(const TempDir& dir, const std::string& name,
                        const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  WriteFile(dir.Path(name), all);
  return dir.Path(name);
}

// The file name holds only rate and channels, not the source. Two different sources with the same
// rate and channels need separate directories.
std::vector<int16_t> Signal(const TempDir& dir, const std::string& lavfi, int rate, int channels,
                            double seconds) {
  const std::string path =
      dir.Path("in_" + std::to_string(rate) + "_" + std::to_string(channels) + ".raw");
  MakeRawPcm(lavfi, rate, channels, seconds, path);
  return ReadSamples(path);
}

TEST(Layer2Encoder, FrameSizesAt48kHzAre672Bytes) {
  TempDir dir;
  const auto frames = EncodeFrames({}, Signal(dir, TwoToneSource(48000), 48000, 2, 1.0));
  ASSERT_FALSE(frames.empty());
  // A Layer II frame has 144 * bit rate / sample rate bytes: 144 * 224000 / 48000 is exactly 672,
  // so no frame needs padding.
  for (const auto& f : frames) EXPECT_EQ(f.size(), 672u);
}

// The exact frame size is 144 * 128000 / 44100 = 417 + 47/49 bytes. Padding makes up the fraction,
// so out of 49 frames 47 have 418 bytes and two have 417.
TEST(Layer2Encoder, PaddingAt44kHzFollowsTheSlotFraction) {
  TempDir dir;
  EncoderSetup s;
  s.inRate = s.outRate = 44100;
  s.kbps = 128;
  const auto frames = EncodeFrames(s, Signal(dir, TwoToneSource(44100), 44100, 2, 2.0));
  ASSERT_GE(frames.size(), 60u);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Frames 0 and 25 are the two short ones of the first 49, and frame 49 starts the cycle again.
    const bool padded = !(i == 0 || i == 25 || i == 49);
    if (i < 50) {
      EXPECT_EQ(frames[i].size(), padded ? 418u : 417u) << "frame " << i;
    }
    // Bit 1 of the third header byte is the padding flag. It must agree with the real size in
    // every frame, also past the 50 whose pattern is spelled out above.
    EXPECT_EQ((frames[i][2] >> 1) & 1, frames[i].size() == 418u ? 1 : 0) << "frame " << i;
  }
  // ffmpeg's encoder pads the same number of frames over the stream.
  const std::string wav = dir.Path("in.wav");
  MakeWav(TwoToneSource(44100), 44100, 2, 2.0, wav);
  const std::string peer = dir.Path("peer.mp2");
  ASSERT_EQ(
      RunCommand("ffmpeg -nostdin -v error -y -i " + wav + " -c:a mp2 -b:a 128k " + peer).exitCode,
      0);
  const std::vector<uint8_t> peerStream = ReadFile(peer);
  size_t at = 0, count = 0, ours = 0;
  // Hops through the peer's stream from header to header, reading each frame's size from its
  // padding flag. Only the totals over the same number of frames are compared, so the peer may
  // place its short frames elsewhere.
  for (; at + 4 <= peerStream.size() && count < frames.size(); ++count) {
    ASSERT_EQ(peerStream[at], 0xFF);
    at += 417 + ((peerStream[at + 2] >> 1) & 1);
    ours += frames[count].size();
  }
  EXPECT_GE(count, 70u);
  EXPECT_EQ(ours, at);
}

TEST(Layer2Encoder, HeaderBytesOfJointStereoWithCrc) {
  TempDir dir;
  EncoderSetup s;
  s.inRate = s.outRate = 44100;
  s.kbps = 128;
  s.mode = 1;
  s.crc = 1;
  s.copyright = 1;
  const auto frames = EncodeFrames(s, Signal(dir, TwoToneSource(44100), 44100, 2, 0.2));
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(frames[0].begin(), frames[0].begin() + 4),
            (std::vector<uint8_t>{0xFF, 0xFC, 0x80, 0x48}));
  EXPECT_EQ(std::vector<uint8_t>(frames[1].begin(), frames[1].begin() + 4),
            (std::vector<uint8_t>{0xFF, 0xFC, 0x82, 0x48}));

  EncoderSetup j48;
  j48.kbps = 192;
  j48.mode = 1;
  const auto frames48 = EncodeFrames(j48, Signal(dir, TwoToneSource(48000), 48000, 2, 0.1));
  ASSERT_FALSE(frames48.empty());
  EXPECT_EQ(frames48[0][3] >> 4, 0x6);  // joint stereo, mode extension 2: bound 12
}

TEST(Layer2Encoder, CrcMatchesTheStandardCheck) {
  // CRC-16 with preset 0xFFFF over the ASCII digits 1..9 (CRC-16/CMS).
  uint16_t crc = 0xFFFF;
  // The running value goes back in for each digit, so chaining across calls is tested along with
  // the polynomial.
  for (char c : std::string("123456789"))
    crc = audio::MpegAudioUpdateCrc16(static_cast<uint8_t>(c), 8, crc);
  EXPECT_EQ(crc, 0xAEE7);
}

struct StreamCase {
  const char* name;
  EncoderSetup setup;
  // The text expected from ffprobe, "rate,channels", for the coded stream rather than the input.
  const char* probe;
  // ffmpeg checks 256 allocation bits in joint-stereo Layer I frames, where only
  // 4 x (bound + 32) are sent and protected.
  bool crcJudged = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class Layer2Streams : public testing::TestWithParam<StreamCase> {};

// ffprobe sees the rate and channels, and ffmpeg decodes every frame with CRC checks on.
TEST_P(Layer2Streams, DecodeCleanlyWithCrcChecks) {
  TempDir dir;
  EncoderSetup s = GetParam().setup;
  // Switched on for every case, whatever its setup says, so that ffmpeg has a checksum to verify.
  s.crc = 1;
  const auto frames =
      EncodeFrames(s, Signal(dir, TwoToneSource(s.inRate), s.inRate, s.inChannels, 1.0));
  const std::string path = WriteStream(dir, "out.mpa", frames);
  EXPECT_EQ(ProbeRateAndChannels(path), GetParam().probe);
  const std::string crc = GetParam().crcJudged ? "-err_detect crccheck " : "";
  const CommandResult check =
      RunCommand("ffmpeg -nostdin -v error " + crc + "-i " + path + " -f null -");
  EXPECT_EQ(check.exitCode, 0);
  // ffmpeg can report a damaged frame and still exit with 0. At log level error a good stream
  // prints nothing, so any output counts as a failure.
  EXPECT_EQ(check.output, "");
}

StreamCase Case(const char* name, int layer, int inRate, int outRate, int inChannels, int mode,
                int kbps, const char* probe) {
  EncoderSetup s;
  s.layer = layer, s.inRate = inRate, s.outRate = outRate, s.inChannels = inChannels, s.mode = mode,
  s.kbps = kbps;
  return {name, s, probe, !(layer == 1 && mode == 1)};
}

INSTANTIATE_TEST_SUITE_P(Configurations, Layer2Streams,
                         testing::Values(Case("Mp2Stereo48", 2, 48000, 48000, 2, 0, 224, "48000,2"),
                                         Case("Mp2Joint44", 2, 44100, 44100, 2, 1, 128, "44100,2"),
                                         Case("Mp2Dual32", 2, 32000, 32000, 2, 2, 192, "32000,2"),
                                         Case("Mp2Mono48", 2, 48000, 48000, 2, 3, 96, "48000,1"),
                                         Case("Mp2Low48", 2, 48000, 48000, 2, 1, 64, "48000,2"),
                                         Case("Mp2Half24", 2, 48000, 24000, 2, 0, 96, "24000,2"),
                                         Case("Mp2Third16", 2, 48000, 16000, 1, 3, 16, "16000,1"),
                                         Case("Mp2Half22", 2, 44100, 22050, 2, 1, 48, "22050,2"),
                                         Case("Mp1Stereo48", 1, 48000, 48000, 2, 0, 384, "48000,2"),
                                         Case("Mp1Stereo44", 1, 44100, 44100, 2, 0, 192, "44100,2"),
                                         Case("Mp1Joint44", 1, 44100, 44100, 2, 1, 192, "44100,2"),
                                         Case("Mp1Mono32", 1, 32000, 32000, 1, 3, 96, "32000,1"),
                                         Case("Mp1Low24", 1, 24000, 24000, 2, 0, 128, "24000,2")),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique within the suite.
                           return std::string(info.param.name);
                         });

TEST(Layer2Encoder, SilenceGivesSilence) {
  TempDir dir;
  const std::vector<int16_t> silence(1152 * 2 * 20, 0);
  const std::string path = WriteStream(dir, "silence.mp2", EncodeFrames({}, silence));
  const std::vector<int16_t> decoded = Decode(path, 2);
  ASSERT_FALSE(decoded.empty());
  // ASSERT stops at the first nonzero sample, where EXPECT could print tens of thousands of
  // failures.
  for (int16_t v : decoded) ASSERT_EQ(v, 0);
}

// At 48 kHz and 32 kbit/s per channel only the lowest 8 subbands (6 kHz) carry data.
TEST(Layer2Encoder, BandLimitFollowsSubbandLimit) {
  TempDir dir;
  const std::string tones = "aevalsrc=0.3*sin(2*PI*2000*t)+0.3*sin(2*PI*9000*t):s=48000";
  EncoderSetup narrow;
  // 64 kbit/s over two channels is 32 for each. Subbands are 750 Hz wide at 48 kHz, so the 2 kHz
  // tone falls in subband 2, below the limit of 8, and the 9 kHz tone in subband 12, above it.
  narrow.kbps = 64;
  const std::vector<int16_t> pcm = Signal(dir, tones, 48000, 2, 1.0);
  const auto decodedNarrow = Decode(WriteStream(dir, "narrow.mp2", EncodeFrames(narrow, pcm)), 2);
  const auto decodedWide = Decode(WriteStream(dir, "wide.mp2", EncodeFrames({}, pcm)), 2);
  EXPECT_GT(10 * std::log10(TonePower(decodedNarrow, 2, 0, 48000, 2000)), -15.0);
  // The added 1e-20 keeps the logarithm finite when the tone is wholly absent, giving -200 dB at
  // the lowest.
  EXPECT_LT(10 * std::log10(TonePower(decodedNarrow, 2, 0, 48000, 9000) + 1e-20), -80.0);
  EXPECT_GT(10 * std::log10(TonePower(decodedWide, 2, 0, 48000, 9000)), -15.0);
}

}  // namespace

namespace {

struct QualityCase {
  const char* name;
  // Takes the sample rate and returns an ffmpeg filter source, as TwoToneSource does.
  std::string (*source)(int);
  int rate;
  int kbps;
};

void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }

class Layer2Quality : public testing::TestWithParam<QualityCase> {};

// Decoded by ffmpeg, our frames lag the input by the filter bank's 481 samples and reach
// about the SNR of ffmpeg's and twolame's Layer II encoders at the same bit rate.
TEST_P(Layer2Quality, SnrBesidePeers) {
  TempDir dir;
  const QualityCase& c = GetParam();
  const std::string wav = dir.Path("in.wav");
  MakeWav(c.source(c.rate), c.rate, 2, 3.0, wav);
  // Read back from the WAV file, so our encoder starts from the same 16-bit samples as both peers.
  const std::vector<int16_t> reference = Decode(wav, 2);

  EncoderSetup setup;
  setup.inRate = setup.outRate = c.rate;
  setup.kbps = c.kbps;
  const std::string ours = WriteStream(dir, "ours.mp2", EncodeFrames(setup, reference));
  const std::string ffmpeg = dir.Path("ffmpeg.mp2");
  const std::string twolame = dir.Path("twolame.mp2");
  const std::string kbps = std::to_string(c.kbps);
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -threads 1 -i " + wav + " -c:a mp2 -b:a " +
                       kbps + "k " + ffmpeg)
                .exitCode,
            0);
  // The option -m s asks for plain stereo, matching mode 0 in our setup.
  ASSERT_EQ(RunCommand("twolame --quiet -b " + kbps + " -m s " + wav + " " + twolame).exitCode, 0);

  const std::vector<int16_t> decodedOurs = Decode(ours, 2);
  EXPECT_EQ(BestLag(reference, decodedOurs, 2, 1200), 481);
  // Each peer's stream decoded and aligned once, at its own best lag.
  std::vector<int16_t> decodedPeers[2] = {Decode(ffmpeg, 2), Decode(twolame, 2)};
  int peerLags[2];
  // Each peer has a delay of its own; comparing it at our 481 samples would spoil its SNR and make
  // the limit below too easy to pass.
  for (int p = 0; p < 2; ++p) peerLags[p] = BestLag(reference, decodedPeers[p], 2, 1200);
  for (int ch = 0; ch < 2; ++ch) {
    const double snrOurs = SnrDb(reference, decodedOurs, 2, ch, 481, 2000);
    double snrPeers[2];
    for (int p = 0; p < 2; ++p)
      snrPeers[p] = SnrDb(reference, decodedPeers[p], 2, ch, peerLags[p], 2000);
    std::printf("%s channel %d SNR dB: ours %.2f, ffmpeg %.2f, twolame %.2f\n", c.name, ch, snrOurs,
                snrPeers[0], snrPeers[1]);
    // Ours may fall at most 3 dB short of the weaker peer: with peers at 20 and 22 dB it must
    // exceed 17.
    EXPECT_GT(snrOurs, std::min(snrPeers[0], snrPeers[1]) - 3.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Layer2Quality,
                         testing::Values(QualityCase{"TwoTone48k224", TwoToneSource, 48000, 224},
                                         QualityCase{"Noise48k224", NoiseSource, 48000, 224},
                                         QualityCase{"TwoTone44k128", TwoToneSource, 44100, 128},
                                         QualityCase{"Noise44k128", NoiseSource, 44100, 128}),
                         [](const testing::TestParamInfo<QualityCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
