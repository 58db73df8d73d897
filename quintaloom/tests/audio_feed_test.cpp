// The audio of the feed: the fraction of a sample carried across blocks, the linear
// interpolation, and the whole sample frames kept when blocks are cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "quintaloom/internal/audio_feed.h"

namespace {

using ::testing::ElementsAre;

TEST(AudioResampler, CarriesTheFractionFromBlockToBlock) {
  quint::AudioResampler resampler;
  std::vector<int16_t> in(2000), out(quint::kAudioBufferBytes / 2);
  std::vector<size_t> frames;
  for (int block = 0; block < 4; ++block)
    frames.push_back(resampler.Resample(in.data(), 4000, 44100, 48000, out.data()) / 4);
  EXPECT_THAT(frames, ElementsAre(1088, 1088, 1089, 1088));
}

TEST(AudioResampler, InterpolatesEachChannelAndHoldsTheLastSample) {
  quint::AudioResampler resampler;
  const std::vector<int16_t> in = {0, 1000, 100, -1000, 200, 3000};  // three frames
  std::vector<int16_t> out(quint::kAudioBufferBytes / 2);
  ASSERT_EQ(resampler.Resample(in.data(), 12, 16000, 32000, out.data()), 24u);
  EXPECT_THAT(std::vector<int16_t>(out.begin(), out.begin() + 12),
              ElementsAre(0, 1000, 50, 0, 100, -1000, 150, 1000, 200, 3000, 200, 3000));
  EXPECT_EQ(resampler.Resample(in.data(), 3, 16000, 32000, out.data()), 0u);
}

TEST(AudioResampler, NeverWritesPastTheBuffer) {
  quint::AudioResampler resampler;
  std::vector<int16_t> in(2 * 40000), out(quint::kAudioBufferBytes / 2);
  EXPECT_EQ(resampler.Resample(in.data(), in.size() * 2, 8000, 48000, out.data()),
            quint::kAudioBufferBytes);
}

TEST(KeptBytes, RoundsDownToWholeSampleFrames) {
  EXPECT_EQ(quint::KeptBytes(4004, 3), 1332u);  // 1334.67 bytes would split a frame
  EXPECT_EQ(quint::KeptBytes(7680, 1), 7680u);
  EXPECT_EQ(quint::KeptBytes(7683, 1), 7680u);
  EXPECT_EQ(quint::KeptBytes(1000000, 1), quint::kAudioBufferBytes);
}

}  // namespace
