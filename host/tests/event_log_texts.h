// The texts of one type of entry in a host event log, oldest first, for tests that judge what
// a component said.
#pragma once

#include <string>
#include <vector>

#include "com/task_memory.h"
#include "framework/host_interfaces.h"
#include "win32/strings.h"

inline std::vector<std::string> EventLogTexts(IEventLog* log, LONG type) {
  std::vector<std::string> texts;
  KLM_EVENT_LOG_ENTRY* entry = nullptr;
  for (HRESULT hr = log->Head(&entry); hr == S_OK && entry; hr = log->Next(&entry)) {
    if (entry->lType == type) texts.push_back(Kr4Utf16ToUtf8(entry->wcText));
    CoTaskMemFree(entry);
  }
  return texts;
}
