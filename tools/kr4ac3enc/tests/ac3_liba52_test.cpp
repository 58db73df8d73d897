// liba52, a second decoder, accepts every frame we write.
#include <gtest/gtest.h>

#include "ac3_stream_helpers.h"

extern "C" {
#include <a52dec/a52.h>
}

namespace ac3test {
namespace {

TEST(Ac3Streams, Liba52DecodesEveryFrame) {
  struct Case {
    int rate, channels, kbps;
    const char* options;
    int flags;  // liba52's channel layout
  };
  const Case cases[] = {
      {48000, 2, 192, "", A52_STEREO},
      {44100, 1, 56, "--acmod 1", A52_MONO},
      {32000, 6, 448, "--acmod 7 --lfe", A52_3F2R | A52_LFE},
      {48000, 3, 224, "--acmod 4", A52_2F1R},
  };
  const std::string folder = TempFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.kbps << " kbit/s " << c.options);
    const std::string wav = folder + "/in.wav", ac3 = folder + "/out.ac3";
    MakeWav(wav, "anoisesrc=color=pink:amplitude=0.4:d=1:r=" + std::to_string(c.rate), c.rate,
            c.channels);
    ASSERT_EQ(
        EncodeWithTool(wav, ac3, "--bitrate " + std::to_string(c.kbps * 1000) + " " + c.options),
        0);
    std::vector<uint8_t> stream = ReadBytes(ac3);
    a52_state_t* state = a52_init(0);
    size_t at = 0;
    int frames = 0;
    while (at < stream.size()) {
      int flags = 0, rate = 0, bitRate = 0;
      // The walk has no resynchronisation: each frame must start exactly where the previous one
      // ended, as a52_syncinfo returns 0 when it finds no valid header there.
      int length = a52_syncinfo(&stream[at], &flags, &rate, &bitRate);
      ASSERT_GT(length, 0) << "frame " << frames;
      // Checked before decoding, so that a52_frame and a52_block have the whole frame in the
      // buffer.
      ASSERT_LE(at + length, stream.size());
      EXPECT_EQ(rate, c.rate);
      EXPECT_EQ(bitRate, c.kbps * 1000);
      // Compared before a52_frame, which takes flags as input and output and may change them.
      EXPECT_EQ(flags, c.flags);
      sample_t level = 1;
      ASSERT_EQ(a52_frame(state, &stream[at], &flags, &level, 0), 0) << "frame " << frames;
      // An AC-3 frame is six blocks of 256 samples, 1536 in all.
      for (int block = 0; block < 6; ++block) ASSERT_EQ(a52_block(state), 0) << "frame " << frames;
      at += length;
      ++frames;
    }
    a52_free(state);
    // The source lasts one second, so at least 31 frames are due at 48000 Hz, 28 at 44100 and 20
    // at 32000. Without this an empty stream would pass, since the loop would not run.
    EXPECT_GE(frames, c.rate / 1536);
  }
}

}  // namespace
}  // namespace ac3test
