// The engine's debug log: lines by level and category, filtered and routed by the
// configuration file's "log.*", "trace.*", "warning.*", "error.*" and "info.*" keys.
#pragma once

void OS_DebugWarning(const char* category, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void OS_DebugError(const char* category, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void OS_DebugInfo(const char* category, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Logs "Assert: expression (message)" as an error in category "assert"; the caller goes on.
int OS_DebugAssertEx(const char* file, int line, const char* expression, const char* message);
int OS_DebugAssert(const char* file, int line, const char* expression);
// The "console" output: the debugger output when "log" is true, and the trace file
// trace/trace.txt beside the executable when that folder exists.
void OS_Trace(const char* text);

#define OS_ASSERT(expression) ((expression) ? 0 : OS_DebugAssert(__FILE__, __LINE__, #expression))
