#include "mpeg_video_encoder/common/encoder_preset.h"

#include "mpeg_video_encoder/common/preset_file.h"
#include "mpeg_video_encoder/common/tsc_chrono.h"
#include "mpeg_video_encoder/tests/preset_file_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace venc {
namespace {

using fixture::PresetRecord;
using fixture::TempFolder;

TEST(PresetWord, EvenBitsCarryTheValueMostSignificantFirst) {
  EXPECT_EQ(DecodePresetWord(0x55555555u), 65535);
  EXPECT_EQ(DecodePresetWord(0x00000001u), 32768);
  EXPECT_EQ(DecodePresetWord(0x40000000u), 1);
  EXPECT_EQ(DecodePresetWord(0xAAAAAAAAu), 0);  // odd bits ignored
  for (int value : {0, 1, 11, 750, 1500, 32768, 65535}) {
    EXPECT_EQ(DecodePresetWord(EncodePresetWord(static_cast<std::uint16_t>(value))), value);
  }
}

// Without a presets file: the built-in table by processor speed and coded size.
class BuiltInPresets : public ::testing::Test {
 protected:
  void SetUp() override { preset.SetPresetPath((folder.Path() / "absent.dat").string()); }
  TempFolder folder;
  EncoderPreset preset;
};

TEST_F(BuiltInPresets, SizeCodeBySpeedAndSize) {
  struct Case {
    std::uint32_t speed;
    int width, height, code;
  };
  const Case cases[] = {
      {1000, 720, 576, 6}, {1000, 704, 576, 7}, {600, 704, 576, 4},  {600, 720, 480, 6},
      {600, 480, 480, 6},  {600, 352, 480, 6},  {1000, 480, 576, 8}, {600, 352, 288, 8},
      {750, 720, 576, 6},  {751, 704, 480, 7},  {1500, 720, 576, 6}, {1501, 720, 576, 8},
      {1501, 704, 576, 8}, {3000, 352, 576, 8}, {100, 720, 479, 8},
  };
  for (const Case& c : cases) {
    EncoderPreset fresh;
    fresh.SetPresetPath((folder.Path() / "absent.dat").string());
    ASSERT_TRUE(fresh.ConfigureAdaptive(0, c.width, c.height, 0, true, true, c.speed, 25.0f));
    EXPECT_EQ(fresh.GetSizeCode(), c.code) << c.speed << " MHz " << c.width << "x" << c.height;
    EXPECT_EQ(fresh.GetMaximumEffort(), 30);
  }
}

TEST_F(BuiltInPresets, DeliveredSizeFollowsTheCodeAndFlagsFollowMpeg2Interlace) {
  ASSERT_TRUE(preset.ConfigureAdaptive(0, 704, 576, 16, true, true, 600, 25.0f));
  EXPECT_EQ(preset.GetSizeCode(), 4);
  EXPECT_EQ(preset.GetDeliveredWidth(), 352 + 16);
  EXPECT_EQ(preset.GetDeliveredHeight(), 288);
  EXPECT_TRUE(preset.GetFieldSearchFlag());
  EXPECT_EQ(preset.GetCurrentEffort(), 25);

  EncoderPreset mpeg1;
  ASSERT_TRUE(mpeg1.ConfigureAdaptive(8, 720, 576, 0, true, false, 600, 25.0f));
  EXPECT_EQ(mpeg1.GetSizeCode(), 8);  // forced code, no presets read
  EXPECT_FALSE(mpeg1.GetFieldSearchFlag());
}

TEST(ClassifySize, Columns) {
  EXPECT_EQ(ClassifySize(720, 576), 0);
  EXPECT_EQ(ClassifySize(704, 480), 1);
  EXPECT_EQ(ClassifySize(701, 480), 0);
  EXPECT_EQ(ClassifySize(700, 480), 2);
  EXPECT_EQ(ClassifySize(401, 480), 2);
  EXPECT_EQ(ClassifySize(400, 480), 3);
  EXPECT_EQ(ClassifySize(720, 479), 4);
}

PresetRecord Record(std::uint16_t threshold, std::uint16_t choice, std::uint16_t effort) {
  PresetRecord r{threshold, {}};
  for (auto& entry : r.entries) entry[0] = choice, entry[1] = effort;
  return r;
}

TEST(PresetFile, FirstRecordAtOrBelowTheSpeedAppliesInFileOrder) {
  TempFolder folder;
  const auto path = folder.Path() / "KR4_init.dat";
  PresetRecord fast = Record(2000, 0, 40);
  PresetRecord middle = Record(900, 0, 0);
  middle.entries[1][0] = 3, middle.entries[1][1] = 18;  // 704 wide
  middle.entries[0][0] = 2, middle.entries[0][1] = 22;  // 720 wide
  fixture::WritePresetFile(path, {fast, middle, Record(0, 1, 12)});
  struct Case {
    std::uint32_t speed;
    int width, code, effort;
  };
  for (const Case& c : {Case{2500, 720, 8, 40}, Case{2000, 720, 8, 40}, Case{1999, 704, 4, 18},
                        Case{900, 720, 6, 22}, Case{899, 720, 7, 12}, Case{0, 352, 7, 12}}) {
    EncoderPreset preset;
    preset.SetPresetPath(path.string());
    ASSERT_TRUE(preset.ConfigureAdaptive(0, c.width, 576, 0, false, false, c.speed, 25.0f));
    EXPECT_EQ(preset.GetSizeCode(), c.code) << c.speed;
    EXPECT_EQ(preset.GetMaximumEffort(), c.effort) << c.speed;
  }
}

TEST(PresetFile, EdgeCasesKeepTheConstructionValues) {
  TempFolder folder;
  const auto path = folder.Path() / "KR4_init.dat";
  struct Case {
    const char* what;
    std::vector<std::uint16_t> words;
    int code, effort;
  };
  std::vector<std::uint16_t> full = {11, 1, 500};
  for (int column = 0; column < 5; ++column) {
    full.push_back(3);
    full.push_back(35);
  }
  std::vector<std::uint16_t> invalidChoice = full;
  invalidChoice[3] = 4;  // column 0 size choice
  std::vector<std::uint16_t> zeroEffort = full;
  zeroEffort[4] = 0;
  const Case cases[] = {
      {"empty file", {}, 8, 25},
      {"no records", {11, 0}, 8, 25},
      // Reads past the end repeat the last word: count, threshold, choice and effort all read 11.
      {"header cut after the length", {11}, 8, 11},
      {"threshold above the speed", {11, 1, 5000, 3, 35}, 8, 25},
      {"invalid size choice", invalidChoice, 8, 35},
      {"effort 0", zeroEffort, 4, 25},
      {"record cut after its choice", {11, 1, 500, 1}, 7, 1},  // the effort read repeats 1
      {"complete", full, 4, 35},
  };
  for (const Case& c : cases) {
    fixture::WritePresetWords(path, c.words);
    EncoderPreset preset;
    preset.SetPresetPath(path.string());
    ASSERT_TRUE(preset.ConfigureAdaptive(0, 720, 576, 0, false, false, 1000, 25.0f)) << c.what;
    EXPECT_EQ(preset.GetSizeCode(), c.code) << c.what;
    EXPECT_EQ(preset.GetMaximumEffort(), c.effort) << c.what;
  }
}

TEST(PresetFile, FoundThroughTheDataFolderVariable) {
  TempFolder folder;
  fixture::WritePresetFile(folder.Path() / "KR4_init.dat", {Record(0, 3, 20)});
  setenv("KR4_DATA_DIR", folder.Path().c_str(), 1);
  EncoderPreset preset;
  ASSERT_TRUE(preset.ConfigureAdaptive(0, 720, 576, 0, false, false, 3000, 25.0f));
  unsetenv("KR4_DATA_DIR");
  EXPECT_EQ(preset.GetSizeCode(), 4);
  EXPECT_EQ(preset.GetMaximumEffort(), 20);
  EXPECT_EQ(PresetFilePath("/x/y.dat"), "/x/y.dat");
}

TEST(EncoderPreset, FailsOnlyWhenNoSizeCodeResults) {
  TempFolder folder;
  const auto path = folder.Path() / "KR4_init.dat";
  fixture::WritePresetFile(path, {Record(5000, 0, 30)});
  EncoderPreset preset;
  preset.SetPresetPath(path.string());
  ASSERT_TRUE(preset.ConfigureFixed(0, false, false, false));
  EXPECT_FALSE(preset.ConfigureAdaptive(0, 720, 576, 0, false, false, 1000, 25.0f));
  EXPECT_TRUE(preset.ConfigureAdaptive(6, 720, 576, 0, false, false, 1000, 25.0f));
  EXPECT_EQ(preset.GetSizeCode(), 6);
}

// Efforts after successive pictures at the given levels, starting from a maximum of 30.
std::vector<int> Efforts(const std::vector<int>& levels) {
  EncoderPreset preset;
  preset.SetPresetPath("/nonexistent/KR4_init.dat");
  preset.ConfigureAdaptive(0, 720, 576, 0, false, false, 3000, 25.0f);  // built-in maximum 30
  std::vector<int> efforts;
  for (int level : levels) {
    preset.AdaptToLoad(level);
    efforts.push_back(preset.GetCurrentEffort());
  }
  return efforts;
}

TEST(EncoderPreset, LoadLevelsMoveTheEffort) {
  EXPECT_EQ(Efforts({0, 0, 0, 0}), (std::vector<int>{27, 30, 30, 30}));
  EXPECT_EQ(Efforts({7, 7, 7}), (std::vector<int>{10, 3, 3}));
  EXPECT_EQ(Efforts({3, 3, 3}), (std::vector<int>{25, 25, 25}));  // neutral
  EXPECT_EQ(Efforts({4, 4, 4, 4, 4}),
            (std::vector<int>{24, 23, 22, 21, 20}));  // rising: 1 a picture
  EXPECT_EQ(Efforts({6, 4, 4, 4, 4}), (std::vector<int>{15, 15, 15, 15, 14}));  // falling: run / 3
  EXPECT_EQ(Efforts({0, 3, 3, 3}), (std::vector<int>{27, 27, 26, 26}));  // rising: run modulo 2
  EXPECT_EQ(Efforts({6, 5, 5}), (std::vector<int>{15, 14, 13}));         // falling to 5 steps by 1
  EXPECT_EQ(Efforts({2, 2, 2}), (std::vector<int>{25, 25, 26}));         // run / 2
  EXPECT_EQ(Efforts({20, -4}), (std::vector<int>{10, 12}));              // limited to 0..8
}

TEST(EncoderPreset, FixedConfigurationDoesNotAdapt) {
  EncoderPreset preset;
  ASSERT_TRUE(preset.ConfigureFixed(6, true, false, true));
  preset.AdaptToLoad(0);
  EXPECT_EQ(preset.GetCurrentEffort(), 25);
  EXPECT_EQ(preset.GetSizeCode(), 6);
  EXPECT_FALSE(preset.GetFieldSearchFlag());
}

TEST(TscChrono, MeasuresAndReportsAnInjectedSpeed) {
  TscChrono measured;
  EXPECT_GT(measured.TicksPerMicrosecond(), 100u);  // any x86-64 runs its counter above 100 MHz
  measured.Start();
  EXPECT_LT(measured.ElapsedMicroseconds(), 10000000u);
  for (std::uint32_t speed : {600u, 1000u, 2000u}) {
    TscChrono injected(speed);
    EncoderPreset preset;
    preset.SetPresetPath("/nonexistent/KR4_init.dat");
    ASSERT_TRUE(preset.ConfigureAdaptive(0, 704, 576, 0, false, false,
                                         injected.TicksPerMicrosecond(), 25.0f));
    EXPECT_EQ(preset.GetSizeCode(), speed == 600 ? 4 : speed == 1000 ? 7 : 8);
  }
}

}  // namespace
}  // namespace venc
