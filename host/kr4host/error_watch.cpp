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

}  // namespace

HRESULT CErrorWatch::Notify(KLM_EVENT_LOG_ENTRY* entry) {
  if (!entry || (entry->lType != ELT_ERROR && entry->lType != ELT_CRITICAL)) return S_OK;
  std::lock_guard<std::mutex> lock(mutex_);
  if (seen_) return S_OK;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(entry->hrHresult));
  line_ = "component '" + Text(entry->wcSender, std::size(entry->wcSender)) +
          "': " + Text(entry->wcText, std::size(entry->wcText)) + " (" + code + ")";
  seen_ = true;
  return S_OK;
}

std::string CErrorWatch::Line() {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_;
}
