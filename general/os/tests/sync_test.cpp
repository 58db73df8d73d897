#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "general/os/os_config.h"
#include "general/os/os_library.h"
#include "general/os/os_sync.h"
#include "general/os/os_time.h"
#include "general/os/tests/os_test_helpers.h"

namespace {

double MillisecondsOf(const std::function<void()>& action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

TEST(Condition, TimesOutAndKeepsASignalForTheNextWait) {
  OS_Condition condition = OS_ConditionCreate();
  ASSERT_NE(condition, 0u);
  int result = -1;
  double waited = MillisecondsOf([&] { result = OS_ConditionTimedWait(condition, 0.5); });
  EXPECT_EQ(result, 258);
  EXPECT_GE(waited, 490);
  EXPECT_LT(waited, 4900);  // seconds, not tenths: a busy machine stays well inside
  OS_ConditionSignal(condition);
  waited = MillisecondsOf([&] { result = OS_ConditionTimedWait(condition, 5.0); });
  EXPECT_EQ(result, 0);
  EXPECT_LT(waited, 4900);  // the kept signal, not the 5 s time-out
  EXPECT_EQ(OS_ConditionTimedWait(condition, 0.0), 258);
  OS_ConditionDestroy(condition);
}

TEST(Thread, EveryPriorityRunsTheFunction) {
  for (int priority : {0, 1, 2, 3, 4, 5, 6, 7}) {
    std::atomic<int> ran{0};
    OS_Thread* thread =
        OS_ThreadCreate([](void* a) { ++*static_cast<std::atomic<int>*>(a); }, &ran, priority);
    ASSERT_NE(thread, nullptr) << priority;
    OS_ThreadDestroy(thread);
    EXPECT_EQ(ran, 1) << priority;
  }
}

// The holder may lock again; another thread gets the lock only once every lock is undone. The
// pause only gives a faulty lock the chance to let the other thread in: a sound one never does.
TEST(Mutex, RecursiveAndHeldAgainstOtherThreadsUntilFullyUnlocked) {
  OS_Mutex mutex = OS_MutexCreate();
  ASSERT_NE(mutex, nullptr);
  OS_MutexLock(mutex);
  OS_MutexLock(mutex);
  OS_MutexUnlock(mutex);
  std::atomic<bool> taken{false};
  std::thread other([&] {
    OS_MutexLock(mutex);
    taken = true;
    OS_MutexUnlock(mutex);
  });
  OS_Sleep(50);
  EXPECT_FALSE(taken);
  OS_MutexUnlock(mutex);
  other.join();
  EXPECT_TRUE(taken);
  OS_MutexDestroy(mutex);
}

TEST(Mutex, NullHandlesAreIgnored) {
  OS_MutexLock(nullptr);
  OS_MutexUnlock(nullptr);
  OS_MutexDestroy(nullptr);
}

TEST(Tls, PerThreadValues) {
  OS_Tls* tls = OS_TlsCreate();
  ASSERT_NE(tls, nullptr);
  int here = 1;
  EXPECT_EQ(OS_TlsSet(tls, &here), 0);
  void* seen = &here;
  std::pair<OS_Tls*, void**> args(tls, &seen);
  OS_Thread* thread = OS_ThreadCreate(
      [](void* a) {
        auto* args = static_cast<std::pair<OS_Tls*, void**>*>(a);
        *args->second = OS_TlsGet(args->first);
      },
      &args, 3);
  OS_ThreadDestroy(thread);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(OS_TlsGet(tls), &here);
  OS_TlsDestroy(tls);
}

TEST(Time, MonotonicMilliseconds) {
  uint64_t first = OS_GetTime();
  OS_Sleep(20);
  uint64_t second = OS_GetTime();
  EXPECT_GE(second - first, 19u);
  EXPECT_LT(second - first, 10000u);  // milliseconds, however busy the machine
}

// The sample modules of the win32 tests: libwin32_sample.so beside the test programs and
// win32_plugin.so in the library folder.
TEST(Library, PathKeyFoldersOnlyInOrder) {
  ostest::TempFolder folder;
  ostest::UseConfig(folder, std::string("path=") + folder.File("none") + ";;" + KR4_LIB_DIR + "\n");
  OS_Library library = nullptr;
  ASSERT_EQ(OS_LibraryLoad("win32_plugin", &library), 0);
  void* symbol = nullptr;
  EXPECT_EQ(OS_LibraryGetSymbol(library, "SampleValue", &symbol), 0);
  EXPECT_NE(symbol, nullptr);
  EXPECT_EQ(OS_LibraryGetSymbol(library, "NoSuchSymbol", &symbol), 1006);
  OS_LibraryUnload(library);
  // Beside the executable, but not in a folder of "path".
  EXPECT_EQ(OS_LibraryLoad("win32_sample", &library), 1006);
  EXPECT_EQ(library, nullptr);
}

TEST(Library, ExecutableFolderWithoutThePathKey) {
  ostest::TempFolder folder;
  ostest::UseConfig(folder, "");
  OS_Library library = nullptr;
  ASSERT_EQ(OS_LibraryLoad("win32_sample.dll", &library), 0);
  OS_LibraryUnload(library);
  char path[4096];
  ASSERT_NE(OS_ModulePath(path, sizeof path, "x"), nullptr);
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(KR4_BIN_DIR));
  EXPECT_EQ(OS_ModulePath(path, 4, "x"), nullptr);
}

}  // namespace
