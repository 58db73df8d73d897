/*
 * Drives the AC-3 encoder through its public handle API and, where a frame does not show enough,
 * through its internal set-up and quantiser. The Encoder helper owns one handle: its constructor
 * creates it and sizes the output, EncodeTone feeds a frame and returns the byte count, and the
 * destructor frees it. Expected sizes come from the bit rate times 1536 samples over the sample
 * rate. BitReader picks header fields out of the bytes a frame left in output.
 */
#include "audio_codecs/ac3/ac3_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_codecs/ac3/ac3_encoder_state.h"
#include "audio_codecs/ac3/ac3_frame_setup.h"
#include "audio_codecs/ac3/ac3_mantissas.h"

namespace audio {
namespace {

// Reads bit-stream fields most significant bit first.
class BitReader {
 public:
  BitReader(const uint8_t* data, int bitOffset) : data_(data), position_(bitOffset) {}
  int Get(int bits) {
    int value = 0;
    // Position counts bits from the start of the data: 43 gives byte 5 and a shift of 4, since bit
    // 0 is a byte's top bit.
    for (int i = 0; i < bits; ++i, ++position_)
      value = value << 1 | ((data_[position_ >> 3] >> (7 - (position_ & 7))) & 1);
    return value;
  }

 private:
  const uint8_t* data_;
  int position_;
};

class Encoder {
 public:
  Encoder(int rate, int kbps, int acmod, bool lfe) {
    EXPECT_EQ(Ac3EncoderCreate(&handle, rate, kbps, acmod, lfe, 24), 1);
    channels = (acmod == 0   ? 2
                : acmod == 1 ? 1
                : acmod == 2 ? 2
                : acmod <= 4 ? 3
                : acmod <= 6 ? 4
                             : 5) +
               lfe;
    output.resize(Ac3EncoderGetMaxFrameBytes(handle));
  }
  ~Encoder() { Ac3EncoderDestroy(&handle); }

  // Encodes one frame of a 1 kHz tone at -6 dB in every channel; 0 on failure.
  int EncodeTone(int rate) {
    std::vector<int32_t> pcm(1536 * channels);
    // The sample counter lives in the object, so the sine runs on without a jump from one frame to
    // the next.
    for (int n = 0; n < 1536; ++n, ++sample)
      for (int ch = 0; ch < channels; ++ch)
        pcm[n * channels + ch] =
            static_cast<int32_t>(4194304 * std::sin(2 * M_PI * 1000.0 * sample / rate));
    int size = 0;
    return Ac3EncoderEncodeFrame(handle, pcm.data(), output.data(), &size) ? size : 0;
  }

  Ac3Encoder* handle = nullptr;
  int channels = 0;
  long sample = 0;
  std::vector<uint8_t> output;
};

TEST(Ac3Encoder, CreateRefusesWhatTheStreamCannotCarry) {
  struct Case {
    int rate, kbps, acmod, bits;
  };
  // Each row spoils one argument of a combination that otherwise works: the sample rate, the bit
  // rate, acmod or the sample width.
  const Case refused[] = {{22050, 192, 2, 24}, {48000, 191, 2, 24},  {48000, 704, 2, 24},
                          {48000, 192, 8, 24}, {48000, 192, -1, 24}, {48000, 192, 2, 33},
                          {48000, 192, 2, -1}};
  for (const Case& c : refused) {
    Ac3Encoder* handle = nullptr;
    EXPECT_EQ(Ac3EncoderCreate(&handle, c.rate, c.kbps, c.acmod, 0, c.bits), 0)
        << c.rate << " " << c.kbps;
    EXPECT_EQ(handle, nullptr);
  }
  Ac3Encoder* handle = nullptr;
  ASSERT_EQ(Ac3EncoderCreate(&handle, 44100, 192, 2, 0, 24), 1);
  // At 44.1 kHz a 192 kbit/s frame has at most 418 16-bit words, 836 bytes; the maximum reported
  // is one byte more.
  EXPECT_EQ(Ac3EncoderGetMaxFrameBytes(handle), 2 * 418 + 1);
  EXPECT_EQ(Ac3EncoderSetCentreMixLevel(handle, 5), 0);
  EXPECT_EQ(Ac3EncoderSetSurroundMode(handle, 4), 1);
  EXPECT_EQ(Ac3EncoderDestroy(&handle), 1);
  EXPECT_EQ(handle, nullptr);
}

TEST(Ac3Encoder, ListedBitRatesAreTheOnesCreateTakes) {
  int count = 0;
  const int* kbps = Ac3EncoderBitRates(&count);
  ASSERT_EQ(count, 19);
  for (int i = 0; i < count; ++i) {
    Ac3Encoder* handle = nullptr;
    EXPECT_EQ(Ac3EncoderCreate(&handle, 48000, kbps[i], 2, 0, 16), 1) << kbps[i];
    Ac3EncoderDestroy(&handle);
    EXPECT_EQ(Ac3EncoderCreate(&handle, 48000, kbps[i] + 1, 2, 0, 16), 0) << kbps[i] + 1;
  }
}

TEST(Ac3Encoder, FrameSizesKeepTheNominalRate) {
  Encoder at48(48000, 192, 2, false);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(at48.EncodeTone(48000), 768);
    EXPECT_EQ(at48.output[4] & 0x3f, 20);
  }
  Encoder at44(44100, 192, 2, false);
  // About 6687.3 bits, between the frames of 834 bytes (6672 bits) and 836 bytes (6688 bits), so
  // the encoder must mix the two sizes.
  const double nominal = 192000.0 * 1536 / 44100;
  long bits = 0;
  for (int i = 0; i < 200; ++i) {
    int size = at44.EncodeTone(44100);
    ASSERT_TRUE(size == 834 || size == 836) << size;
    EXPECT_EQ(at44.output[4] & 0x3f, size == 834 ? 20 : 21);
    if (i < 2) {
      EXPECT_EQ(size, i == 0 ? 834 : 836);
    }
    bits += size * 8;
    // The running average may approach the nominal rate but not pass it, which is why the short
    // frame comes first.
    EXPECT_LE(bits / (i + 1.0), nominal + 1e-9);
  }
  EXPECT_GT(bits / 200.0, nominal - 16);
}

TEST(Ac3Encoder, RatesBelowTheModesTableFailEveryFrame) {
  // Creation accepts these pairs of rate and mode; the refusal shows up only when a frame is
  // encoded, and Ac3EncoderCarriesMode tells it beforehand.
  Encoder stereoAt80(48000, 80, 2, false);
  Encoder surroundAt192(48000, 192, 7, false);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(stereoAt80.EncodeTone(48000), 0);
    EXPECT_EQ(surroundAt192.EncodeTone(48000), 0);
  }
  Encoder monoAt56(48000, 56, 1, false);
  EXPECT_EQ(monoAt56.EncodeTone(48000), 224);
  EXPECT_EQ(Ac3EncoderCarriesMode(48000, 80, 2), 0);
  EXPECT_EQ(Ac3EncoderCarriesMode(48000, 192, 7), 0);
  EXPECT_EQ(Ac3EncoderCarriesMode(48000, 56, 1), 1);
  EXPECT_EQ(Ac3EncoderCarriesMode(48000, 96, 2), 1);
}

TEST(Ac3Encoder, BandwidthAndCouplingFollowTheTables) {
  struct Case {
    int rate, kbps, acmod;
    bool coupling;
    int cplbegf, cplendf, chbwcod, rematrixBands;
  };
  const Case cases[] = {
      {48000, 192, 2, true, 10, 12, 0, 4}, {48000, 56, 1, false, 0, 0, 12, 0},
      {48000, 96, 2, true, 1, 0, 0, 3},    {48000, 256, 2, false, 0, 0, 48, 4},
      {44100, 448, 7, true, 11, 14, 0, 0}, {32000, 128, 3, true, 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.kbps << " kbit/s acmod " << c.acmod);
    auto state = std::make_unique<ac3::EncoderState>();
    ac3::EncoderState& s = *state;
    s.settings.fscod = c.rate == 48000 ? 0 : c.rate == 44100 ? 1 : 2;
    s.settings.acmod = c.acmod;
    s.settings.lfeon = 0;
    // The search has no bound, so every case must use a rate that the table lists.
    int index = 0;
    while (ac3::kBitRatesKbps[index] != c.kbps) ++index;
    // Two frame size codes belong to each bit rate; the even one is taken here, 2 * 10 for 192
    // kbit/s.
    ASSERT_TRUE(ac3::SetUpFrame(s, 2 * index));
    EXPECT_EQ(s.frame.cplinu, c.coupling);
    EXPECT_EQ(s.frame.rematrixBands, c.rematrixBands);
    if (c.coupling) {
      EXPECT_EQ(s.frame.cplbegf, c.cplbegf);
      EXPECT_EQ(s.frame.cplendf, c.cplendf);
    } else {
      EXPECT_EQ(s.frame.chbwcod, c.chbwcod);
    }
  }
}

TEST(Ac3Encoder, SamplesBeyondTheirBitsStillMakeFrames) {
  // Full-scale 32-bit square waves fed as 24-bit samples: far beyond full scale.
  for (int acmod : {2, 7}) {
    Encoder e(48000, acmod == 2 ? 192 : 448, acmod, acmod == 7);
    std::vector<int32_t> pcm(1536 * e.channels);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = (i / e.channels / 24) % 2 ? INT32_MAX : INT32_MIN;
    for (int f = 0; f < 3; ++f) {
      int size = 0;
      ASSERT_EQ(Ac3EncoderEncodeFrame(e.handle, pcm.data(), e.output.data(), &size), 1) << acmod;
      EXPECT_EQ(size, acmod == 2 ? 768 : 1792);
    }
  }
}

// The plain quantisers (bap 6 to 14) are read back as code x step with no offset:
// every code must lie within half a step of its value, full scale on the top code.
TEST(Ac3Encoder, PlainMantissasRoundToTheNearestCode) {
  for (int bap = 6; bap <= 14; ++bap) {
    // The mantissa width is bap - 1 bits up to bap 13, but bap 14 jumps to 14 bits.
    const int bits = bap == 14 ? 14 : bap - 1;
    // Steps are on a 16-bit scale: bap 6 has 5 bits, so a step of 2048 and a top code of 15.
    const int step = 1 << (16 - bits);
    const int top = (1 << (bits - 1)) - 1;
    for (int exp : {0, 5}) {
      for (int m = -32767; m <= 32767; m += 7) {
        // Dividing by 2^exp and passing exp cancel out, so both exponents must give the code of m
        // itself.
        const int code =
            ac3::QuantiseMantissa(static_cast<float>(m) / 32767.0f / (1 << exp), exp, bap);
        const int error = code * step - m;
        // Above the top code there is nothing to round up to: for bap 6 each m from 29696 on lands
        // on 15, so only the lower bound is checked.
        if (code == top) {
          ASSERT_GE(m, top * step - step / 2) << "bap " << bap << " m " << m;
        } else {
          ASSERT_LE(std::abs(2 * error), step) << "bap " << bap << " exp " << exp << " m " << m;
        }
      }
    }
    EXPECT_EQ(ac3::QuantiseMantissa(1.0f, 0, bap), top) << bap;
    EXPECT_EQ(ac3::QuantiseMantissa(-1.0f, 0, bap), -top - 1) << bap;
  }
}

TEST(Ac3Encoder, StreamInformationCarriesTheSettings) {
  struct Case {
    int langcod;
    bool copyright;
  };
  for (const Case& c : {Case{9, false}, Case{-1, true}}) {
    Encoder e(48000, 192, 2, false);
    if (c.langcod >= 0) Ac3EncoderSetLanguageCode(e.handle, c.langcod);
    Ac3EncoderSetCopyright(e.handle, c.copyright ? 7 : 0);
    Ac3EncoderSetServiceMode(e.handle, 5);
    ASSERT_EQ(e.EncodeTone(48000), 768);
    // Bit 40 skips the sync word, the first checksum and the byte with the rate and size codes.
    BitReader r(e.output.data(), 40);
    EXPECT_EQ(r.Get(5), 8);   // bsid
    EXPECT_EQ(r.Get(3), 1);   // bsmod: the setter stores 1 for any non-zero value
    EXPECT_EQ(r.Get(3), 2);   // acmod
    EXPECT_EQ(r.Get(2), 0);   // dsurmod
    EXPECT_EQ(r.Get(1), 0);   // lfeon
    EXPECT_EQ(r.Get(5), 31);  // dialnorm
    EXPECT_EQ(r.Get(1), 0);   // compre
    // The 8-bit language code follows only when this flag is set, so the reads after it shift by 8
    // bits between the two cases.
    EXPECT_EQ(r.Get(1), c.langcod >= 0);
    if (c.langcod >= 0) {
      EXPECT_EQ(r.Get(8), c.langcod);
    }
    EXPECT_EQ(r.Get(1), 0);  // audprodie
    EXPECT_EQ(r.Get(1), c.copyright);
    EXPECT_EQ(r.Get(1), 1);  // origbs
  }
}

}  // namespace
}  // namespace audio
