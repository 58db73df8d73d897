/*
 * Checks how the kernel level and instruction set are chosen from the processor, the
 * KR4_VENC_LEVEL variable and the two override setters. A test sets up some of these sources, then
 * compares both fields of CurrentKernelChoice. The sources belong to the whole process, so the
 * fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpu/cpu_features.h"
#include "mpeg_video_encoder/kernels/kernel_choice.h"

namespace venc {
namespace {

class KernelChoiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("KR4_VENC_LEVEL");
    SetKernelLevelOverride(0);
    SetKernelIsaOverride(-1);
  }
};

// The widest form at the processor's level (platform/cpu, capped by KR4_CPU).
Isa BestAtLevel() {
  if (Kr4CpuSupports(Kr4Cpu::Avx2)) return Isa::Avx2;
  return Kr4CpuSupports(Kr4Cpu::Sse2) ? Isa::Sse2 : Isa::Scalar;
}

TEST_F(KernelChoiceTest, ProcessorWithSseGivesLevel3AndItsBestInstructionSet) {
  const KernelChoice choice = CurrentKernelChoice();
  EXPECT_EQ(choice.level, 3);
  EXPECT_EQ(choice.isa, BestAtLevel());
}

TEST_F(KernelChoiceTest, EnvironmentForcesLevelNotInstructionSet) {
  setenv("KR4_VENC_LEVEL", "2", 1);
  const KernelChoice choice = CurrentKernelChoice();
  EXPECT_EQ(choice.level, 2);
  EXPECT_EQ(choice.isa, BestAtLevel());
}

TEST_F(KernelChoiceTest, MalformedEnvironmentIsIgnored) {
  // 4 is a number but lies outside levels 1 to 3, so the result is level 3, as with no variable
  // set.
  setenv("KR4_VENC_LEVEL", "4", 1);
  const KernelChoice choice = CurrentKernelChoice();
  EXPECT_EQ(choice.level, 3);
  EXPECT_EQ(choice.isa, BestAtLevel());
}

TEST_F(KernelChoiceTest, SettersWinOverEnvironment) {
  setenv("KR4_VENC_LEVEL", "2", 1);
  // Level 1 differs from both the variable's 2 and the default 3, so the result shows which source
  // won.
  SetKernelLevelOverride(1);
  SetKernelIsaOverride(static_cast<int>(Isa::Sse2));
  const KernelChoice choice = CurrentKernelChoice();
  EXPECT_EQ(choice.level, 1);
  EXPECT_EQ(choice.isa, Isa::Sse2);
}

TEST_F(KernelChoiceTest, IsaNamesRoundTrip) {
  for (Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) {
    Isa parsed;
    ASSERT_TRUE(ParseIsa(IsaName(isa), &parsed));
    EXPECT_EQ(parsed, isa);
  }
  Isa parsed;
  EXPECT_FALSE(ParseIsa("avx512", &parsed));
  EXPECT_FALSE(ParseIsa(nullptr, &parsed));
}

}  // namespace
}  // namespace venc
