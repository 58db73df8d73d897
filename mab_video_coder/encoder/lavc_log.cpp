#include "mab_video_coder/encoder/lavc_log.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "general/os/os_debug.h"

extern "C" {
#include <libavutil/log.h>
}

namespace lavc_log {

namespace {

constexpr char kCategory[] = "libav";

void Forward(void* object, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level()) return;
  // The prefix ("[aac @ 0x...] ") starts each line; a line may come in several calls.
  thread_local int printPrefix = 1;
  char line[1024];
  av_log_format_line2(object, level, format, arguments, line, sizeof line, &printPrefix);
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
  if (length == 0) return;
  if (level <= AV_LOG_ERROR) OS_DebugError(kCategory, __FILE__, __LINE__, "%s", line);
  else if (level <= AV_LOG_WARNING) OS_DebugWarning(kCategory, __FILE__, __LINE__, "%s", line);
  else OS_DebugInfo(kCategory, __FILE__, __LINE__, "%s", line);
}

bool routed = false;

// A library unloaded before libav (dlclose) hands libav's log back to its default: a callback
// left behind would point into code no longer mapped.
const struct HandBack {
  ~HandBack() {
    if (routed) av_log_set_callback(av_log_default_callback);
  }
} handBack;

}  // namespace

void RouteToEngineLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_callback(Forward);
    routed = true;
  });
}

}  // namespace lavc_log
