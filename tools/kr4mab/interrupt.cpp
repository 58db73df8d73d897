#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace kr4mab {
namespace {

std::atomic<int> gSignal{0};
constexpr int kSignals[2] = {SIGINT, SIGTERM};

void OnSignal(int signal) { gSignal = signal; }

}  // namespace

InterruptWatch::InterruptWatch() {
  gSignal = 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // The handler goes after the first: one more interrupt does not wait for the stop.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

// Ignored, not restored: the run is over (its summary may be out), and a signal from here to
// the exit must not change how the process ends.
InterruptWatch::~InterruptWatch() {
  for (int signal : kSignals) std::signal(signal, SIG_IGN);
}

int InterruptWatch::Signal() { return gSignal; }

void InterruptWatch::Report() {
  if (const int signal = gSignal)
    std::fprintf(stderr, "kr4mab: stopped by %s\n", signal == SIGTERM ? "SIGTERM" : "SIGINT");
}

}  // namespace kr4mab
