/*
 * Stores codes in order of arrival and counts the errors among them.
 */
#include "audio_codecs/mux/error_list.h"

#include "audio_codecs/mux/mux_codes.h"

namespace mux {

void ErrorList::Record(uint32_t code) {
  // Only the newest entry is compared, and repeated errors are all kept.
  if (IsWarning(code) && !codes_.empty() && codes_.back() == code) return;
  codes_.push_back(code);
  if (!IsWarning(code)) ++errors_;
}

uint32_t ErrorList::LastError() const {
  for (auto it = codes_.rbegin(); it != codes_.rend(); ++it) {
    if (!IsWarning(*it)) return *it;
  }
  return 0;
}

}  // namespace mux
