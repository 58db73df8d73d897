#include <gtest/gtest.h>

#include <cstdlib>

#include "mpeg_video_encoder/kernels/kernel_choice.h"

namespace venc {
namespace {

class KernelChoiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("KR4_VENC_LEVEL");
    unsetenv("KR4_VENC_ISA");
    SetKernelLevelOverride(0);
    SetKernelIsaOverride(-1);
  }
};

TEST_F(KernelChoiceTest, ProcessorWithSseGivesLevel3AndItsBestInstructionSet) {
  const KernelChoice choice = CurrentKernelChoice();
  EXPECT_EQ(choice.level, 3);
  __builtin_cpu_init();
  EXPECT_EQ(choice.isa, __builtin_cpu_supports("avx2") ? Isa::Avx2 : Isa::Sse2);
}

TEST_F(KernelChoiceTest, EnvironmentForcesLevelAndInstructionSet) {
  setenv("KR4_VENC_LEVEL", "2", 1);
  setenv("KR4_VENC_ISA", "scalar", 1);
  const KernelChoice choice = CurrentKernelChoice();
  EXPECT_EQ(choice.level, 2);
  EXPECT_EQ(choice.isa, Isa::Scalar);
}

TEST_F(KernelChoiceTest, MalformedEnvironmentIsIgnored) {
  setenv("KR4_VENC_LEVEL", "4", 1);
  setenv("KR4_VENC_ISA", "mmx", 1);
  const KernelChoice choice = CurrentKernelChoice();
  EXPECT_EQ(choice.level, 3);
  EXPECT_NE(choice.isa, Isa::Scalar);
}

TEST_F(KernelChoiceTest, SettersWinOverEnvironment) {
  setenv("KR4_VENC_LEVEL", "2", 1);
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
