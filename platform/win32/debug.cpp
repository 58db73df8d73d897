/*
 * Passes debug messages to one process-wide sink and optionally to stderr. One recursive lock
 * guards the sink, its context and the captured text, and it stays held while the sink runs. A
 * capture installs itself as the sink and puts the earlier one back when destroyed.
 */
#include "win32/debug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "win32/strings.h"

namespace {

// Being a local static, the lock exists on first use, even during static initialisation. It is
// recursive because a sink may write debug output itself and the capture code calls locking
// functions while holding it.
std::recursive_mutex& DebugLock() {
  static std::recursive_mutex lock;
  return lock;
}

Kr4DebugSink g_sink = nullptr;
void* g_sinkContext = nullptr;

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(DebugLock());
  if (g_sink) g_sink(text, g_sinkContext);
  if (getenv("KR4_DEBUG")) {
    fputs(text, stderr);
    fflush(stderr);
  }
}

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  OutputDebugStringA(Kr4Utf16ToUtf8(text).c_str());
}

void Kr4SetDebugSink(Kr4DebugSink sink, void* context) {
  std::lock_guard<std::recursive_mutex> hold(DebugLock());
  g_sink = sink;
  g_sinkContext = context;
}

void Kr4GetDebugSink(Kr4DebugSink* sink, void** context) {
  std::lock_guard<std::recursive_mutex> hold(DebugLock());
  *sink = g_sink;
  *context = g_sinkContext;
}

Kr4DebugCapture::Kr4DebugCapture() {
  // Held across both calls, so no other thread can change the sink between saving the old one and
  // installing this one.
  std::lock_guard<std::recursive_mutex> hold(DebugLock());
  Kr4GetDebugSink(&previousSink_, &previousContext_);
  Kr4SetDebugSink(&Kr4DebugCapture::Append, this);
}

// Nested captures must end in reverse order, or an outer one would be replaced by a stale sink.
Kr4DebugCapture::~Kr4DebugCapture() { Kr4SetDebugSink(previousSink_, previousContext_); }

std::string Kr4DebugCapture::Text() const {
  std::lock_guard<std::recursive_mutex> hold(DebugLock());
  return text_;
}

void Kr4DebugCapture::Clear() {
  std::lock_guard<std::recursive_mutex> hold(DebugLock());
  text_.clear();
}

void Kr4DebugCapture::Append(const char* text, void* self) {
  // Reached from OutputDebugStringA with the lock held, which is what protects text_ here.
  static_cast<Kr4DebugCapture*>(self)->text_ += text;
}
