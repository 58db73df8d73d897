#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cpu/cpu_features.h"
#include "tests/support/test_support.h"

namespace {

struct CapCase {
  const char* name;
  const char* text;  // KR4_CPU, or null when unset
  Kr4Cpu detected;
  Kr4Cpu expected;
};

void PrintTo(const CapCase& c, std::ostream* out) { *out << c.name; }

class Kr4CpuCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(Kr4CpuCap, LowersTheDetectedLevelNeverRaisesIt) {
  const CapCase& c = GetParam();
  EXPECT_EQ(Kr4CpuLevelFrom(c.text, c.detected), c.expected);
}

const CapCase kCaps[] = {
    {"UnsetKeepsAvx2", nullptr, Kr4Cpu::Avx2, Kr4Cpu::Avx2},
    {"PlainOnAvx2", "plain", Kr4Cpu::Avx2, Kr4Cpu::Plain},
    {"Sse2OnAvx2", "sse2", Kr4Cpu::Avx2, Kr4Cpu::Sse2},
    {"Ssse3OnAvx2", "ssse3", Kr4Cpu::Avx2, Kr4Cpu::Ssse3},
    {"Sse41OnAvx2", "sse4.1", Kr4Cpu::Avx2, Kr4Cpu::Sse41},
    {"Avx2OnAvx2", "avx2", Kr4Cpu::Avx2, Kr4Cpu::Avx2},
    {"Avx2OnSse41StaysSse41", "avx2", Kr4Cpu::Sse41, Kr4Cpu::Sse41},
    {"Sse2OnPlainStaysPlain", "sse2", Kr4Cpu::Plain, Kr4Cpu::Plain},
    {"UnknownIsIgnored", "avx512", Kr4Cpu::Avx2, Kr4Cpu::Avx2},
    {"EmptyIsIgnored", "", Kr4Cpu::Sse2, Kr4Cpu::Sse2},
    {"CaseMatters", "SSE2", Kr4Cpu::Avx2, Kr4Cpu::Avx2},
};

INSTANTIATE_TEST_SUITE_P(Table, Kr4CpuCap, ::testing::ValuesIn(kCaps),
                         [](const ::testing::TestParamInfo<CapCase>& info) {
                           return std::string(info.param.name);
                         });

// A table with a plain form, an SSE2 form from sse2 up and an SSE4.1 form from sse4.1 up.
struct FormCase {
  const char* name;
  int forced;  // the override, or -1
  Kr4Cpu level;
  Kr4Cpu detected;
  int expected;
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class Kr4FormChoiceCase : public ::testing::TestWithParam<FormCase> {};

TEST_P(Kr4FormChoiceCase, OverrideCappedByTheProcessorElseTheLevelsForm) {
  const FormCase& c = GetParam();
  const Kr4FormChoice choice({0, 1, 1, 2, 2});
  EXPECT_EQ(choice.Choose(c.forced, c.level, c.detected), c.expected);
}

const FormCase kForms[] = {
    {"NoOverrideTakesTheLevelsForm", -1, Kr4Cpu::Sse41, Kr4Cpu::Avx2, 2},
    {"NoOverrideUnderKr4CpuSse2", -1, Kr4Cpu::Sse2, Kr4Cpu::Avx2, 1},
    {"NoOverrideUnderKr4CpuPlain", -1, Kr4Cpu::Plain, Kr4Cpu::Avx2, 0},
    {"OverrideBelowTheLevel", 0, Kr4Cpu::Avx2, Kr4Cpu::Avx2, 0},
    {"OverridePassesKr4Cpu", 2, Kr4Cpu::Plain, Kr4Cpu::Avx2, 2},
    {"OverrideCappedByTheProcessor", 2, Kr4Cpu::Ssse3, Kr4Cpu::Ssse3, 1},
    {"OverrideCappedEvenUnderKr4CpuPlain", 2, Kr4Cpu::Plain, Kr4Cpu::Sse2, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, Kr4FormChoiceCase, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                           return std::string(info.param.name);
                         });

// A form the table lacks clears the override, back to the form for KR4_CPU's level.
TEST(Kr4FormChoice, SetterOverridesAndAnUnknownFormClears) {
  Kr4FormChoice choice({0, 1, 1, 1, 1});
  const int atLevel = Kr4CpuSupports(Kr4Cpu::Sse2) ? 1 : 0;
  EXPECT_EQ(choice.Current(), atLevel);
  choice.SetOverride(0);
  EXPECT_EQ(choice.Current(), 0);
  choice.SetOverride(1);
  EXPECT_EQ(choice.Current(), 1);  // every x86-64 processor has SSE2
  for (int unknown : {2, 7, -1}) {
    choice.SetOverride(0);
    choice.SetOverride(unknown);
    EXPECT_EQ(choice.Current(), atLevel) << unknown;
  }
}

TEST(Kr4CpuClass, EveryX86_64ProcessorIsClass3) { EXPECT_EQ(Kr4CpuClass(), 3); }

TEST(Kr4CpuLevel, IsTheDetectedLevelCappedByTheEnvironment) {
  EXPECT_EQ(Kr4CpuLevel(), Kr4CpuLevelFrom(std::getenv("KR4_CPU"), Kr4CpuDetected()));
  EXPECT_GE(Kr4CpuDetected(), Kr4Cpu::Sse2);  // every x86-64 processor has SSE2
  for (Kr4Cpu level : {Kr4Cpu::Plain, Kr4Cpu::Sse2, Kr4Cpu::Ssse3, Kr4Cpu::Sse41, Kr4Cpu::Avx2}) {
    EXPECT_EQ(Kr4CpuSupports(level), level <= Kr4CpuLevel()) << Kr4CpuName(level);
  }
}

// The variable is read from the process's environment: this program run again with it.
TEST(Kr4CpuLevel, ReadsKr4CpuFromTheEnvironment) {
  const testsupport::ToolResult child =
      testsupport::RunInChild("Kr4CpuLevelChild.PlainWhenAskedFor", "KR4_CPU=plain");
  EXPECT_EQ(testsupport::ExitCode(child), 0) << child.output;
  EXPECT_NE(child.output.find("[       OK ] Kr4CpuLevelChild.PlainWhenAskedFor"), std::string::npos)
      << child.output;
  EXPECT_EQ(child.output.find("KR4_CPU:"), std::string::npos) << child.output;
}

// A value it does not know is ignored, but said in one line.
TEST(Kr4CpuLevel, UnknownValueIsIgnoredWithOneWarning) {
  const testsupport::ToolResult child =
      testsupport::RunInChild("Kr4CpuLevel.IsTheDetectedLevel*", "KR4_CPU=avx512");
  EXPECT_NE(
      child.output.find("KR4_CPU: 'avx512' is not plain, sse2, ssse3, sse4.1 or avx2; ignored\n"),
      std::string::npos)
      << child.output;
  EXPECT_EQ(testsupport::ExitCode(child), 0) << child.output;
}

// Levels are read each time a coder is made; a bad one is said once, and never a good one.
TEST(Kr4LevelFromEnvironment, TakesItsRangeAndWarnsOnceOtherwise) {
  constexpr const char* kName = "KR4_CPU_TEST_LEVEL";
  unsetenv(kName);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Kr4LevelFromEnvironment(kName, 1, 3, 7), 7);
  for (const char* good : {"1", "3"}) {
    setenv(kName, good, 1);
    EXPECT_EQ(Kr4LevelFromEnvironment(kName, 1, 3, 7), good[0] - '0');
  }
  for (const char* bad : {"0", "4", "12", "", "x"}) {
    setenv(kName, bad, 1);
    EXPECT_EQ(Kr4LevelFromEnvironment(kName, 1, 3, 7), 7) << bad;
  }
  unsetenv(kName);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "KR4_CPU_TEST_LEVEL: '0' is not 1 to 3; ignored\n");
}

// Run by ReadsKr4CpuFromTheEnvironment in a child process with KR4_CPU=plain.
TEST(Kr4CpuLevelChild, PlainWhenAskedFor) {
  EXPECT_EQ(Kr4CpuLevel(), Kr4Cpu::Plain);
  EXPECT_FALSE(Kr4CpuSupports(Kr4Cpu::Sse2));
}

}  // namespace
