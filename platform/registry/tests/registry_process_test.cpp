// Several processes share one registry file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "registry/registry.h"
#include "registry/tests/temp_registry.h"

namespace {

// Runs body in a child process; true when it exited with 0.
template <typename F>
pid_t Spawn(F body) {
  pid_t pid = fork();
  // The child leaves through _exit, so it runs neither exit handlers nor the destructors of
  // objects copied by fork. Otherwise its copy of TempRegistry could remove the folder the parent
  // is still using.
  if (pid == 0) _exit(body() ? 0 : 1);
  return pid;
}

bool ExitedCleanly(pid_t pid) {
  int status = 0;
  // Waiting also reaps the child, so each pid can be checked once. A child ended by a signal fails
  // WIFEXITED and counts as not clean.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteValues(const char* keyName, int count) {
  // The key is created or opened afresh for each value, so writers in several processes interleave
  // between values. The names v0, v1 and so on are distinct, so a lost update shows up as a
  // smaller count.
  for (DWORD i = 0; i < DWORD(count); ++i) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, keyName, &key) != ERROR_SUCCESS) return false;
    std::string name = std::string("v").append(std::to_string(i));
    LONG rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
  }
  return true;
}

DWORD CountValues(const char* keyName) {
  HKEY key = nullptr;
  // A key that cannot be opened counts as having no values, the same result as an empty key.
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, keyName, &key) != ERROR_SUCCESS) return 0;
  DWORD n = 0;
  char name[16];
  // len is the buffer size going in and the name length coming out, so it is reset before each
  // call. n is both the index and the count: with 40 values, indexes 0 to 39 succeed, 40 fails and
  // 40 is returned.
  for (DWORD len = sizeof name;
       RegEnumValueA(key, n, name, &len, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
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

  // Two children and this process write at the same time, each below its own subkey. The parent
  // key is spelled in three ways, so the counts also prove that key names ignore case.
  pid_t a = Spawn([] { return WriteValues("Shared\\A", 40); });
  pid_t b = Spawn([] { return WriteValues("shared\\B", 40); });
  ASSERT_TRUE(WriteValues("SHARED\\C", 40));
  ASSERT_TRUE(ExitedCleanly(a));
  ASSERT_TRUE(ExitedCleanly(b));
  EXPECT_EQ(CountValues("Shared\\A"), 40u);
  EXPECT_EQ(CountValues("Shared\\B"), 40u);
  EXPECT_EQ(CountValues("Shared\\C"), 40u);

  pid_t remover =
      Spawn([] { return RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Shared\\A") == ERROR_SUCCESS; });
  ASSERT_TRUE(ExitedCleanly(remover));
  HKEY gone = nullptr;
  // The lookup goes through a handle opened before the other process removed the subkey, so a
  // stale cached tree would still find it.
  EXPECT_EQ(RegOpenKeyA(mine, "a", &gone), LONG(ERROR_FILE_NOT_FOUND));
  RegCloseKey(mine);
}

bool KeyExists(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

pid_t DeadWith(pid_t pid, int signal) {
  int status = 0;
  // The pid comes back only if this very signal ended the child. A child that exits by itself,
  // even with an error, gives -1.
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == signal ? pid
                                                                                              : -1;
}

std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RegistryProcesses, KilledWriterLeavesTheOldRegistryAndItsTemporaryFileGoes) {
  TempRegistry registry;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Before", &key), LONG(ERROR_SUCCESS));
  RegCloseKey(key);
  const std::string before = Text(registry.file());

  // Killed inside a transaction, with half its keys made.
  int ready[2], never[2];
  // The child reports on ready once it is inside the transaction. Nothing is written to never, and
  // its write end stays open, so the child's read blocks until the kill.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(never), 0);
  pid_t inside = Spawn([&] {
    return Kr4RegTransaction([&]() -> LONG {
             HKEY half = nullptr;
             RegCreateKeyA(HKEY_LOCAL_MACHINE, "Half\\A", &half);
             char byte = 1;
             if (write(ready[1], &byte, 1) != 1 || read(never[0], &byte, 1) != 1)
               return ERROR_GEN_FAILURE;
             return RegCreateKeyA(HKEY_LOCAL_MACHINE, "Half\\B", &half);
           }) == ERROR_SUCCESS;
  });
  char byte = 0;
  // Blocks until the first key of the transaction has been made. Killing earlier could hit the
  // child before the transaction began.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(inside, SIGKILL);
  EXPECT_EQ(DeadWith(inside, SIGKILL), inside);

  // Killed while writing its temporary file: the size limit stops it mid-write.
  pid_t writing = Spawn([] {
    rlimit none{0, 0}, tiny{16, 16};
    setrlimit(RLIMIT_CORE, &none);
    // A write reaching the limit is cut off at 16 bytes, and a further one raises SIGXFSZ. That
    // signal dumps core by default, hence the zero core limit.
    setrlimit(RLIMIT_FSIZE, &tiny);
    HKEY whole = nullptr;
    return RegCreateKeyA(HKEY_LOCAL_MACHINE, "Whole", &whole) == ERROR_SUCCESS;
  });
  EXPECT_EQ(DeadWith(writing, SIGXFSZ), writing);
  const std::string left = registry.file() + ".tmp" + std::to_string(writing);
  EXPECT_EQ(Text(left).size(), 16u);
  // Process 1 is always running, so a file with its number stands for the temporary file of a live
  // writer, which the cleanup must leave alone.
  const std::string live = registry.file() + ".tmp1";  // init never goes
  std::ofstream(live) << "not ours";

  EXPECT_EQ(Text(registry.file()), before);
  EXPECT_FALSE(KeyExists("Half"));
  EXPECT_FALSE(KeyExists("Whole"));
  // This successful write is also what clears the dead writer's temporary file, so the checks on
  // both files come after it.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "After", &key),
            LONG(ERROR_SUCCESS));  // the lock went with them
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists("Before"));
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(live));
}

}  // namespace
