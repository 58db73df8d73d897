// Decoded quality beside ffmpeg's own AC-3 encoder at the same bit rate, and
// the bandwidth the tables promise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "ac3_stream_helpers.h"
#include "audio_codecs/ac3/ac3_encoder.h"

namespace ac3test {
namespace {

constexpr int kRate = 48000;
// The lag our decoded streams must show against the source, in samples.
constexpr int kTransformDelay = 256;

struct Signal {
  const char* name;
  std::string source;
  int channels;
  const char* options;  // ours; ffmpeg's bit rate follows
  int kbps;
  double floorDb;  // our SNR must reach this
};

// Only our own SNR is held to a floor; ffmpeg's figure is printed for comparison and decides
// nothing. Noise gets a floor of 5 dB against 40 for the tones.
TEST(Ac3Quality, SnrBesideFfmpeg) {
  const Signal signals[] = {
      {"two tones",
       "aevalsrc=exprs=0.4*sin(2*PI*997*t)+0.3*sin(2*PI*5003*t)|"
       "0.35*sin(2*PI*1499*t)+0.25*sin(2*PI*7001*t):s=48000:d=3",
       2, "", 192, 40},
      {"noise", "aevalsrc=exprs=0.3*(random(0)*2-1)|0.3*(random(1)*2-1):s=48000:d=3", 2, "", 192,
       5},
      // One tone per speaker, so that a channel in the wrong place shows.
      {"5.1 tones",
       "aevalsrc=exprs=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*800*t)|0.3*sin(2*PI*1300*t)|"
       "0.3*sin(2*PI*60*t)|0.3*sin(2*PI*2300*t)|0.3*sin(2*PI*2800*t):s=48000:d=3:c=5.1",
       6, "--acmod 7 --lfe", 448, 40},
  };
  const std::string folder = TempFolder();
  for (const Signal& s : signals) {
    SCOPED_TRACE(s.name);
    const std::string wav = folder + "/in.wav", ours = folder + "/ours.ac3",
                      theirs = folder + "/theirs.ac3";
    const std::string rate = std::to_string(s.kbps) + "000";
    MakeWav(wav, s.source, kRate, s.channels);
    ASSERT_EQ(EncodeWithTool(wav, ours, "--bitrate " + rate + " " + s.options), 0);
    ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a ac3 -b:a " + rate + " '" +
                       theirs + "'"),
              0);
    // The WAV is read through ffmpeg like the coded files, so all three arrive as interleaved
    // 16-bit samples with the same channel count.
    std::vector<int16_t> reference = DecodeToPcm(wav, s.channels);
    std::vector<int16_t> decoded = DecodeToPcm(ours, s.channels),
                         peer = DecodeToPcm(theirs, s.channels);
    int lag = FindLag(reference, decoded, s.channels, 2048);
    // Our delay has to be exact, while the peer's is only measured so that its SNR is taken at its
    // own best alignment.
    EXPECT_EQ(lag, kTransformDelay);
    int peerLag = FindLag(reference, peer, s.channels, 2048);
    for (int ch = 0; ch < s.channels; ++ch) {
      double snr = SnrDb(reference, decoded, s.channels, ch, lag);
      double peerSnr = SnrDb(reference, peer, s.channels, ch, peerLag);
      std::printf("%-9s %d kbit/s channel %d: kr4 %.1f dB, ffmpeg ac3 %.1f dB\n", s.name, s.kbps,
                  ch, snr, peerSnr);
      EXPECT_GE(snr, s.floorDb) << "channel " << ch;
    }
  }
}

// White noise fills the whole spectrum, so whatever is absent above the edge was left out by the
// encoder. E 5 gives 12 * 5 + 49 = 109 bins, an edge at 10218.75 Hz; bin 217 lies at 20343.75 Hz.
TEST(Ac3Quality, BandwidthEndsWhereTheTableSays) {
  struct Case {
    const char* options;
    int channels;
    double edgeHz;  // (12 E + 49) bins of 93.75 Hz
  };
  const Case cases[] = {
      {"--bitrate 56000 --acmod 1", 1, 109 * 93.75},  // E 5, no coupling
      {"--bitrate 192000", 2, 217 * 93.75},           // coupling from bin 157 to 217
  };
  const std::string folder = TempFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string wav = folder + "/in.wav", ac3 = folder + "/out.ac3";
    MakeWav(wav, "anoisesrc=color=white:amplitude=0.3:d=2:r=48000", kRate, c.channels);
    ASSERT_EQ(EncodeWithTool(wav, ac3, c.options), 0);
    std::vector<int16_t> decoded = DecodeToPcm(ac3, c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      // The 300 Hz on each side of the edge belong to neither band, so the slope there does not
      // count.
      double inside = BandEnergy(decoded, c.channels, ch, kRate, c.edgeHz - 2000, c.edgeHz - 300);
      double outside = BandEnergy(decoded, c.channels, ch, kRate, c.edgeHz + 300, 24000);
      // The bands differ in width, so each energy is divided by its own: 1700 Hz inside, and
      // outside 13481.25 Hz for the mono case or 3356.25 Hz for the stereo one.
      double perHzInside = inside / 1700, perHzOutside = outside / (24000 - c.edgeHz - 300);
      // Below -40 dB means less than a ten-thousandth of the energy per hertz found inside the
      // edge.
      EXPECT_LT(10 * std::log10(perHzOutside / perHzInside), -40) << "channel " << ch;
    }
  }
}

// Encodes 100 frames of stereo with LFE: a DC offset under a 1 kHz tone on
// the full channels, a 300 Hz tone in the LFE; returns the decoded PCM.
std::vector<int16_t> EncodeOffsetAndLfeTone(const std::string& path, bool filters) {
  audio::Ac3Encoder* encoder = nullptr;
  // Stereo (mode 2) with the LFE at 192 kbit/s, fed with 24-bit samples; the peaks of about
  // 3000000 below stay within that range. EXPECT is used because gtest's ASSERT macros need a
  // function that returns void.
  EXPECT_EQ(audio::Ac3EncoderCreate(&encoder, kRate, 192, 2, 1, 24), 1);
  // Both filters are set before the first frame, so the whole stream is coded under one setting.
  audio::Ac3EncoderSetDcFilter(encoder, filters);
  audio::Ac3EncoderSetLfeFilter(encoder, filters);
  std::vector<int32_t> pcm(1536 * 3);
  std::vector<uint8_t> frame(audio::Ac3EncoderGetMaxFrameBytes(encoder));
  std::ofstream out(path, std::ios::binary);
  for (int f = 0; f < 100; ++f) {
    for (int n = 0; n < 1536; ++n) {
      // Time runs on across frames, so the tones have no jump where one frame meets the next.
      double t = (f * 1536.0 + n) / kRate;
      // Samples go in by bit-stream order: left, right, then the LFE last.
      pcm[n * 3] = pcm[n * 3 + 1] =
          2000000 + static_cast<int32_t>(1000000 * std::sin(2 * M_PI * 1000 * t));
      pcm[n * 3 + 2] = static_cast<int32_t>(3000000 * std::sin(2 * M_PI * 300 * t));
    }
    int size = 0;
    EXPECT_EQ(audio::Ac3EncoderEncodeFrame(encoder, pcm.data(), frame.data(), &size), 1);
    out.write(reinterpret_cast<const char*>(frame.data()), size);
  }
  // Closed before decoding, since ffmpeg reads the file by its path and needs the buffered bytes
  // on disk.
  out.close();
  audio::Ac3EncoderDestroy(&encoder);
  return DecodeToPcm(path, 3);  // ffmpeg's 2.1 order: left, right, LFE
}

// Mean of the first channel only, over the second half, which leaves out the start where a filter
// may still be settling. The 1 kHz tone averages out to almost nothing over that length, so the
// offset remains.
double SecondHalfMean(const std::vector<int16_t>& pcm, int channels) {
  const size_t frames = pcm.size() / channels;
  double sum = 0;
  for (size_t n = frames / 2; n < frames; ++n) sum += pcm[n * channels];
  return sum / static_cast<double>(frames - frames / 2);
}

TEST(Ac3Quality, DcAndLfeFiltersShapeTheirChannels) {
  const std::string folder = TempFolder();
  std::vector<int16_t> plain = EncodeOffsetAndLfeTone(folder + "/plain.ac3", false);
  std::vector<int16_t> filtered = EncodeOffsetAndLfeTone(folder + "/filtered.ac3", true);
  // Going from 24 to 16 bits divides by 256, so the offset of 2000000 should come out near 7812.5.
  EXPECT_NEAR(SecondHalfMean(plain, 3), 2000000 / 256.0, 100);  // the offset in 16 bits
  EXPECT_NEAR(SecondHalfMean(filtered, 3), 0, 100);
  // Channel 2 is the LFE, and the band is centred on its 300 Hz tone.
  double lfePlain = BandEnergy(plain, 3, 2, kRate, 250, 350);
  double lfeFiltered = BandEnergy(filtered, 3, 2, kRate, 250, 350);
  // With the filter on, less than a thousandth of the tone's energy may remain.
  EXPECT_LT(10 * std::log10(lfeFiltered / lfePlain), -30);
}

}  // namespace
}  // namespace ac3test
