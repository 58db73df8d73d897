#include "media_files/last_resort.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace media {

std::string NotStoppedLine(const std::string& who, const std::string& what) {
  return who + ": " + what + " did not stop within " + std::to_string(kLastResort.count()) +
         " s; ended without saving\n";
}

LastResort::LastResort(Deadline moment, std::function<std::string()> words) {
  const Deadline end =
      std::max(moment + kLastResort, std::chrono::steady_clock::now() + std::chrono::seconds(1));
  watch_ = std::thread([this, end, words = std::move(words)] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_until(lock, end, [this] { return disarmed_; })) return;
    const std::string text = words();
    // What the process had to say on its standard error it says unbuffered; nothing else is
    // flushed: a stuck thread may hold a stream's lock.
    if (!text.empty() && write(STDERR_FILENO, text.data(), text.size()) < 0) _exit(1);
    _exit(1);
  });
}

LastResort::~LastResort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    disarmed_ = true;
  }
  changed_.notify_all();
  watch_.join();
}

}  // namespace media
