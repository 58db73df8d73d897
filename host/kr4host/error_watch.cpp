#include "host/kr4host/error_watch.h"

#include <cstdio>
#include <iterator>
#include <string_view>

#include "win32/strings.h"

namespace {

// An entry's text field, which a full-length text leaves unterminated.
std::string Text(const WCHAR* text, size_t capacity) {
  size_t length = 0;
  while (length < capacity && text[length]) ++length;
  return Kr4Utf16ToUtf8(std::u16string_view(text, length));
}

// "component 'NAME': TEXT (CODE)".
std::string Describe(const KLM_EVENT_LOG_ENTRY& entry) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(entry.hrHresult));
  return "component '" + Text(entry.wcSender, std::size(entry.wcSender)) +
         "': " + Text(entry.wcText, std::size(entry.wcText)) + " (" + code + ")";
}

}  // namespace

HRESULT CErrorWatch::Notify(KLM_EVENT_LOG_ENTRY* entry) {
  if (!entry) return S_OK;
  const bool error = entry->lType == ELT_ERROR || entry->lType == ELT_CRITICAL;
  std::lock_guard<std::mutex> lock(mutex_);
  if (FAILED(entry->hrHresult) && failure_.empty()) failure_ = Describe(*entry);
  if (error && !seen_) {
    line_ = Describe(*entry);
    seen_ = true;
  }
  return S_OK;
}

std::string CErrorWatch::Line() {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_;
}

std::string CErrorWatch::FailureLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}
