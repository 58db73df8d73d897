// A file written on a thread of its own, so that whoever produces the bytes goes on while the
// disk stalls: each block is copied into a queue of bounded size and written from there. What
// does not fit is dropped and counted (a live chain, which must never wait on its disk), or waits
// for room (a file whose later bytes count the ones before, which nothing may drop). The thread
// owns the file and the queue together, so a stop that cannot wait for a stalled disk any longer
// leaves them behind to the thread and returns. A file it made whose every write failed (a full
// disk) is removed as it is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media_files/output_file.h"

namespace media {

class WriteQueue {
 public:
  enum class WhenFull { kDrop, kWait };
  WriteQueue(std::size_t capacityBytes, WhenFull whenFull);
  ~WriteQueue();  // finishes at once: a thread still in a write is left to it
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Takes the open file and starts its thread.
  void Start(OutputFile file);
  bool Running() const { return shared_ != nullptr; }

  enum class Put { kQueued, kDropped, kFailed };
  // Queues a copy of the bytes. kDropped when the queue has no room for them (kWait: waits for
  // room instead; a block larger than the whole queue goes in alone); kFailed, with the write's
  // error, once a write has failed (nothing more is written).
  Put Add(const void* data, std::size_t bytes, std::string& error);
  // Moves the file's position once every byte queued before is written, waiting at most `limit`.
  bool Seek(long position, std::chrono::milliseconds limit, std::string& error);
  // Writes what is queued within `limit`, closes the file and hands it back; false with the
  // reason when a write failed or the limit passed first (the rest is then lost).
  bool Finish(std::chrono::milliseconds limit, OutputFile& file, std::string& error);

  std::uint64_t DroppedBytes() const { return droppedBytes_; }
  std::uint64_t DroppedPackets() const { return droppedPackets_; }

 private:
  struct Shared;
  static void Thread(std::shared_ptr<Shared> shared);
  // Waits until the queue is written or a write failed; false when `limit` passed first.
  bool WaitWritten(std::chrono::milliseconds limit);

  const std::size_t capacity_;
  const WhenFull whenFull_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t droppedBytes_ = 0, droppedPackets_ = 0;
};

}  // namespace media
