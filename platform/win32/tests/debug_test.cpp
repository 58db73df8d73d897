/*
 * Checks where debug output goes: to the innermost live capture, or, with no capture, to stderr if
 * KR4_DEBUG is set.
 */
#include "win32/debug.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(DebugOutput, CaptureCollectsNarrowWideAndOtherThreadsThenRestores) {
  Kr4DebugCapture outer;
  {
    Kr4DebugCapture inner;
    OutputDebugStringA("one\n");
    OutputDebugStringW(u"t\u00E9o\n");
    std::thread([] { OutputDebugStringA("three\n"); }).join();
    OutputDebugStringA(nullptr);
    // The null call adds nothing, and U+00E9 arrives as two UTF-8 bytes.
    EXPECT_EQ(inner.Text(), "one\nt\xC3\xA9o\nthree\n");
    inner.Clear();
    EXPECT_EQ(inner.Text(), "");
  }
  OutputDebugStringA("after\n");
  // Nothing written while the inner capture lived has reached the outer one.
  EXPECT_EQ(outer.Text(), "after\n");
}

TEST(DebugOutput, GoesToStderrOnlyWithKr4Debug) {
  unsetenv("KR4_DEBUG");
  testing::internal::CaptureStderr();
  OutputDebugStringA("quiet\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Set after a call has already run, so this passes only if the variable is not read just once.
  setenv("KR4_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  OutputDebugStringA("loud\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud\n");
  unsetenv("KR4_DEBUG");
}

}  // namespace
