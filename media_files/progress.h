// A long run's progress on standard error: on a terminal one line rewritten in place, elsewhere
// (a file, a pipe) a whole line at most once a second, so that a log reads line by line.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace media {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // For `tool`, on standard error, from now.
  explicit Progress(std::string tool);
  // On `to`, rewritten in place when `terminal`, its first line due a second after `start`.
  Progress(std::string tool, std::FILE* to, bool terminal, Clock::time_point start);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Whether a line is due now: callers make its text only then.
  bool Due(Clock::time_point now = Clock::now()) const;
  void Show(const std::string& text, Clock::time_point now = Clock::now());
  // Ends the line a terminal shows, so that what follows starts on its own.
  void End();

 private:
  std::string tool_;
  std::FILE* to_;
  bool terminal_;
  Clock::time_point next_;
  bool open_ = false;  // a terminal line waits for its end
};

}  // namespace media
