/*
 * Checks how configuration lines become entries, which entry a lookup takes, what is dropped when
 * the storage is full, and which file is read. Most tests hand their text to ostest::UseConfig and
 * read it back through OS_ConfigGetEntry or the typed lookups. The file is loaded by the first
 * lookup, so paths, environment and output capture have to be set up before it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "general/os/os_config.h"
#include "general/os/os_library.h"
#include "general/os/os_reset.h"
#include "general/os/tests/os_test_helpers.h"

namespace {

struct LineCase {
  const char* name;
  const char* text;
  std::vector<std::pair<std::string, std::string>> entries;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class ConfigLines : public testing::TestWithParam<LineCase> {};

TEST_P(ConfigLines, GiveTheseEntriesInFileOrder) {
  ostest::TempFolder folder;
  ostest::UseConfig(folder, GetParam().text);
  std::vector<std::pair<std::string, std::string>> entries;
  const char *key, *value;
  for (int i = 0; OS_ConfigGetEntry(i, &key, &value); ++i) entries.emplace_back(key, value);
  EXPECT_EQ(entries, GetParam().entries);
}

// Only the first '=' splits a line, and a line with nothing before it gives no entry. '#' starts a
// comment only as the very first character, so " #k=v" yields the key "#k". Spaces and the
// carriage return are trimmed, a tab is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLines,
    testing::Values(LineCase{"Spaces", "  key = value \n", {{"key", "value"}}},
                    LineCase{"TwoEquals", "a=b=c\n", {{"a", "b=c"}}},
                    LineCase{"LeadingEquals", "=value\nk=v\n", {{"k", "v"}}},
                    LineCase{"Comment", "#k=v\n #k=v\n", {{"#k", "v"}}},
                    LineCase{"HashInValue", "k=a#b\n", {{"k", "a#b"}}},
                    LineCase{"TabsKeptCrlfTrimmed", "k=\tv\r\n", {{"k", "\tv"}}},
                    LineCase{"NoEquals", "flag\n", {{"flag", ""}}},
                    LineCase{"Duplicates", "k=1\nk=2\n", {{"k", "1"}, {"k", "2"}}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Keys are case-sensitive ("K" misses "k") but boolean words are not ("TrUe" holds), and a number
// is read up to the first character that does not belong to it, so "2.5x" gives 2.5.
TEST(Config, LookupsTakeTheFirstEntryAndTheirDefaults) {
  ostest::TempFolder folder;
  ostest::UseConfig(folder, "k=1\nk=2\nb=TrUe\nn=no\nd=2.5x\n");
  EXPECT_STREQ(OS_ConfigGetString("k", "d"), "1");
  EXPECT_STREQ(OS_ConfigGetString("K", "d"), "d");
  EXPECT_EQ(OS_ConfigGetString("missing", nullptr), nullptr);
  EXPECT_TRUE(OS_ConfigGetBool("b", false));
  EXPECT_FALSE(OS_ConfigGetBool("n", true));
  EXPECT_TRUE(OS_ConfigGetBool("missing", true));
  EXPECT_DOUBLE_EQ(OS_ConfigGetDouble("d", 0), 2.5);
  EXPECT_DOUBLE_EQ(OS_ConfigGetDouble("missing", 7), 7);
}

// The end is exclusive: Keys(0, 2) gives "k0=v\nk1=v\n".
std::string Keys(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text.append("k").append(std::to_string(i)).append("=v\n");
  return text;
}

TEST(Config, ThousandsOfKeysAroundALongCommentAreAllKept) {
  ostest::TempFolder folder;
  // The comment sits midway so that k3000, the first key after it, proves that reading resumes
  // properly behind a very long line.
  ostest::UseConfig(folder,
                    Keys(0, 3000) + "#" + std::string(100000, 'c') + "\n" + Keys(3000, 6000));
  const char *key, *value;
  ASSERT_EQ(OS_ConfigGetEntry(5999, &key, &value), 1);
  EXPECT_STREQ(key, "k5999");
  EXPECT_EQ(OS_ConfigGetEntry(6000, &key, &value), 0);
  EXPECT_STREQ(OS_ConfigGetString("k3000", "none"), "v");
  EXPECT_EQ(OS_ConfigFirstLostKey(), nullptr);
}

struct LossCase {
  const char* name;
  std::string text;
  // Number of entries that survive, so kept - 1 is the last valid index and kept the first that
  // must fail.
  size_t kept;
  const char* firstLost;
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

class ConfigLoss : public testing::TestWithParam<LossCase> {};

// What does not fit is left out from its line on, never cut, and named on standard error.
TEST_P(ConfigLoss, KeepsTheLinesBeforeAndNamesTheFirstLost) {
  ostest::TempFolder folder;
  ostest::UseConfig(folder, GetParam().text);
  // Capturing has to begin before the next call, because that lookup loads the file and prints the
  // warning.
  testing::internal::CaptureStderr();
  const char* lost = OS_ConfigFirstLostKey();
  const std::string warning = testing::internal::GetCapturedStderr();
  ASSERT_NE(lost, nullptr);
  EXPECT_STREQ(lost, GetParam().firstLost);
  EXPECT_NE(warning.find(
                std::string("\"").append(GetParam().firstLost).append("\" and the lines after it")),
            std::string::npos)
      << warning;
  const char *key, *value;
  EXPECT_EQ(OS_ConfigGetEntry(int(GetParam().kept) - 1, &key, &value), 1);
  EXPECT_EQ(OS_ConfigGetEntry(int(GetParam().kept), &key, &value), 0);
  EXPECT_STREQ(OS_ConfigGetString(GetParam().firstLost, "none"), "none");
}

const std::string kHalf(OS_CONFIG_MAX_BYTES / 2, 'v');

// With k10000 the first lost, k0 to k9999 are kept. Two values of half the storage fill it before
// their keys are counted, so "b" is lost. "c=1" is short, yet goes too because it follows a lost
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoss,
    testing::Values(LossCase{"TooManyEntries", Keys(0, OS_CONFIG_MAX_ENTRIES + 5),
                             OS_CONFIG_MAX_ENTRIES, "k10000"},
                    LossCase{"TooManyBytes", "a=" + kHalf + "\nb=" + kHalf + "\nc=1\n", 1, "b"},
                    LossCase{"LineLongerThanTheStorage", "a=1\nlong=" + kHalf + kHalf + "\nc=1\n",
                             1, "long"}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

TEST(Config, MissingFileNamedByTheEnvironmentGivesNoEntries) {
  ostest::TempFolder folder;
  ostest::UseConfig(folder, "");
  const char *key, *value;
  EXPECT_EQ(OS_ConfigGetEntry(0, &key, &value), 0);
  EXPECT_STREQ(OS_ConfigGetString("log", "false"), "false");
}

TEST(Config, TxtFallbackBesideTheExecutable) {
  char path[4096];
  ASSERT_NE(OS_ModulePath(path, sizeof path, "mpeg4.cfg.txt"), nullptr);
  // Cutting the four characters of ".txt" leaves the plain configuration name, which must be
  // absent for the fallback to be what is tested.
  ASSERT_FALSE(std::filesystem::exists(std::string(path, strlen(path) - 4)));
  ostest::WriteText(path, "beside=yes\n");
  // The variable would name another file, and the reset makes the next lookup load again.
  unsetenv("MPEG4_CONFIG");
  OS_ConfigReset();
  std::string value = OS_ConfigGetString("beside", "no");
  std::filesystem::remove(path);
  EXPECT_EQ(value, "yes");
}

TEST(Config, SetPathCountsOnlyBeforeTheFirstLookup) {
  ostest::TempFolder folder;
  ostest::WriteText(folder.File("own.cfg"), "own=1\n");
  ostest::UseConfig(folder, "env=1\n");
  EXPECT_EQ(OS_ConfigSetPath(folder.File("own.cfg").c_str()), 0);
  EXPECT_STREQ(OS_ConfigGetString("own", "0"), "1");
  // Refused because a path has already been given; a lookup alone does not cause this code, as the
  // call after the next UseConfig shows.
  EXPECT_EQ(OS_ConfigSetPath(folder.File("own.cfg").c_str()), 1000);

  ostest::UseConfig(folder, "env=1\n");
  EXPECT_STREQ(OS_ConfigGetString("env", "0"), "1");
  // Accepted with 0 but without effect: the lookup just above has loaded the file, so "own" still
  // answers its default.
  EXPECT_EQ(OS_ConfigSetPath(folder.File("own.cfg").c_str()), 0);
  EXPECT_STREQ(OS_ConfigGetString("own", "0"), "0");
  EXPECT_EQ(OS_ConfigSetPath(std::string(1024, 'x').c_str()), 1000);
}

}  // namespace
