// The debugger output: OutputDebugString goes to an installable sink (tests capture
// it) and, when the environment variable KR4_DEBUG is set, to stderr as well.
#pragma once

#include <string>

#include "win32/types.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

// Receives each message as UTF-8. Calls are serialised; a sink may itself write
// debug output. Null removes the sink.
typedef void (*Kr4DebugSink)(const char* text, void* context);
void Kr4SetDebugSink(Kr4DebugSink sink, void* context);
void Kr4GetDebugSink(Kr4DebugSink* sink, void** context);

// Collects the debug output of all threads while it lives, then restores the
// previous sink.
class Kr4DebugCapture {
 public:
  Kr4DebugCapture();
  ~Kr4DebugCapture();
  Kr4DebugCapture(const Kr4DebugCapture&) = delete;
  Kr4DebugCapture& operator=(const Kr4DebugCapture&) = delete;

  std::string Text() const;
  void Clear();

 private:
  static void Append(const char* text, void* self);
  Kr4DebugSink previousSink_;
  void* previousContext_;
  std::string text_;
};
