// The writing of a movie's file on a thread of its own, so that the coders adding chunks go on
// while the disk stalls. Appends are copied into a queue of bounded size; one that finds it
// full waits for room: every later chunk's offset counts the bytes before it, so nothing may
// be dropped. A failed write is kept and answered to every later append.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace mp4 {

class FileQueue {
 public:
  FileQueue(FILE* file, size_t capacityBytes);
  ~FileQueue() { Drain(); }
  FileQueue(const FileQueue&) = delete;
  FileQueue& operator=(const FileQueue&) = delete;

  // False once a write has failed.
  bool Append(const uint8_t* data, size_t size);
  // Writes what is queued and ends the thread, the file left open; false when a write failed.
  bool Drain();

 private:
  void Run();

  FILE* const file_;
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> queue_;
  size_t queued_ = 0;  // bytes queued and not yet written
  bool failed_ = false, ending_ = false;
  std::thread thread_;
};

}  // namespace mp4
