#include "media_files/write_queue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace media {

namespace {

// How often a wait for room looks again at the stop's deadline, which may be set meanwhile.
constexpr std::chrono::milliseconds kWaitStep{50};
constexpr long kNoMove = -2;  // -1 is a move to the end

// A reader that closes its end fails the write (EPIPE) instead of ending the program: the signal
// is held on this thread, and goes with it.
void HoldBrokenPipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

struct WriteQueue::Block {
  std::vector<std::uint8_t> bytes;
  long moveTo = kNoMove;
};

struct WriteQueue::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block> blocks;
  std::size_t queuedBytes = 0;
  bool writing = false;      // a block is out of the queue, being written
  std::size_t gathered = 0;  // bytes the file held back after the thread's last write
  bool finishing = false;    // write what is queued, close and end
  bool ended = false;        // the thread closed the file
  bool failed = false;
  std::string error;
  std::atomic<bool> giveUp{false};  // the stop left the thread: a write waiting on a pipe ends
  OutputFile file;
};

WriteQueue::WriteQueue(std::size_t capacityBytes, WhenFull whenFull)
    : capacity_(capacityBytes), whenFull_(whenFull) {}

WriteQueue::~WriteQueue() {
  OutputFile closed;
  std::string ignored;
  Finish(Clock::now(), closed, ignored);
}

void WriteQueue::Start(OutputFile file) {
  shared_ = std::make_shared<Shared>();
  shared_->file = std::move(file);
  position_ = extent_ = 0;
  shared_->file.GiveUpWhen(&shared_->giveUp);
  droppedBytes_ = droppedPackets_ = 0;
  std::thread(Thread, shared_).detach();
}

// Writes and moves outside the lock, so that packets go on being queued while the disk stalls.
// A thread that catches up writes out what the file gathered: one waiting for blocks holds no
// byte back, so a stop that comes late finds nothing left to lose.
void WriteQueue::Thread(std::shared_ptr<Shared> shared) {
  HoldBrokenPipe();
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    if (shared->blocks.empty() && shared->gathered > 0 && !shared->failed) {
      Write(*shared, lock, Block{});
      continue;
    }
    shared->changed.wait(lock, [&] { return !shared->blocks.empty() || shared->finishing; });
    if (shared->blocks.empty()) break;
    Block block = std::move(shared->blocks.front());
    shared->blocks.pop_front();
    Write(*shared, lock, std::move(block));
  }
  lock.unlock();
  std::string error;
  const bool closed = shared->file.Close(error);
  lock.lock();
  if (!closed && !shared->failed) {
    shared->failed = true;
    shared->error = error;
  }
  // A file whose every write was lost (a full disk) is not left behind empty.
  if (shared->failed) shared->file.RemoveIfLeftEmpty();
  shared->ended = true;
  shared->changed.notify_all();
}

// One block out of the queue (an empty one flushes the file), written with the lock let go.
void WriteQueue::Write(Shared& shared, std::unique_lock<std::mutex>& lock, Block block) {
  shared.writing = true;
  const bool skip = shared.failed;
  lock.unlock();
  std::string error;
  bool done = skip;
  if (!skip && block.moveTo != kNoMove) done = shared.file.Seek(block.moveTo, error);
  else if (!skip && block.bytes.empty()) done = shared.file.Flush(error);
  else if (!skip) done = shared.file.Write(block.bytes.data(), block.bytes.size(), error);
  const std::size_t gathered = shared.file.GatheredBytes();
  lock.lock();
  shared.writing = false;
  shared.gathered = gathered;
  shared.queuedBytes -= block.bytes.size();
  if (!done && !shared.failed) {
    shared.failed = true;
    shared.error = error;
  }
  shared.changed.notify_all();
}

// Bytes that land on what the file already holds patch it: they are never dropped, and wait for
// room as a queue that waits does. Bytes that extend the file keep to the queue's kind.
WriteQueue::Put WriteQueue::Add(const void* data, std::size_t bytes, std::string& error) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  const bool patch = position_ < extent_;
  const bool full = shared_->queuedBytes + bytes > capacity_;
  // A block larger than the whole queue goes in alone.
  const auto room = [&] {
    return shared_->failed || shared_->queuedBytes == 0 ||
           shared_->queuedBytes + bytes <= capacity_;
  };
  while ((whenFull_ == WhenFull::kWait || patch) && !room()) {
    const Deadline deadline = StopDeadline();
    if (deadline != Deadline() && Clock::now() >= deadline) {
      shared_->failed = true;
      shared_->error = "cannot write " + shared_->file.Path() +
                       ": the disk took no data until the stop's deadline";
      break;
    }
    shared_->changed.wait_for(lock, kWaitStep, room);
  }
  if (shared_->failed) {
    error = shared_->error;
    return Put::kFailed;
  }
  if (whenFull_ == WhenFull::kDrop && full && !patch) {
    droppedBytes_ += bytes;
    ++droppedPackets_;
    return Put::kDropped;
  }
  const auto* first = static_cast<const std::uint8_t*>(data);
  shared_->blocks.push_back({{first, first + bytes}});
  shared_->queuedBytes += bytes;
  position_ += static_cast<long>(bytes);
  extent_ = std::max(extent_, position_);
  shared_->changed.notify_all();
  return Put::kQueued;
}

// The path and whether it can be moved in stay as the open made them, so they are read here
// while the thread writes.
bool WriteQueue::MoveTo(long position, std::string& error) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->failed) {
    error = shared_->error;
    return false;
  }
  if (!shared_->file.CanSeek()) {
    error = "cannot move in " + shared_->file.Path() + ": it is not a file one can seek in";
    return false;
  }
  shared_->blocks.push_back({{}, position});
  position_ = position < 0 ? extent_ : position;
  shared_->changed.notify_all();
  return true;
}

bool WriteQueue::Finish(OutputFile& file, std::string& error) {
  return Finish(StopDeadlineFrom(Clock::now()), file, error);
}

bool WriteQueue::Finish(Deadline deadline, OutputFile& file, std::string& error) {
  if (!shared_) return true;
  std::shared_ptr<Shared> shared = std::move(shared_);
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->finishing = true;
  shared->changed.notify_all();
  const Clock::time_point begun = Clock::now();
  const auto ended = [&] { return shared->ended; };
  if (!shared->changed.wait_until(lock, deadline, ended)) {
    // A thread in no write with nothing queued or gathered has only to close: however late it
    // gets to it (a starved process), waiting loses nothing.
    const bool left = shared->writing || !shared->blocks.empty() || shared->gathered > 0;
    if (left) return GiveUp(*shared, Clock::now() - begun, error);
    shared->changed.wait(lock, ended);
  }
  file = std::move(shared->file);
  file.GiveUpWhen(nullptr);
  error = shared->error;
  return !shared->failed;
}

// The thread is stuck in a write: what it has not taken yet is lost, a pipe's write gives up, and
// a disk's stays with the thread until it returns.
bool WriteQueue::GiveUp(Shared& shared, Clock::duration waited, std::string& error) {
  std::size_t lost = 0;
  for (const auto& block : shared.blocks) lost += block.bytes.size();
  shared.queuedBytes -= lost;
  shared.blocks.clear();
  shared.giveUp = true;
  shared.file.Abandon();
  droppedBytes_ += lost;
  error = "cannot finish " + shared.file.Path() + ": it took no data for " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
          " s at the stop; " + std::to_string(lost + shared.gathered) + " bytes were not written";
  return false;
}

}  // namespace media
