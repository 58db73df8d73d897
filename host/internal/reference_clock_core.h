// The state of one reference clock and its timer thread.
#pragma once

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/component_interfaces.h"

struct CReferenceClockCore {
  typedef std::list<KLM_NOTIFY_ENTRY> Entries;  // each holds a reference on its component

  LONGLONG NowLocked() const;
  void Rebase(LONGLONG time);
  Entries TakeDue(LONGLONG now);
  static void Fire(Entries& due, LONGLONG now);
  static void ReleaseAll(Entries& entries);
  static void Run(std::shared_ptr<CReferenceClockCore> core);

  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  bool ending = false;
  LONGLONG baseTime = 0;
  LONGLONG baseCount = 0;
  LONG multiplier = 1;
  LONG divider = 1;
  Entries entries;
};
