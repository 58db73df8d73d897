#include "interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace kr4mab {
namespace {

std::atomic<int> gSignal{0};
std::atomic<int> gCount{0};
constexpr int kSignals[2] = {SIGINT, SIGTERM};

// Written from the handler, which may only write(): the user learns what one more signal does.
void Say(const char* text, size_t bytes) {
  const ssize_t ignored = write(STDERR_FILENO, text, bytes);
  (void)ignored;
}

// The last resort: the process ends by the first signal, as it would have without a handler.
void EndBySignal() {
  const int signal = gSignal.load();
  std::signal(signal, SIG_DFL);
  // To the process: the thread in the handler may hold the signal blocked.
  kill(getpid(), signal);
}

void OnAlarm(int) { EndBySignal(); }

void OnSignal(int signal) {
  int none = 0;
  gSignal.compare_exchange_strong(none, signal);
  const int count = ++gCount;
  if (count == 1) {
    static constexpr char kStopping[] =
        "kr4mab: stopping; a second interrupt skips the coding of what is queued\n";
    Say(kStopping, sizeof kStopping - 1);
  } else if (count == 2) {
    static_assert(kHurriedStopBound == std::chrono::seconds(5), "the text below names it");
    static constexpr char kHurrying[] =
        "kr4mab: stopping without coding what is queued (at most 5 s); a third interrupt ends "
        "at once\n";
    Say(kHurrying, sizeof kHurrying - 1);
    std::signal(SIGALRM, OnAlarm);
    alarm(unsigned(kHurriedStopBound.count()));
  } else {
    EndBySignal();
  }
}

}  // namespace

InterruptWatch::InterruptWatch() {
  gSignal = 0;
  gCount = 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // One handler at a time, so that the count and the first signal stay as they came.
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

// Ignored, not restored: the run is over (its summary may be out), and a signal from here to
// the exit must not change how the process ends.
InterruptWatch::~InterruptWatch() {
  for (int signal : kSignals) std::signal(signal, SIG_IGN);
  std::signal(SIGALRM, SIG_IGN);
  alarm(0);
}

int InterruptWatch::Signal() { return gSignal; }

bool InterruptWatch::Hurried() { return gCount >= 2; }

void InterruptWatch::Report() {
  if (const int signal = gSignal)
    std::fprintf(stderr, "kr4mab: stopped by %s\n", signal == SIGTERM ? "SIGTERM" : "SIGINT");
}

}  // namespace kr4mab
