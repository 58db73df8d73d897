// The audio input sub-component: its levels reports to the owner and the
// locking of the two tracks.
#include <gtest/gtest.h>

#include "board_control/chips/audio_input_chip.h"
#include "board_control/tests/chip_fixture.h"

namespace {

using AudioInputChipTest = kr4test::ChipFixture;
using Levels = std::vector<LONG>;

// 190 on both tracks is the level a new chip starts from, and the later cases build on it.
// Initialising sends that pair to the owner twice and puts nothing on the I2C bus.
TEST_F(AudioInputChipTest, InitializeReportsZeroDecibelTwice) {
  auto* chip = Make<CAudioInputChip>();
  ASSERT_EQ(chip->Initialize(nullptr), S_OK);
  EXPECT_EQ(owner_->reports[kSettingsAudioLevels], (std::vector<Levels>{{190, 190}, {190, 190}}));
  EXPECT_TRUE(board().i2cLog().empty());
}

struct LevelCase {
  const char* name;
  LONG lock;
  HRESULT (STDMETHODCALLTYPE IAudioInput::*setter)(LONG);
  LONG value;
  Levels levels;
};

// Each case gets a fresh chip at 190/190. With the lock on, a setter copies its level to the other
// track, so left 200 gives {200, 200}; with it off the right stays at 190. Values are clamped to
// 0..255 before they are stored and reported.
TEST_F(AudioInputChipTest, LevelSettersReportAndFollowTheLock) {
  const LevelCase cases[] = {
      {"left locked", 1, &IAudioInput::put_VolumeLeft, 200, {200, 200}},
      {"left unlocked", 0, &IAudioInput::put_VolumeLeft, 200, {200, 190}},
      {"right locked", 1, &IAudioInput::put_VolumeRight, 100, {100, 100}},
      {"right unlocked", 0, &IAudioInput::put_VolumeRight, 100, {190, 100}},
      {"unchanged level still reports", 1, &IAudioInput::put_VolumeLeft, 190, {190, 190}},
      {"above the table is held to 255", 0, &IAudioInput::put_VolumeLeft, 300, {255, 190}},
      {"below the table is held to 0", 0, &IAudioInput::put_VolumeRight, -5, {190, 0}},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto* chip = Make<CAudioInputChip>();
    ASSERT_EQ(chip->Initialize(nullptr), S_OK);
    chip->put_LockTracks(c.lock);
    // Drops the reports made by Initialize, so that the comparison below proves the setter sent
    // exactly one.
    owner_->reports.clear();
    EXPECT_EQ((static_cast<IAudioInput*>(chip)->*c.setter)(c.value), S_OK);
    EXPECT_EQ(owner_->reports[kSettingsAudioLevels], std::vector<Levels>{c.levels});
    LONG left = 0, right = 0;
    chip->get_VolumeLeft(&left);
    chip->get_VolumeRight(&right);
    EXPECT_EQ((Levels{left, right}), c.levels);
  }
}

TEST_F(AudioInputChipTest, BothLevelsAtOnceSendNoReport) {
  auto* chip = Make<CAudioInputChip>();
  ASSERT_EQ(chip->Initialize(nullptr), S_OK);
  owner_->reports.clear();
  EXPECT_EQ(chip->put_Volume(150, 160), S_OK);
  EXPECT_TRUE(owner_->reports[kSettingsAudioLevels].empty());
  // Packs both levels into one number, 150 * 1000 + 160 = 150160; levels end at 255, so the two
  // can't run together.
  EXPECT_EQ(LONG(chip->VolumeLeft) * 1000 + LONG(chip->VolumeRight), 150160);
}

// The lock is on from the start, as the last test shows, yet a level set through put_Parameter
// leaves the right track at 190.
TEST_F(AudioInputChipTest, ParameterChangeReportsWithoutTheLockCopy) {
  auto* chip = Make<CAudioInputChip>();
  ASSERT_EQ(chip->Initialize(nullptr), S_OK);
  owner_->reports.clear();
  X_INT left(nullptr, u"Volume Left", nullptr, 120, 190, 0, 255);
  EXPECT_EQ(chip->put_Parameter(&left), S_OK);
  EXPECT_EQ(owner_->reports[kSettingsAudioLevels], (std::vector<Levels>{{120, 190}}));
}

TEST_F(AudioInputChipTest, WithoutAnOwnerNothingIsReported) {
  auto* chip = Make<CAudioInputChip>();
  // Has to come before Initialize, which would otherwise report to the owner.
  chipHolder_->put_Owner(nullptr);
  EXPECT_EQ(chip->Initialize(nullptr), S_OK);
  EXPECT_EQ(chip->put_VolumeLeft(10), S_OK);
  EXPECT_TRUE(owner_->reports.empty());
  EXPECT_EQ(LONG(chip->VolumeRight), 10);
}

}  // namespace
