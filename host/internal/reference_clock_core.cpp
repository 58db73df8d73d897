#include "host/internal/reference_clock_core.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "win32/time.h"

namespace {

// The timer thread waits at most this long at a time, so that a far time stays
// accurate when the rate changes.
constexpr LONGLONG kLongestWait = 1000000;  // 100 ms in 100-ns units

LONGLONG Counter() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);  // 10 MHz: 100-ns units
  return count.QuadPart;
}

}  // namespace

LONGLONG CReferenceClockCore::NowLocked() const {
  __int128 elapsed = static_cast<__int128>(Counter() - baseCount) * multiplier / divider;
  return baseTime + static_cast<LONGLONG>(elapsed);
}

void CReferenceClockCore::Rebase(LONGLONG time) {
  baseTime = time;
  baseCount = Counter();
}

// Moves the due entries out; a periodic entry stays with its next time, and the
// fired copy gets a reference of its own.
CReferenceClockCore::Entries CReferenceClockCore::TakeDue(LONGLONG now) {
  Entries due;
  for (auto it = entries.begin(); it != entries.end();) {
    auto next = std::next(it);
    if (it->llNotificationTime <= now) {
      LONGLONG following = it->llNotificationTime + it->llNotificationPeriod;
      bool repeats = it->llNotificationPeriod > 0 &&
                     (!it->llTerminationTime || following <= it->llTerminationTime);
      if (repeats) {
        due.push_back(*it);
        it->pComponent->AddRef();
        it->llNotificationTime = following;
      } else {
        due.splice(due.end(), entries, it);
      }
    }
    it = next;
  }
  return due;
}

void CReferenceClockCore::Fire(Entries& due, LONGLONG now) {
  for (KLM_NOTIFY_ENTRY& entry : due) {
    KLM_CONTROL_COMMAND command = {};
    command.lControlCode = CMD_NOTIFY_TIME;
    std::memcpy(command.wcBrunch, entry.wcBrunch, sizeof command.wcBrunch);
    command.llParameter = now;
    entry.pComponent->Command(&command, 1);
  }
  ReleaseAll(due);
}

void CReferenceClockCore::ReleaseAll(Entries& list) {
  for (KLM_NOTIFY_ENTRY& entry : list) entry.pComponent->Release();
  list.clear();
}

void CReferenceClockCore::Run(std::shared_ptr<CReferenceClockCore> core) {
  std::unique_lock<std::mutex> lock(core->mutex);
  while (!core->ending) {
    if (core->entries.empty() || core->multiplier == 0) {
      core->wake.wait(lock);
      continue;
    }
    LONGLONG now = core->NowLocked();
    LONGLONG earliest = core->entries.front().llNotificationTime;
    for (const KLM_NOTIFY_ENTRY& entry : core->entries)
      earliest = std::min(earliest, entry.llNotificationTime);
    if (earliest > now) {
      __int128 real = static_cast<__int128>(earliest - now) * core->divider / core->multiplier + 1;
      LONGLONG wait = static_cast<LONGLONG>(std::min<__int128>(real, kLongestWait));
      core->wake.wait_for(lock, std::chrono::nanoseconds(wait * 100));
      continue;
    }
    Entries due = core->TakeDue(now);
    lock.unlock();
    Fire(due, now);
    lock.lock();
  }
}
