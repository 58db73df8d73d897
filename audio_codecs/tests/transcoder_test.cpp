// The transcoder's entry points: set-up, conversions, encoding, flush and the time map.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio_codecs/audio_transcoder.h"
#include "audio_codecs/tests/mpeg_audio_helpers.h"

namespace {

using namespace audio_test;

// Lets unique_ptr end a transcoder through AUDIO_Close, so a test that returns early on a failed
// ASSERT still closes what it opened.
struct Closer {
  void operator()(AudioTranscoder* t) const { AUDIO_Close(t); }
};
using TranscoderPtr = std::unique_ptr<AudioTranscoder, Closer>;

// Returns a started transcoder with PCM on both sides. The order matters: formats are refused once
// AUDIO_CloseInit has succeeded, and AUDIO_CloseInit is refused before they are set. The checks
// are EXPECT because ASSERT needs a function that returns void.
TranscoderPtr PcmTranscoder(AudioPcmFormat in, AudioPcmFormat out) {
  TranscoderPtr t(AUDIO_Init(1));
  EXPECT_TRUE(AUDIO_SetInputFormat(t.get(), &in, 0));
  EXPECT_TRUE(AUDIO_SetOutputFormatPcm(t.get(), &out, 0));
  EXPECT_TRUE(AUDIO_CloseInit(t.get(), nullptr));
  return t;
}

// Same set-up order as PcmTranscoder, with an MPEG audio output instead of PCM.
TranscoderPtr MpegTranscoder(AudioPcmFormat in, AudioMpegFormat out) {
  TranscoderPtr t(AUDIO_Init(1));
  EXPECT_TRUE(AUDIO_SetInputFormat(t.get(), &in, 0));
  EXPECT_TRUE(AUDIO_SetOutputFormatMpeg(t.get(), &out, 0));
  EXPECT_TRUE(AUDIO_CloseInit(t.get(), nullptr));
  return t;
}

// Copies out the bytes waiting in the transcoder, so that the result stays valid over later calls.
// Each call hands over only what has come since the one before; the tests that check sizes piece
// by piece depend on that. Pass `time` to get the time of the first byte as well.
std::vector<uint8_t> Take(AudioTranscoder* t, int64_t* time = nullptr) {
  const uint8_t* data = nullptr;
  int32_t length = -1;
  EXPECT_TRUE(AUDIO_GetData(t, &data, &length, time));
  return std::vector<uint8_t>(data, data + length);
}

// Joins byte pairs low byte first, whatever the host's order: 0x38 0xFF becomes 0xFF38, which is
// -200. An odd last byte is dropped.
std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return s;
}

// Feeds all bytes in pieces of `piece` bytes, flushes, returns all output.
std::vector<uint8_t> Transcode(AudioTranscoder* t, const std::vector<uint8_t>& pcm, size_t piece) {
  std::vector<uint8_t> out;
  // `piece` must be above zero or the loop never advances. The last piece is cut to what is left.
  for (size_t at = 0; at < pcm.size(); at += piece) {
    const size_t n = std::min(pcm.size() - at, piece);
    EXPECT_TRUE(AUDIO_PutData(t, pcm.data() + at, static_cast<int32_t>(n), kAudioNoTime));
    // This local hides the parameter of the same name up to the end of the loop body; the step `at
    // += piece` still uses the parameter.
    const auto piece = Take(t);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  // Flush comes after the last input, as it brings out what the transcoder still holds back for
  // want of a full frame.
  EXPECT_TRUE(AUDIO_Flush(t));
  const auto tail = Take(t);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Walks one transcoder through its set-up states. Every refused call is followed by a valid one
// that must succeed, which shows that a refusal leaves the transcoder usable.
TEST(Transcoder, SetUpRefusesWhatCannotBeCarried) {
  TranscoderPtr t(AUDIO_Init(1));
  const AudioPcmFormat wide{48000, 24, 2};
  const AudioPcmFormat none{48000, 16, 0};
  EXPECT_FALSE(AUDIO_SetInputFormat(t.get(), &wide, 0));
  EXPECT_FALSE(AUDIO_SetInputFormat(t.get(), &none, 0));
  EXPECT_FALSE(AUDIO_CloseInit(t.get(), nullptr));  // nothing set yet
  const AudioPcmFormat in{48000, 16, 2};
  ASSERT_TRUE(AUDIO_SetInputFormat(t.get(), &in, 0));
  // The input is already accepted here, so this refusal is due to the 24-bit output alone.
  EXPECT_FALSE(AUDIO_SetOutputFormatPcm(t.get(), &wide, 0));
  // 46000 is no MPEG sample rate, and 225000 lies just above the valid 224000 used below; each
  // format has only that one value wrong.
  const AudioMpegFormat badRate{46000, 224000, 2, 0, 0, 0, 0};
  const AudioMpegFormat badBitrate{48000, 225000, 2, 0, 0, 0, 0};
  EXPECT_FALSE(AUDIO_SetOutputFormatMpeg(t.get(), &badRate, 0));
  EXPECT_FALSE(AUDIO_SetOutputFormatMpeg(t.get(), &badBitrate, 0));
  const AudioMpegFormat good{48000, 224000, 2, 0, 0, 0, 0};
  ASSERT_TRUE(AUDIO_SetOutputFormatMpeg(t.get(), &good, 0));
  EXPECT_FALSE(AUDIO_SetOutputFormatMpeg(t.get(), &good, 0));   // one output only
  EXPECT_FALSE(AUDIO_PutData(t.get(), "ab", 2, kAudioNoTime));  // not started
  ASSERT_TRUE(AUDIO_CloseInit(t.get(), nullptr));
  EXPECT_FALSE(AUDIO_SetInputFormat(t.get(), &in, 0));  // started
  EXPECT_FALSE(AUDIO_CloseInit(t.get(), nullptr));
}

// Tells whether an MPEG output is accepted, without starting the transcoder. Each probe needs a
// fresh one, since a second output format is refused on the same transcoder. The input has the
// output's rate, so only layer, rate and bit rate decide.
bool TakesMpeg(int32_t layer, int32_t rate, int32_t bitRate) {
  TranscoderPtr t(AUDIO_Init(1));
  const AudioPcmFormat in{rate, 16, 2};
  const AudioMpegFormat out{rate, bitRate, layer, 0, 0, 0, 0};
  return AUDIO_SetInputFormat(t.get(), &in, 0) && AUDIO_SetOutputFormatMpeg(t.get(), &out, 0);
}

// The bit rates listed for a layer and sample rate are the ones the transcoder takes there, and
// one between two of them is refused; nothing is listed for what it does not code.
TEST(Transcoder, ListedMpegBitRatesAreTheOnesItTakes) {
  for (const int32_t layer : {1, 2})
    for (const int32_t rate : {16000, 22050, 24000, 32000, 44100, 48000}) {
      int32_t count = 0;
      // The list is in kbit/s while AudioMpegFormat takes bit/s, hence the factor 1000 below. An
      // entry of 224 is tried as 224000, which must pass, and as 225000, which must not.
      const int32_t* kbps = AUDIO_GetMpegBitRates(layer, rate, &count);
      ASSERT_EQ(count, 14) << "layer " << layer << " at " << rate;
      for (int32_t i = 0; i < count; ++i) {
        EXPECT_TRUE(TakesMpeg(layer, rate, kbps[i] * 1000))
            << layer << " " << rate << " " << kbps[i];
        EXPECT_FALSE(TakesMpeg(layer, rate, kbps[i] * 1000 + 1000)) << layer << " " << rate;
      }
    }
  // Starts at -1 so that the 0 expected below proves that the call writes the count even when it
  // returns no list.
  int32_t count = -1;
  EXPECT_EQ(AUDIO_GetMpegBitRates(3, 48000, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(AUDIO_GetMpegBitRates(2, 11025, &count), nullptr);
}

TEST(Transcoder, GetDataRightAfterSetUpIsEmptyWithoutTime) {
  TranscoderPtr t = PcmTranscoder({48000, 16, 2}, {48000, 16, 2});
  // Starts at 0, a value that could be a real time, so that the -1 below must come from the call.
  int64_t time = 0;
  EXPECT_TRUE(Take(t.get(), &time).empty());
  EXPECT_EQ(time, -1);
}

TEST(Transcoder, WriteThatDoesNotFitIsReported) {
  TranscoderPtr t(AUDIO_Init(1));
  const AudioPcmFormat in{48000, 16, 2};
  // The last argument limits what one write may hold: 4096 bytes are accepted and 8192 are not, so
  // the limit itself still fits. Tests that pass 0 put up to 46080 bytes at once.
  ASSERT_TRUE(AUDIO_SetInputFormat(t.get(), &in, 4096));
  ASSERT_TRUE(AUDIO_SetOutputFormatPcm(t.get(), &in, 0));
  ASSERT_TRUE(AUDIO_CloseInit(t.get(), nullptr));
  std::vector<uint8_t> big(8192, 1);
  EXPECT_FALSE(AUDIO_PutData(t.get(), big.data(), 8192, kAudioNoTime));
  EXPECT_TRUE(Take(t.get()).empty());  // nothing of the refused write went through
  EXPECT_TRUE(AUDIO_PutData(t.get(), big.data(), 4096, kAudioNoTime));
  EXPECT_EQ(Take(t.get()).size(), 4096u);
}

TEST(Transcoder, EightBitPcmRoundTripsUnchanged) {
  TranscoderPtr t = PcmTranscoder({22050, 8, 1}, {22050, 8, 1});
  std::vector<uint8_t> in(1000);
  // The cast wraps modulo 256, and as 7 is odd the 1000 bytes run through all 256 sample values,
  // including both ends of the range.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(AUDIO_PutData(t.get(), in.data(), 1000, kAudioNoTime));
  EXPECT_EQ(Take(t.get()), in);
}

// Pieces that split sample frames are carried over whole.
TEST(Transcoder, OddPiecesPassUnchanged) {
  // A sample frame is 4 bytes here and the pieces are 3, so only every fourth write ends on a
  // frame boundary. The 3000 bytes make 750 whole frames, which leaves no partial frame at the
  // flush.
  TranscoderPtr t = PcmTranscoder({48000, 16, 2}, {48000, 16, 2});
  std::vector<uint8_t> in(3000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 13 + 1);
  EXPECT_EQ(Transcode(t.get(), in, 3), in);
}

TEST(Transcoder, Converts44100To48000In441FramePieces) {
  // 441 frames at 44100 Hz and 480 at 48000 Hz both last 10 ms, so each piece must give exactly
  // 480 frames of 4 bytes. Checking 20 pieces in turn would show a delay at the start or a count
  // that drifts. Only sizes are compared, so the sine may restart with each piece.
  TranscoderPtr t = PcmTranscoder({44100, 16, 2}, {48000, 16, 2});
  std::vector<int16_t> piece(441 * 2);
  for (size_t i = 0; i < piece.size(); ++i)
    piece[i] = static_cast<int16_t>(1000 * std::sin(i * 0.01));
  for (int n = 0; n < 20; ++n) {
    ASSERT_TRUE(
        AUDIO_PutData(t.get(), piece.data(), static_cast<int32_t>(piece.size() * 2), kAudioNoTime));
    EXPECT_EQ(Take(t.get()).size(), 480u * 4) << "piece " << n;
  }
}

TEST(Transcoder, ConvertsBetweenMonoAndStereo) {
  // Going up, each sample is copied to both channels; the two extreme values show that nothing is
  // scaled or clipped. The length 10 is five samples of 2 bytes.
  TranscoderPtr up = PcmTranscoder({48000, 16, 1}, {48000, 16, 2});
  const std::vector<int16_t> mono = {100, -200, 300, 32767, -32768};
  ASSERT_TRUE(AUDIO_PutData(up.get(), mono.data(), 10, kAudioNoTime));
  EXPECT_EQ(AsSamples(Take(up.get())),
            (std::vector<int16_t>{100, 100, -200, -200, 300, 300, 32767, 32767, -32768, -32768}));

  TranscoderPtr down = PcmTranscoder({48000, 16, 2}, {48000, 16, 1});
  // Going down, each pair is averaged: (100 + 300) / 2 = 200 and (20000 + 10000) / 2 = 15000. The
  // tolerance of 1 leaves the rounding open.
  const std::vector<int16_t> stereo = {100, 300, -1000, 1000, 20000, 10000};
  ASSERT_TRUE(AUDIO_PutData(down.get(), stereo.data(), 12, kAudioNoTime));
  const std::vector<int16_t> averaged = AsSamples(Take(down.get()));
  ASSERT_EQ(averaged.size(), 3u);
  EXPECT_NEAR(averaged[0], 200, 1);
  EXPECT_NEAR(averaged[1], 0, 1);
  EXPECT_NEAR(averaged[2], 15000, 1);
}

// The output time of the first waiting byte follows the marks of the input.
TEST(Transcoder, TimeOfOutputBytes) {
  TranscoderPtr pcm = PcmTranscoder({48000, 16, 2}, {48000, 16, 2});
  std::vector<int16_t> piece(4800 * 2, 5);
  int64_t time = 0;
  // Times count 90000 ticks a second, so the 4800 frames in these 19200 bytes last 9000 ticks.
  ASSERT_TRUE(AUDIO_PutData(pcm.get(), piece.data(), 19200, 90000));
  EXPECT_EQ(Take(pcm.get(), &time).size(), 19200u);
  EXPECT_EQ(time, 90000);
  ASSERT_TRUE(AUDIO_PutData(pcm.get(), piece.data(), 19200, kAudioNoTime));
  Take(pcm.get(), &time);
  EXPECT_EQ(time, 90000 + 9000);  // extrapolated: 4800 frames are 100 ms

  // Layer II at 48 kHz: every frame is 1152 samples, 2160 ticks, 672 bytes.
  TranscoderPtr mp2 = MpegTranscoder({48000, 16, 2}, {48000, 224000, 2, 0, 0, 0, 0});
  std::vector<int16_t> frame(1152 * 2, 0);
  // 1152 samples at 48000 Hz are 24 ms, which gives 2160 ticks, and at 224000 bit/s 672 bytes.
  // Every write holds one full frame and must yield one at once, stamped with that write's own
  // time to within a tick.
  for (int n = 0; n < 6; ++n) {
    ASSERT_TRUE(AUDIO_PutData(mp2.get(), frame.data(), 4608, 450000 + 2160 * n));
    const auto out = Take(mp2.get(), &time);
    ASSERT_EQ(out.size(), 672u) << "frame " << n;
    EXPECT_NEAR(static_cast<double>(time), 450000.0 + 2160 * n, 1.0) << "frame " << n;
  }
}

// Whole frames are encoded as soon as they are complete; flush encodes the rest and
// the filter bank's delay, so that the decoded stream covers every input sample.
TEST(Transcoder, FlushDeliversEverything) {
  TempDir dir;
  const std::string raw = dir.Path("in.raw");
  MakeRawPcm(TwoToneSource(48000), 48000, 2, 0.5, raw);
  std::vector<int16_t> pcm = ReadSamples(raw);
  // Cuts the signal to ten full frames and 100 samples per channel more, 11620 in all.
  pcm.resize(1152 * 2 * 10 + 2 * 100);
  TranscoderPtr t = MpegTranscoder({48000, 16, 2}, {48000, 224000, 2, 0, 0, 0, 0});
  ASSERT_TRUE(AUDIO_PutData(t.get(), pcm.data(), 1152 * 4 * 10, kAudioNoTime));
  EXPECT_EQ(Take(t.get()).size(), 672u * 10);
  // The pointer moves in 16-bit samples while the length is in bytes: 400 bytes are the 100
  // left-over stereo frames, too few to encode until the flush.
  ASSERT_TRUE(AUDIO_PutData(t.get(), pcm.data() + 1152 * 2 * 10, 400, kAudioNoTime));
  EXPECT_TRUE(Take(t.get()).empty());
  ASSERT_TRUE(AUDIO_Flush(t.get()));
  const auto tail = Take(t.get());
  EXPECT_EQ(tail.size(), 672u);  // 100 + 481 samples fit in one more frame
}

// One row of the table below. `probe` is the "rate,channels" text expected from
// ProbeRateAndChannels for the encoded file.
struct MpegOutputCase {
  const char* name;
  AudioPcmFormat in;
  AudioMpegFormat out;
  const char* probe;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const MpegOutputCase& c, std::ostream* os) { *os << c.name; }

class TranscoderMpeg : public testing::TestWithParam<MpegOutputCase> {};

// The encoder works on the converted PCM: other rates and channel counts than the
// input's decode at the output's shape with the input's content.
TEST_P(TranscoderMpeg, DecodesAtOutputShape) {
  const MpegOutputCase& c = GetParam();
  TempDir dir;
  const std::string raw = dir.Path("in.raw");
  MakeRawPcm(TwoToneSource(c.in.sampleRate), c.in.sampleRate, c.in.channels, 1.0, raw);
  std::vector<uint8_t> pcm = ReadFile(raw);
  // The source is 16-bit, so 8-bit input is made from each sample's high byte, moved to unsigned:
  // -32768 becomes 0, 0 becomes 128 and 32767 becomes 255.
  if (c.in.bitsPerSample == 8) {
    const std::vector<int16_t> wide = ReadSamples(raw);
    pcm.resize(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) pcm[i] = static_cast<uint8_t>((wide[i] >> 8) + 128);
  }
  TranscoderPtr t = MpegTranscoder(c.in, c.out);
  const auto stream = Transcode(t.get(), pcm, 4000);
  ASSERT_FALSE(stream.empty());
  const std::string path = dir.Path("out.mpa");
  WriteFile(path, stream);
  EXPECT_EQ(ProbeRateAndChannels(path), c.probe);
  // Mode 3 is the single-channel mode; the other modes in the table give two channels.
  const int channels = c.out.mode == 3 ? 1 : 2;
  const std::vector<int16_t> decoded = Decode(path, channels);
  // `decoded` holds interleaved samples, so it is divided by the channel count before the rate.
  // The result exceeds the one second put in because the flush pads the last frame; the upper
  // bound catches repeated or surplus frames.
  const double seconds = static_cast<double>(decoded.size()) / channels / c.out.sampleRate;
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 1.1);
  // The 440 Hz tone of the left input channel is in the first output channel.
  EXPECT_GT(10 * std::log10(TonePower(decoded, channels, 0, c.out.sampleRate, 440)), -20.0);
  const CommandResult check =
      RunCommand("ffmpeg -nostdin -v error -err_detect crccheck -i " + path + " -f null -");
  EXPECT_EQ(check.output, "");
}

// The rows cover both channel conversions, lower output rates at 16 and 8 bits of input, and both
// layers.
INSTANTIATE_TEST_SUITE_P(
    Outputs, TranscoderMpeg,
    testing::Values(
        MpegOutputCase{"MonoFromStereo", {48000, 16, 2}, {48000, 128000, 2, 3, 1, 0, 0}, "48000,1"},
        MpegOutputCase{"StereoFromMono", {48000, 16, 1}, {48000, 224000, 2, 1, 1, 0, 0}, "48000,2"},
        MpegOutputCase{"To44100", {48000, 16, 2}, {44100, 192000, 2, 0, 1, 0, 0}, "44100,2"},
        MpegOutputCase{"To32000", {48000, 16, 2}, {32000, 192000, 2, 1, 1, 0, 0}, "32000,2"},
        MpegOutputCase{"To24000", {48000, 16, 2}, {24000, 96000, 2, 0, 1, 0, 0}, "24000,2"},
        MpegOutputCase{"Layer1From8Bit", {44100, 8, 1}, {44100, 192000, 1, 3, 1, 0, 0}, "44100,1"}),
    [](const testing::TestParamInfo<MpegOutputCase>& info) {
      // GoogleTest builds the test's name from this, so case names must be unique and hold only
      // letters, digits and underscores.
      return std::string(info.param.name);
    });

}  // namespace

namespace {

// Stereo 16-bit PCM to AC-3: widened to 24 bits, encoded, decoded by ffmpeg with the tone.
TEST(Transcoder, Ac3OutputDecodes) {
  TempDir dir;
  const std::string raw = dir.Path("in.raw");
  MakeRawPcm(TwoToneSource(48000), 48000, 2, 1.0, raw);
  TranscoderPtr t(AUDIO_Init(1));
  const AudioPcmFormat in{48000, 16, 2};
  const AudioAc3Format out{48000, 192000, 2, 0, 1, 1, 0, 0, 0, -1, -1, -1, -1, -1};
  ASSERT_TRUE(AUDIO_SetInputFormat(t.get(), &in, 0));
  // No helper covers this output, so the set-up is written out in the same order: input, output,
  // AUDIO_CloseInit.
  ASSERT_TRUE(AUDIO_SetOutputFormat(t.get(), &out, 0));
  ASSERT_TRUE(AUDIO_CloseInit(t.get(), nullptr));
  const auto stream = Transcode(t.get(), ReadFile(raw), 4000);
  const std::string path = dir.Path("out.ac3");
  WriteFile(path, stream);
  EXPECT_EQ(stream.size() % 768, 0u);  // 192 kbit/s at 48 kHz: 768-byte frames
  EXPECT_EQ(ProbeRateAndChannels(path), "48000,2");
  const CommandResult check =
      RunCommand("ffmpeg -nostdin -v error -err_detect crccheck -i " + path + " -f null -");
  EXPECT_EQ(check.output, "");
  const std::vector<int16_t> decoded = Decode(path, 2);
  EXPECT_GE(decoded.size() / 2, 48000u);
  // Each channel is checked for its own tone, 440 Hz on the left and 700 Hz on the right, so
  // swapped or merged channels would fail.
  EXPECT_GT(10 * std::log10(TonePower(decoded, 2, 0, 48000, 440)), -20.0);
  EXPECT_GT(10 * std::log10(TonePower(decoded, 2, 1, 48000, 700)), -20.0);
}

}  // namespace
