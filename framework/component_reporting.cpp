// Debug messages and event-log entries of a component.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "framework/base_component_impl.h"
#include "win32/windows.h"

namespace {

// Well below the 1024 characters that wvsprintfA writes at most and that the buffer in
// DebugMessage holds, so a longer message is still formatted in full bounds before it is replaced
// by kTooLong.
constexpr int kLongestMessage = 256;
constexpr char kTooLong[] =
    "\n      !!! --- PANIC --- !!!   debug message ignored due to large size.\n\n";

// Copies at most 127 characters and terminates.
void CopyText(WCHAR (&field)[128], std::u16string_view text) {
  // The field has 128 places, and the last is kept for the terminating zero: a text of 200
  // characters is cut to 127.
  size_t length = std::min<size_t>(text.size(), 127);
  std::memcpy(field, text.data(), length * sizeof(WCHAR));
  field[length] = 0;
}

}  // namespace

void IBaseComponentImpl::DebugMessage(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int length = wvsprintfA(text, format, args);
  va_end(args);
  if (length > kLongestMessage) {
    OutputDebugStringA(kTooLong);
    return;
  }
  // A quick test without the lock that spares the conversion when there is no log; LogEvent tests
  // again under the lock.
  if (__atomic_load_n(&m_pEventLog, __ATOMIC_ACQUIRE)) {
    // The log entry gets no line end, and the debug output below adds its own.
    if (length > 0 && text[length - 1] == '\n') text[--length] = 0;
    LogEvent(Kr4Utf8ToUtf16(std::string_view(text, length)), ELT_DEBUG_INFO, ELP_NORMAL, 0, 0);
  }
  OutputDebugStringA(text);
  OutputDebugStringA("\n");
}

void IBaseComponentImpl::LogEvent(std::u16string_view text, LONG type, LONG priority, HRESULT hr,
                                  LONG time) {
  CBothMutexes lock(*this);
  if (!m_pEventLog) return;
  KLM_EVENT_LOG_ENTRY* entry = nullptr;
  // If the log has no entry to give, the event is dropped silently. Otherwise the entry is filled
  // in completely before AddTail hands it back.
  if (FAILED(m_pEventLog->GetEmpty(&entry)) || !entry) return;
  entry->lType = type;
  entry->lPriority = priority;
  entry->hrHresult = hr;
  entry->lTime = time;
  CopyText(entry->wcBrunch, m_wcBrunch);
  CopyText(entry->wcSender, m_wcName);
  CopyText(entry->wcText, text);
  m_pEventLog->AddTail(entry);
}
