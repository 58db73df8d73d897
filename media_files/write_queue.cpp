#include "media_files/write_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace media {

struct WriteQueue::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> blocks;
  std::size_t queuedBytes = 0;
  bool writing = false;    // a block is out of the queue, being written
  bool finishing = false;  // write what is queued, close and end
  bool ended = false;      // the thread closed the file
  bool failed = false;
  std::string error;
  OutputFile file;
};

WriteQueue::WriteQueue(std::size_t capacityBytes, WhenFull whenFull)
    : capacity_(capacityBytes), whenFull_(whenFull) {}

WriteQueue::~WriteQueue() {
  OutputFile closed;
  std::string ignored;
  Finish(std::chrono::milliseconds(0), closed, ignored);
}

void WriteQueue::Start(OutputFile file) {
  shared_ = std::make_shared<Shared>();
  shared_->file = std::move(file);
  droppedBytes_ = droppedPackets_ = 0;
  std::thread(Thread, shared_).detach();
}

// Writes outside the lock, so that packets go on being queued while the disk stalls.
void WriteQueue::Thread(std::shared_ptr<Shared> shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    shared->changed.wait(lock, [&] { return !shared->blocks.empty() || shared->finishing; });
    if (shared->blocks.empty()) break;
    std::vector<std::uint8_t> block = std::move(shared->blocks.front());
    shared->blocks.pop_front();
    shared->writing = true;
    lock.unlock();
    std::string error;
    const bool written = shared->failed || shared->file.Write(block.data(), block.size(), error);
    lock.lock();
    shared->writing = false;
    shared->queuedBytes -= block.size();
    if (!written && !shared->failed) {
      shared->failed = true;
      shared->error = error;
    }
    shared->changed.notify_all();
  }
  std::string error;
  if (!shared->file.Close(error) && !shared->failed) {
    shared->failed = true;
    shared->error = error;
  }
  // A file whose every write was lost (a full disk) is not left behind empty.
  if (shared->failed) shared->file.RemoveIfLeftEmpty();
  shared->ended = true;
  shared->changed.notify_all();
}

WriteQueue::Put WriteQueue::Add(const void* data, std::size_t bytes, std::string& error) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  const bool full = shared_->queuedBytes + bytes > capacity_;
  // A block larger than the whole queue goes in alone.
  if (whenFull_ == WhenFull::kWait && full) {
    shared_->changed.wait(lock, [&] {
      return shared_->failed || shared_->queuedBytes == 0 ||
             shared_->queuedBytes + bytes <= capacity_;
    });
  }
  if (shared_->failed) {
    error = shared_->error;
    return Put::kFailed;
  }
  if (whenFull_ == WhenFull::kDrop && full) {
    droppedBytes_ += bytes;
    ++droppedPackets_;
    return Put::kDropped;
  }
  const auto* first = static_cast<const std::uint8_t*>(data);
  shared_->blocks.emplace_back(first, first + bytes);
  shared_->queuedBytes += bytes;
  shared_->changed.notify_all();
  return Put::kQueued;
}

bool WriteQueue::WaitWritten(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] {
    return shared_->failed || (shared_->blocks.empty() && !shared_->writing);
  });
}

bool WriteQueue::Seek(long position, std::chrono::milliseconds limit, std::string& error) {
  if (!WaitWritten(limit)) {
    error = "cannot move in " + shared_->file.Path() + ": the disk took no data for " +
            std::to_string(limit.count() / 1000) + " s";
    return false;
  }
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->failed) {
    error = shared_->error;
    return false;
  }
  // The thread is waiting for a block, so the file is free.
  return shared_->file.Seek(position, error);
}

bool WriteQueue::Finish(std::chrono::milliseconds limit, OutputFile& file, std::string& error) {
  if (!shared_) return true;
  std::shared_ptr<Shared> shared = std::move(shared_);
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->finishing = true;
  shared->changed.notify_all();
  if (!shared->changed.wait_for(lock, limit, [&] { return shared->ended; })) {
    // The thread is stuck in a write: what it has not taken yet is lost, and the
    // file stays with it until the write returns.
    std::size_t lost = 0;
    for (const auto& block : shared->blocks) lost += block.size();
    shared->queuedBytes -= lost;
    shared->blocks.clear();
    droppedBytes_ += lost;
    error = "cannot finish " + shared->file.Path() + ": the disk took no data for " +
            std::to_string(limit.count() / 1000) + " s at the stop; " + std::to_string(lost) +
            " bytes were not written";
    return false;
  }
  file = std::move(shared->file);
  error = shared->error;
  return !shared->failed;
}

}  // namespace media
