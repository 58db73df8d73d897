/*
 * Hands copied blocks from Append to one thread, Run, which writes them to the file in order. The
 * mutex guards the queue, its byte count and the flags, and one condition variable wakes both
 * sides. Drain must come after the last Append, since no thread is left to write later blocks.
 */
#include "general/mp4/mp4_file_queue.h"

#include <utility>

namespace mp4 {

// The thread starts here, so thread_ must stay the last member: Run uses the others at once.
FileQueue::FileQueue(FILE* file, size_t capacityBytes)
    : file_(file), capacity_(capacityBytes), thread_(&FileQueue::Run, this) {}

bool FileQueue::Append(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  // An append larger than the whole queue goes in alone.
  changed_.wait(lock, [&] { return failed_ || queued_ == 0 || queued_ + size <= capacity_; });
  if (failed_) return false;
  queue_.emplace_back(data, data + size);
  queued_ += size;
  changed_.notify_all();
  return true;
}

bool FileQueue::Drain() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  return !failed_;
}

void FileQueue::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;
    const std::vector<uint8_t> bytes = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Only this thread sets failed_: after a failed write nothing more is written.
    const bool failed =
        failed_ || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size();
    lock.lock();
    failed_ = failed;
    // Bytes being written still count as queued: with capacity 100 and 60 in the write, an append
    // of 50 waits.
    queued_ -= bytes.size();
    changed_.notify_all();
  }
}

}  // namespace mp4
