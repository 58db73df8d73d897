// Watches the event log for the first error entry of a run: a component that
// cannot do its work (a file it cannot write, a start that fails) says so there,
// and the run fails with that line. It keeps each component's last warning too
// (a writer's or a multiplexer's count of what it dropped, told again at the stop).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/host_interfaces.h"

class CErrorWatch : public IEventLogNotify {
 public:
  HRESULT STDMETHODCALLTYPE Notify(KLM_EVENT_LOG_ENTRY* entry) override;
  bool Seen() const { return seen_; }
  // "component 'NAME': TEXT (CODE)" of the first error.
  std::string Line();
  // The same of the first entry of any kind that carries a failure code (a
  // start that failed), or empty.
  std::string FailureLine();
  // "component 'NAME': TEXT" of each component's last warning without a failure code, in the
  // order the components first warned.
  std::vector<std::string> WarningLines();

 private:
  std::atomic<bool> seen_{false};
  std::mutex mutex_;
  std::string line_, failure_;
  std::vector<std::pair<std::string, std::string>> warnings_;  // sender, its last text
};
