/*
 * Turns a result code into constant text: an exact match in the table wins, and after a miss the
 * RTSP, HTTP and socket ranges decide.
 */
#include "general/os/os_error.h"

#include <unordered_map>

namespace {

// Codes with a text of their own; ranges are handled in OS_GetErrorText.
const std::unordered_map<int32_t, const char*>& Texts() {
  static const std::unordered_map<int32_t, const char*> texts = {
#include "general/os/os_error_texts.inc"
  };
  return texts;
}

const char* DeliveryResponseText(int32_t status, bool rtsp) {
  switch (status) {
    case 401:
      return rtsp ? "RTSP response 401 unauthorized (DL)" : "HTTP response 401 unauthorized (DL)";
    case 404:
      return rtsp ? "RTSP response 404 file not found (DL)"
                  : "HTTP response 404 file not found (DL)";
    case 415:
      if (rtsp) return "RTSP response 415 unsupported media type (non-hinted mp4 file?) (DL)";
      // HTTP has no text of its own for 415, so it gets the general one.
      break;
    case 503:
      return rtsp ? "RTSP response 503 service unavailable (DL)"
                  : "HTTP response 503 service unavailable (DL)";
  }
  return rtsp ? "RTSP response error (DL)" : "HTTP response error (DL)";
}

}  // namespace

const char* OS_GetErrorText(int32_t code) {
  const auto& texts = Texts();
  if (auto it = texts.find(code); it != texts.end()) return it->second;
  // The response status is the offset into a range: RTSP codes start at 197608 and HTTP codes at
  // 198608, so 198012 gives RTSP status 404.
  constexpr int32_t kRtsp = 0x30000 + 1000, kHttp = 0x30000 + 2000;
  if (code >= kRtsp && code < kRtsp + 1000) return DeliveryResponseText(code - kRtsp, true);
  if (code >= kHttp && code < kHttp + 1000) return DeliveryResponseText(code - kHttp, false);
  // The range OS_SocketMapError makes by adding 645860 to socket errors 10000 to 11499.
  if (code >= 0xA01F4 && code <= 0xA07CF) return "socket error (OS)";
  return "unknown error";
}
