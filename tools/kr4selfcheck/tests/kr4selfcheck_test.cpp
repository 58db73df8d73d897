// kr4selfcheck writes to the user's registry to check it, and leaves it as it found it.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "registry/tests/temp_registry.h"

namespace {

std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Case {
  const char* name;
  const char* below;  // the file's keys after the empty roots
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Kr4selfcheck : public ::testing::TestWithParam<Case> {};

TEST_P(Kr4selfcheck, LeavesTheRegistryAsItFoundIt) {
  TempRegistry registry;
  const std::string before =
      std::string("KR4 registry 1\n[HKEY_CLASSES_ROOT]\n[HKEY_LOCAL_MACHINE]\n") +
      "[HKEY_CURRENT_USER]\n" + GetParam().below;
  std::ofstream(registry.file()) << before;
  const std::string out = registry.dir() + "/out";
  int status = std::system((std::string(KR4_BIN_DIR) + "/kr4selfcheck >" + out + " 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Text(out);
  EXPECT_NE(Text(out).find("ok     registry keys and values"), std::string::npos) << Text(out);
  EXPECT_EQ(Text(registry.file()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Hives, Kr4selfcheck,
    ::testing::Values(Case{"Empty", ""},
                      Case{"WithSoftware", "[HKEY_CURRENT_USER\\Software]\n\"Kept\"=sz:\"yes\"\n"},
                      Case{"WithItsOwnFolder",
                           "[HKEY_CURRENT_USER\\Software]\n[HKEY_CURRENT_USER\\Software\\KR4]\n"
                           "\"Kept\"=dword:00000001\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
