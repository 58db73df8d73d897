// Several processes share one registry file.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "registry/registry.h"
#include "registry/tests/temp_registry.h"

namespace {

// Runs body in a child process; true when it exited with 0.
template <typename F>
pid_t Spawn(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  return pid;
}

bool ExitedCleanly(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteValues(const char *keyName, int count) {
  for (DWORD i = 0; i < DWORD(count); ++i) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, keyName, &key) != ERROR_SUCCESS) return false;
    std::string name = std::string("v").append(std::to_string(i));
    LONG rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&i), 4);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
  }
  return true;
}

DWORD CountValues(const char *keyName) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, keyName, &key) != ERROR_SUCCESS) return 0;
  DWORD n = 0;
  char name[16];
  for (DWORD len = sizeof name; RegEnumValueA(key, n, name, &len, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
       len = sizeof name)
    ++n;
  RegCloseKey(key);
  return n;
}

TEST(RegistryProcesses, ChangesOfOtherProcessesAreSeenAndNoneIsLost) {
  TempRegistry registry;
  HKEY mine = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Shared", &mine), LONG(ERROR_SUCCESS));
  EXPECT_EQ(CountValues("Shared"), 0u);  // this process has the file cached now

  pid_t a = Spawn([] { return WriteValues("Shared\\A", 40); });
  pid_t b = Spawn([] { return WriteValues("shared\\B", 40); });
  ASSERT_TRUE(WriteValues("SHARED\\C", 40));
  ASSERT_TRUE(ExitedCleanly(a));
  ASSERT_TRUE(ExitedCleanly(b));
  EXPECT_EQ(CountValues("Shared\\A"), 40u);
  EXPECT_EQ(CountValues("Shared\\B"), 40u);
  EXPECT_EQ(CountValues("Shared\\C"), 40u);

  pid_t remover = Spawn([] { return RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Shared\\A") == ERROR_SUCCESS; });
  ASSERT_TRUE(ExitedCleanly(remover));
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyA(mine, "a", &gone), LONG(ERROR_FILE_NOT_FOUND));
  RegCloseKey(mine);
}

}  // namespace
