/*
 * Formats text into the caller's buffer with vsnprintf, cut at a fixed limit.
 */
#include <cstdio>

#include "win32/strings.h"

namespace {
// wsprintf never writes more than this, terminating zero included.
constexpr int kWsprintfLimit = 1024;
}  // namespace

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  int n = vsnprintf(buffer, kWsprintfLimit, format, args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the uncut length, so a 2000-character result is reported as the 1023
  // written.
  return n < kWsprintfLimit ? n : kWsprintfLimit - 1;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(buffer, format, args);
  va_end(args);
  return n;
}
