// A file written on a thread of its own, so that whoever produces the bytes goes on while the
// disk stalls: each block is copied into a queue of bounded size and written from there. What
// does not fit is dropped and counted (a live chain, which must never wait on its disk), or waits
// for room (a file whose later bytes count the ones before, which nothing may drop). The thread
// owns the file and the queue together: moves in the file (a header patched at the end) are
// queued and made by it in order, and a stop that cannot wait for a stalled disk any longer
// leaves them behind to the thread and returns. A file it made whose every write failed (a full
// disk) is removed as it is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media_files/output_file.h"
#include "media_files/stop_deadline.h"

namespace media {

// Every wait of a stop (for room, for the last bytes) ends by the stop's deadline. Before a stop
// is decided, a finish waits kStopWait from its own call and a wait for room waits for ever.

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
  // room instead, until the stop's deadline once one is set; a block larger than the whole queue
  // goes in alone); kFailed, with the write's error, once a write has failed (nothing more is
  // written). Bytes that land on what was queued before (after a move back) patch it: they are
  // never dropped but wait for room; those past it keep to the queue's kind.
  Put Add(const void* data, std::size_t bytes, std::string& error);
  // Queues a move to an absolute position (-1: to the end of what was queued), made once every
  // byte queued before is written. False at once when the file cannot be moved in (a pipe) or a
  // write has failed.
  bool MoveTo(long position, std::string& error);
  // Writes what is queued by the stop's deadline, closes the file and hands it back; false with
  // the reason, naming the file, when a write or a move failed or the deadline passed with bytes
  // still to write (they are then lost). A thread that has nothing left but its close is waited
  // for however late the finish comes.
  bool Finish(OutputFile& file, std::string& error);
  // The same by a deadline of the caller's (now: at once).
  bool Finish(Deadline deadline, OutputFile& file, std::string& error);

  std::uint64_t DroppedBytes() const { return droppedBytes_; }
  std::uint64_t DroppedPackets() const { return droppedPackets_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Block;
  struct Shared;
  static void Thread(std::shared_ptr<Shared> shared);
  static void Write(Shared& shared, std::unique_lock<std::mutex>& lock, Block block);
  bool GiveUp(Shared& shared, Clock::duration waited, std::string& error);

  const std::size_t capacity_;
  const WhenFull whenFull_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t droppedBytes_ = 0, droppedPackets_ = 0;
  long position_ = 0, extent_ = 0;  // where the next bytes land, and the file's end, as queued
};

}  // namespace media
