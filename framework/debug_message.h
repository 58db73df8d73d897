// The free debug routine for code without a component at hand: printf-style,
// at most 255 characters (longer output is cut), to the debugger output only.
#pragma once

void DebugMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
