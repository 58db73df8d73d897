/*
 * Exercises handle values and the objects behind them: creation, duplication, closing, use with
 * the wrong kind of object, and devices opened by path. An echo device stands behind both the
 * handle tests and the device tests, reached either by wrapping it directly in a handle or through
 * an opener registered for device paths. Its close hook bumps a counter that belongs to the test,
 * and that is how the tests see when the object is really let go. The registered opener must be
 * unregistered with the same function and context pair.
 */
#include "win32/handles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/file.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace {

// A device as another layer would make one: echoes control buffers, counts closes.
class EchoDevice : public Kr4Object {
 public:
  explicit EchoDevice(int* closes) : closes_(closes) {}
  BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD* returned) override {
    // Both checks come before the copy, so a failed call leaves the output and the returned count
    // untouched. An unknown code is reported ahead of a short buffer.
    if (code != 0x222000 || outSize < inSize) {
      SetLastError(code != 0x222000 ? ERROR_INVALID_FUNCTION : ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memcpy(out, in, inSize);
    *returned = inSize;
    return TRUE;
  }
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    memset(buffer, 'r', size);
    *done = size;
    return TRUE;
  }
  void Close() override { ++*closes_; }

 private:
  // Borrowed from the test, so the counter has to outlive the last handle to the device.
  int* closes_;
};

int g_closes = 0;

std::shared_ptr<Kr4Object> OpenEcho(const char* path, DWORD, DWORD, DWORD, void* context,
                                    DWORD* error) {
  // The context is the pointer given at registration, here the close counter that the new device
  // will increment.
  if (strcmp(path, "\\\\.\\Echo0") == 0)
    return std::make_shared<EchoDevice>(static_cast<int*>(context));
  // A null result alone means the path is unknown, and the caller then sees ERROR_FILE_NOT_FOUND.
  // Setting the error as well replaces that default, as the busy path does with
  // ERROR_ACCESS_DENIED.
  if (strcmp(path, "\\\\.\\EchoBusy") == 0) *error = ERROR_ACCESS_DENIED;
  return nullptr;
}

TEST(Handles, SmallNonZeroValuesNotReusedAndClosedOnce) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_LT(a, 0x10000u);
  EXPECT_TRUE(CloseHandle(a));
  // Clearing the last error first keeps a code left by an earlier call from satisfying the check
  // below.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(a));
  HANDLE c = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // If the closed value came back here, a stale copy of it would silently act on the new event.
  EXPECT_NE(c, a);
  EXPECT_FALSE(CloseHandle(0));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  CloseHandle(b);
  CloseHandle(c);
}

TEST(Handles, WrongKindIsInvalidHandle) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseSemaphore(mutex, 1, nullptr));
  CloseHandle(mutex);
}

TEST(Handles, DuplicateKeepsObjectUntilLastCloseThenCloseHookRuns) {
  int closes = 0;
  HANDLE first = Kr4CreateHandle(std::make_shared<EchoDevice>(&closes));
  HANDLE copy = 0;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, first);
  // The copy still refers to the device, so closing the first handle must not run the close hook,
  // and control calls through the copy keep working.
  CloseHandle(first);
  EXPECT_EQ(closes, 0);
  char in[4] = "abc", out[4] = {};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(copy, 0x222000, in, 4, out, 4, &returned, nullptr));
  EXPECT_EQ(returned, 4u);
  EXPECT_STREQ(out, "abc");
  CloseHandle(copy);
  EXPECT_EQ(closes, 1);

  // The pseudo handle of the calling thread duplicates into a real one.
  HANDLE self = 0;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                              0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetThreadId(self), GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);  // this thread still runs
  CloseHandle(self);
}

TEST(DeviceNamespace, CreateFileReachesRegisteredDevices) {
  g_closes = 0;
  Kr4RegisterDeviceNamespace(&OpenEcho, &g_closes);
  HANDLE device =
      CreateFileA("\\\\.\\Echo0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  char out[4] = {};
  DWORD count = 0;
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(device, 0x222004, nullptr, 0, out, 4, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_TRUE(ReadFile(device, out, 3, &count, nullptr));
  EXPECT_EQ(std::string(out, 3), "rrr");
  // The device overrides no write method, so the error comes from the base object.
  EXPECT_FALSE(WriteFile(device, out, 3, &count, nullptr));  // not offered by the device
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(device);
  EXPECT_EQ(g_closes, 1);

  struct Case {
    const char* path;
    DWORD error;
  } cases[] = {{"\\\\.\\EchoBusy", ERROR_ACCESS_DENIED},
               {"\\\\.\\Other0", ERROR_FILE_NOT_FOUND},
               {"\\\\?\\Other", ERROR_FILE_NOT_FOUND}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateFileA(c.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  Kr4UnregisterDeviceNamespace(&OpenEcho, &g_closes);
  // The same path opened earlier in this test, so only the unregistration can make it fail now.
  EXPECT_EQ(CreateFileW(u"\\\\.\\Echo0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
