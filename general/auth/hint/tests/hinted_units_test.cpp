// Which units become hint samples and media samples: no-data AMR frames, repeated scene
// units, the duration limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "general/auth/hint/internal/au_mp4_hinted_stream.h"

namespace {

// One row of the table: the stream's configuration, the units to write with one flags value for
// each, and the two sample counts expected after close. The test body indexes flags by unit
// number, so flags needs at least as many entries as units.
struct UnitsCase {
  const char* name;
  uint32_t streamType, objectType, timeScale;
  int64_t durationLimit;  // movie ticks
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint16_t> flags;
  uint32_t hintSamples, mediaSamples;
};

// GoogleTest puts this string into the test's name, so each row's name must be unique and hold
// only letters, digits or underscores.
std::string UnitsCaseName(const testing::TestParamInfo<UnitsCase>& info) { return info.param.name; }

class HintedUnits : public testing::TestWithParam<UnitsCase> {};

TEST_P(HintedUnits, BecomeHintAndMediaSamples) {
  const UnitsCase& c = GetParam();
  mp4::Movie movie(90000);
  std::vector<AU_MP4OutputStream*> all;
  AU_StreamInfo info{};
  info.esId = 1;
  auto media = std::make_unique<AU_MP4OutputStream>(&movie, info, AU_MP4StreamSetup{}, &all);
  AU_HintSetup setup;
  setup.durationLimit = c.durationLimit;
  AU_MP4HintedOutputStream stream(&movie, std::move(media), setup);
  // The same two bytes serve each row. Their first five bits are 00010, which AU_AudioObjectType
  // reads as object type 2, not CELP.
  std::vector<uint8_t> dsi = {0x12, 0x10};
  AU_DecoderConfig config{};
  config.timeScale = c.timeScale;
  config.streamType = c.streamType;
  config.objectTypeIndication = c.objectType;
  config.decoderSpecificInfo = dsi.data();
  config.decoderSpecificInfoSize = uint32_t(dsi.size());
  ASSERT_EQ(stream.open(&config), 0);
  for (size_t i = 0; i < c.units.size(); ++i) {
    // The copy is needed because the row is const while the unit's data pointer is not.
    std::vector<uint8_t> data = c.units[i];
    // Units lie a tenth of a second apart whatever the time scale: at 48000 they start at 0, 4800,
    // 9600 and so on.
    const int64_t t = int64_t(i) * c.timeScale / 10;
    AU_AccessUnit unit{t, t, c.flags[i], data.data(), uint32_t(data.size()), 0};
    ASSERT_EQ(stream.writeAU(&unit), 0);
  }
  ASSERT_EQ(stream.close(), 0);
  EXPECT_EQ(stream.hintSampleCount(), c.hintSamples);
  EXPECT_EQ(movie.FindTrack(1)->SampleCount(), c.mediaSamples);
}

// An AMR table-of-contents byte alone: 0x7C is 0111 1100, whose four frame-type bits are 15, no
// data.
const std::vector<uint8_t> kNoData = {0x7C};
const std::vector<uint8_t> kScene = {0xC0, 0x10, 0x12, 0x81};

// In the last row 18000 movie ticks at 90000 a second are 0.2 s: units at 0 and 0.1 s count, and
// the third, exactly at 0.2 s, is already out. The flags vectors use parentheses since braces
// would make a list of two numbers, while {10, kNoData} does mean ten copies.
INSTANTIATE_TEST_SUITE_P(Cases, HintedUnits,
                         testing::Values(UnitsCase{"AmrNoDataFramesOnly",
                                                   5,
                                                   0xC7,
                                                   8000,
                                                   0,
                                                   {10, kNoData},
                                                   std::vector<uint16_t>(10, 1),
                                                   0,
                                                   10},
                                         UnitsCase{"RepeatedSceneUnitOnlyInTheHintTrack",
                                                   3,
                                                   1,
                                                   1000,
                                                   0,
                                                   {kScene, kScene, kScene},
                                                   {1, 3, 3},
                                                   3,
                                                   1},
                                         UnitsCase{"UnitsAtTheDurationLimitIgnored",
                                                   5,
                                                   0x40,
                                                   48000,
                                                   18000,
                                                   {6, kScene},
                                                   std::vector<uint16_t>(6, 1),
                                                   2,
                                                   2}),
                         UnitsCaseName);

}  // namespace
