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

TEST(Config, HundredEntriesAtMost) {
  ostest::TempFolder folder;
  std::string text;
  for (int i = 0; i < 120; ++i) text += "k" + std::to_string(i) + "=v\n";
  ostest::UseConfig(folder, text);
  const char *key, *value;
  EXPECT_EQ(OS_ConfigGetEntry(99, &key, &value), 1);
  EXPECT_STREQ(key, "k99");
  EXPECT_EQ(OS_ConfigGetEntry(100, &key, &value), 0);
}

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
  ASSERT_FALSE(std::filesystem::exists(std::string(path, strlen(path) - 4)));
  ostest::WriteText(path, "beside=yes\n");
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
  EXPECT_EQ(OS_ConfigSetPath(folder.File("own.cfg").c_str()), 1000);

  ostest::UseConfig(folder, "env=1\n");
  EXPECT_STREQ(OS_ConfigGetString("env", "0"), "1");
  EXPECT_EQ(OS_ConfigSetPath(folder.File("own.cfg").c_str()), 0);
  EXPECT_STREQ(OS_ConfigGetString("own", "0"), "0");
  EXPECT_EQ(OS_ConfigSetPath(std::string(1024, 'x').c_str()), 1000);
}

}  // namespace
