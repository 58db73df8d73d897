// Input read on a thread of its own, a few items ahead of the thread that takes them: a slow
// read (a disk busy with another file, a pipe whose writer pauses) holds up the taker only once
// the items read ahead are used up, so a real-time feeding keeps its pace through it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kr4mab {

template <typename Item>
class ReadAhead {
 public:
  // `read` fills the next item and answers whether another follows it; every item it filled is
  // taken, the last one too. The items are reused: `read` overwrites what an item held.
  ReadAhead(size_t depth, std::function<bool(Item&)> read)
      : slots_(depth < 2 ? 2 : depth), read_(std::move(read)), thread_([this] { Run(); }) {}
  // Waits for the read in progress, if any.
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next item, waiting for it; null after the last. It stays the caller's until the next
  // call.
  Item* next() {
    std::unique_lock<std::mutex> hold(mutex_);
    GiveBack();
    changed_.wait(hold, [this] { return count_ > 0 || ended_; });
    return Take();
  }
  // The next of the items read so far, without waiting; null once they are taken. Nothing is
  // read after the first call (but for a read in progress, whose item follows).
  Item* nextRead() {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
    GiveBack();
    return Take();
  }

 private:
  // Under the lock: the item taken last is done with.
  void GiveBack() {
    if (!taken_) return;
    head_ = (head_ + 1) % slots_.size();
    --count_;
    taken_ = false;
    changed_.notify_all();
  }
  Item* Take() {
    if (count_ == 0) return nullptr;
    taken_ = true;
    return &slots_[head_];
  }
  void Run() {
    for (bool more = true; more;) {
      Item* slot = nullptr;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return stop_ || count_ < slots_.size(); });
        if (stop_) return;
        slot = &slots_[(head_ + count_) % slots_.size()];
      }
      more = read_(*slot);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        ++count_;
        ended_ = !more;
      }
      changed_.notify_all();
    }
  }

  std::vector<Item> slots_;
  std::function<bool(Item&)> read_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t head_ = 0;   // the oldest item read
  size_t count_ = 0;  // items read and not given back, the one taken included
  bool taken_ = false;
  bool ended_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is set
};

}  // namespace kr4mab
