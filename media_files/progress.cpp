/*
 * Prints a run's status line at a limited pace: callers ask Due, and each Show sets the next due
 * time one step past the `now` it was given.
 */
#include "media_files/progress.h"

#include <unistd.h>

#include <utility>

namespace media {
namespace {

// A terminal is redrawn often enough to look live; a log gets a line a second.
constexpr std::chrono::milliseconds kTerminalStep{100}, kLogStep{1000};

}  // namespace

Progress::Progress(std::string tool)
    : Progress(std::move(tool), stderr, isatty(STDERR_FILENO) == 1, Clock::now()) {}

Progress::Progress(std::string tool, std::FILE* to, bool terminal, Clock::time_point start)
    : tool_(std::move(tool)),
      to_(to),
      terminal_(terminal),
      next_(start + (terminal ? kTerminalStep : kLogStep)) {}

Progress::~Progress() { End(); }

bool Progress::Due(Clock::time_point now) const { return now >= next_; }

void Progress::Show(const std::string& text, Clock::time_point now) {
  if (terminal_) {
    // The escape clears what a longer earlier text left; with no newline, the line stays open
    // until End.
    std::fprintf(to_, "\r%s: %s\033[K", tool_.c_str(), text.c_str());
    open_ = true;
  } else {
    std::fprintf(to_, "%s: %s\n", tool_.c_str(), text.c_str());
  }
  std::fflush(to_);
  next_ = now + (terminal_ ? kTerminalStep : kLogStep);
}

void Progress::End() {
  // Only a terminal's Show sets open_, so a log, or a second End, gets no stray newline.
  if (!open_) return;
  std::fputc('\n', to_);
  std::fflush(to_);
  open_ = false;
}

}  // namespace media
