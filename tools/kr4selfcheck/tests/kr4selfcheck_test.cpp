// kr4selfcheck writes to the user's registry to check it, and leaves it as it found it; what it
// cannot vouch for fails it. kr4reg names a registry it cannot write, with the system's reason.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

struct Answer {
  int status = -1;
  std::string output;  // standard output, then standard error
};

Answer Command(const std::string& command, const std::string& folder) {
  const std::string out = folder + "/out";
  const int status = std::system((command + " >" + out + " 2>&1").c_str());
  Answer run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Text(out)};
  std::filesystem::remove(out);
  return run;
}

// A class whose library is gone cannot be made: the check fails and names the library.
TEST(Kr4selfcheckTruth, AClassWhoseLibraryIsGoneFails) {
  TempRegistry registry;
  const std::string gone = registry.dir() + "/gone.so";
  std::ofstream(registry.file())
      << "KR4 registry 1\n[HKEY_CLASSES_ROOT]\n[HKEY_CLASSES_ROOT\\CLSID]\n"
         "[HKEY_CLASSES_ROOT\\CLSID\\{6A2F0009-5B1C-4E0A-9A31-7C2D44106E01}]\n"
         "@=sz:\"Gone Writer\"\n"
         "[HKEY_CLASSES_ROOT\\CLSID\\{6A2F0009-5B1C-4E0A-9A31-7C2D44106E01}"
         "\\InprocServer32]\n@=sz:\""
      << gone << "\"\n[HKEY_LOCAL_MACHINE]\n[HKEY_CURRENT_USER]\n";
  const Answer run = Command(std::string(KR4_BIN_DIR) + "/kr4selfcheck", registry.dir());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("FAILED class {6A2F0009-5B1C-4E0A-9A31-7C2D44106E01} Gone Writer "
                            "(cannot load " +
                            gone + ": No such file or directory)"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(", 1 failed\n"), std::string::npos) << run.output;
}

// A registry path that names no file is said, and the check makes neither it nor its folders.
TEST(Kr4selfcheckTruth, ARegistryThatIsNotThereIsSaidAndNotMade) {
  TempRegistry registry;
  const std::string missing = registry.dir() + "/gone/registry";
  const Answer run =
      Command("KR4_REGISTRY=" + missing + " " + KR4_BIN_DIR + "/kr4selfcheck", registry.dir());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("FAILED registry " + missing + ": No such file or directory"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(std::filesystem::exists(registry.dir() + "/gone")) << run.output;
}

// A folder of its own that this process makes read-only: a small file system mounted read-only
// as root (who may write anywhere else), the folder's mode otherwise.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& path) : path_(path) {
    std::filesystem::create_directory(path_);
    if (geteuid() != 0) {
      ready_ = chmod(path_.c_str(), 0555) == 0;
    } else {
      mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
      ready_ = mounted_;
    }
  }
  ~ReadOnlyFolder() {
    if (mounted_) umount(path_.c_str());
    chmod(path_.c_str(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool Ready() const { return ready_; }

 private:
  std::string path_;
  bool ready_ = false, mounted_ = false;
};

TEST(Kr4reg, ARegistryItCannotWriteIsNamedWithTheReason) {
  TempRegistry registry;
  const std::string folder = registry.dir() + "/locked", file = folder + "/registry";
  ReadOnlyFolder readOnly(folder);
  if (!readOnly.Ready()) GTEST_SKIP() << "cannot make a read-only folder here";
  const Answer run = Command("KR4_REGISTRY=" + file + " " + KR4_BIN_DIR + "/kr4reg " + KR4_LIB_DIR +
                                 "/libkr4host_objects.so",
                             registry.dir());
  EXPECT_EQ(run.status, 1) << run.output;
  const std::string reason = geteuid() == 0 ? "Read-only file system" : "Permission denied";
  EXPECT_NE(run.output.find("registry " + file + ": cannot write it: " + reason), std::string::npos)
      << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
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
