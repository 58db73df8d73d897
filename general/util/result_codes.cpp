/*
 * Looks texts up in a table built on the first call, with a fallback for unlisted codes, and
 * shifts 1000 to 1015 down by 999, so 1001 becomes 2.
 */
#include "general/util/result_codes.h"

#include <unordered_map>

#include "general/os/os_error.h"

const char* MAB_getErrorMessage(int32_t code) {
  static const std::unordered_map<int32_t, const char*> texts = {
#include "general/util/sdk_texts.inc"
  };
  if (auto it = texts.find(code); it != texts.end()) return it->second;
  return OS_GetErrorText(code);
}

int32_t MAB_mapInternalError(int32_t code) {
  if (code >= 1000 && code <= 1015) return code - 999;
  return code;
}
