/*
 * Keeps the list of raised alarms and tells listeners of each accepted change, while a second
 * thread calls pollers about once a second. The facade functions hold one lock and pass the call
 * to the single manager, which a count of users keeps alive. Raising fills a record from the
 * static table, adds product and time, notifies the listeners on the caller's thread, and stores
 * the record only if it is a raise. Pollers have a lock of their own, shared between registration
 * and the thread.
 */
#include "general/alarm/alarm_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "general/os/os_debug.h"
#include "general/os/os_sync.h"

namespace {

// The included table's rows initialise these fields, so a new order here needs the same order
// there.
struct AlarmRow {
  int32_t id;
  int32_t severity;
  const char* label;
  const char* format;
};

constexpr AlarmRow kAlarms[] = {
#include "general/alarm/alarm_table.inc"
};

constexpr int kThreadPriority = 3;
constexpr double kPollSeconds = 1.0;

// A format the two texts may fill: nothing but "%s", at most twice.
bool Fillable(const char* format) {
  int fields = 0;
  // Stepping by two skips the pair just checked. "%s of %s" passes; "%%", a lone "%" at the end
  // and a third "%s" fail before the step.
  for (const char* p = strchr(format, '%'); p; p = strchr(p + 2, '%')) {
    if (p[1] != 's' || ++fields > 2) return false;
  }
  return true;
}

void CopyText(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text); }

void StampUtc(char* date, size_t size) {
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  strftime(date, size, "%Y-%m-%dT%H:%M:%SZ", &utc);
}

class Manager {
 public:
  explicit Manager(const ALA_ProductInfo& product) : product_(product) {}

  bool Start() {
    stop_ = OS_ConditionCreate();
    thread_ = stop_ ? OS_ThreadCreate(&Manager::Run, this, kThreadPriority) : nullptr;
    return thread_ != nullptr;
  }

  // Also runs after a failed Start, when either handle may be empty. The flag is set before the
  // signal so that the woken thread sees it and leaves its loop, and the condition goes last
  // because the thread waits on it.
  ~Manager() {
    if (thread_) {
      stopping_ = true;
      OS_ConditionSignal(stop_);
      OS_ThreadDestroy(thread_);
    }
    if (stop_) OS_ConditionDestroy(stop_);
  }

  int Raise(int32_t id, int32_t state, const char* text1, const char* text2) {
    auto found = std::find_if(raised_.begin(), raised_.end(),
                              [id](const ALA_AlarmRecord& r) { return r.id == id; });
    if (found != raised_.end()) {
      if (state == ALA_RAISED) return 1;
      if (state == ALA_CLEARED) {
        // Copied before the erase invalidates the iterator. Listeners get the texts and date of
        // the raise, not those of the clearing call.
        ALA_AlarmRecord cleared = *found;
        raised_.erase(found);
        cleared.state = ALA_CLEARED;
        Notify(cleared);
        return 0;
      }
    } else if (state == ALA_CLEARED) {
      return 1;
    }
    // An event for an alarm that is raised also gets here: it is reported, and the raised entry
    // stays.
    ALA_AlarmRecord record{};
    record.id = id;
    ALA_lookup(id, text1, text2, &record);
    record.product = product_;
    StampUtc(record.date, sizeof record.date);
    record.state = state;
    Notify(record);
    if (state == ALA_RAISED) raised_.push_back(record);
    return 0;
  }

  void AddListener(ALA_AlarmListener* listener) { listeners_.push_back(listener); }

  bool RemoveListener(ALA_AlarmListener* listener) {
    auto found = std::find(listeners_.begin(), listeners_.end(), listener);
    if (found == listeners_.end()) return false;
    listeners_.erase(found);
    return true;
  }

  void AddPoller(ALA_AlarmPoller* poller) {
    std::lock_guard<std::mutex> hold(pollLock_);
    pollers_.push_back(poller);
  }

  int users = 1;

 private:
  void Notify(const ALA_AlarmRecord& record) {
    for (ALA_AlarmListener* listener : listeners_) listener->onAlarm(record);
  }

  static void Run(void* self) {
    auto* manager = static_cast<Manager*>(self);
    while (!manager->stopping_) {
      {
        // The inner block frees the lock before the wait, so a registration need not sit out the
        // pause.
        std::lock_guard<std::mutex> hold(manager->pollLock_);
        for (ALA_AlarmPoller* poller : manager->pollers_) poller->poll();
      }
      OS_ConditionTimedWait(manager->stop_, kPollSeconds);
    }
  }

  ALA_ProductInfo product_;
  std::vector<ALA_AlarmRecord> raised_;
  std::vector<ALA_AlarmListener*> listeners_;
  std::mutex pollLock_;
  std::vector<ALA_AlarmPoller*> pollers_;
  OS_Condition stop_ = 0;
  OS_Thread* thread_ = nullptr;
  volatile bool stopping_ = false;
};

// The manager and the lock that every facade call holds: raising, registering and the
// last shutdown never overlap.
std::mutex& ManagerLock() {
  static std::mutex lock;
  return lock;
}
std::unique_ptr<Manager> manager;

}  // namespace

void ALA_lookup(int32_t id, const char* text1, const char* text2, ALA_AlarmRecord* record) {
  const AlarmRow* row = std::find_if(std::begin(kAlarms), std::end(kAlarms),
                                     [id](const AlarmRow& r) { return r.id == id; });
  record->severity = 0;
  record->label[0] = record->information[0] = '\0';
  if (row == std::end(kAlarms)) {
    OS_DebugAssert(__FILE__, __LINE__, "0");
    return;
  }
  record->severity = row->severity;
  CopyText(record->label, sizeof record->label, row->label);
  // A format with fewer than two "%s" leaves the spare arguments unused, and one that fails the
  // check leaves the information empty.
  if (*row->format && Fillable(row->format)) {
    snprintf(record->information, sizeof record->information, row->format, text1 ? text1 : "",
             text2 ? text2 : "");
  }
}

int MAB_alarmInit(const ALA_ProductInfo* product) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  if (manager) {
    ++manager->users;
    return 1;
  }
  auto created = std::make_unique<Manager>(product ? *product : ALA_ProductInfo{});
  // A failed start destroys the local manager, and the global stays null so a later call can try
  // again.
  if (!created->Start()) return 1;
  manager = std::move(created);
  return 0;
}

int MAB_alarmShutdown() {
  std::lock_guard<std::mutex> hold(ManagerLock());
  if (!manager) return 1;
  if (--manager->users == 0) manager.reset();
  return 0;
}

int MAB_raiseAlarm(int32_t id, int32_t state, const char* text1, const char* text2) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  return manager ? manager->Raise(id, state, text1, text2) : 1;
}

int MAB_addAlarmListener(ALA_AlarmListener* listener) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  if (!manager || !listener) return 1;
  manager->AddListener(listener);
  return 0;
}

int MAB_removeAlarmListener(ALA_AlarmListener* listener) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  return manager && manager->RemoveListener(listener) ? 0 : 1;
}

int MAB_addAlarmPoller(ALA_AlarmPoller* poller) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  if (!manager || !poller) return 1;
  manager->AddPoller(poller);
  return 0;
}
