/*
 * Formats a printf-style message in a fixed buffer on the stack and sends it to the debugger.
 */
#include "framework/debug_message.h"

#include <cstdarg>
#include <cstdio>

#include "win32/debug.h"

void DebugMessage(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);  // cuts what does not fit
  va_end(args);
  OutputDebugStringA(text);
}
