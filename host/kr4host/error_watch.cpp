/*
 * Boils a stream of event log entries down to three things kept as text: the first error, the
 * first failure code and each sender's latest warning. Notify fills them and the getters return
 * copies, all under one mutex, so entries may arrive on other threads while a run polls. Nothing
 * is ever reset, so one object serves one run.
 */
#include "host/kr4host/error_watch.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "win32/strings.h"

namespace {

// An entry's text field, which a full-length text leaves unterminated.
std::string Text(const WCHAR* text, size_t capacity) {
  // The capacity is tested before the character, so a field with no terminator is not read past
  // its end.
  size_t length = 0;
  while (length < capacity && text[length]) ++length;
  return Kr4Utf16ToUtf8(std::u16string_view(text, length));
}

std::string Sender(const KLM_EVENT_LOG_ENTRY& entry) {
  return Text(entry.wcSender, std::size(entry.wcSender));
}

// "component 'NAME': TEXT (CODE)".
std::string Describe(const KLM_EVENT_LOG_ENTRY& entry) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(entry.hrHresult));
  return "component '" + Sender(entry) + "': " + Text(entry.wcText, std::size(entry.wcText)) +
         " (" + code + ")";
}

}  // namespace

HRESULT CErrorWatch::Notify(KLM_EVENT_LOG_ENTRY* entry) {
  if (!entry) return S_OK;
  const bool error = entry->lType == ELT_ERROR || entry->lType == ELT_CRITICAL;
  std::lock_guard<std::mutex> lock(mutex_);
  // Describe never returns an empty text, so an empty failure_ can stand for "none yet". The entry
  // type does not matter here: a warning with a failure code counts too.
  if (FAILED(entry->hrHresult) && failure_.empty()) failure_ = Describe(*entry);
  if (error && !seen_) {
    line_ = Describe(*entry);
    // Set after line_ is filled, as Seen reads the flag without the lock: a caller that sees true
    // finds the text in Line.
    seen_ = true;
  }
  if (entry->lType == ELT_WARNING && SUCCEEDED(entry->hrHresult)) {
    const std::string sender = Sender(*entry), text = Text(entry->wcText, std::size(entry->wcText));
    // A linear search in a vector rather than a map keeps the order of first warnings; a repeated
    // sender has its text replaced in place.
    const auto known = std::find_if(warnings_.begin(), warnings_.end(),
                                    [&](const auto& warning) { return warning.first == sender; });
    if (known == warnings_.end()) warnings_.emplace_back(sender, text);
    else known->second = text;
  }
  return S_OK;
}

std::vector<std::string> CErrorWatch::WarningLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& [sender, text] : warnings_)
    lines.push_back("component '" + sender + "': " + text);
  return lines;
}

std::string CErrorWatch::Line() {
  std::lock_guard<std::mutex> lock(mutex_);
  return line_;
}

std::string CErrorWatch::FailureLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}
