// A file being written: every write, the flush and the close are checked, and a
// failure is told as one line naming the path and the reason. A file it created that holds
// nothing (nothing written, or every write lost) is removed when it is destroyed unclosed (the
// run failed) or on request.
// From the open to the close it holds an advisory lock on the file: a file another writer
// holds is refused untouched ("another program is writing it").
// It writes its descriptor itself, never through stdio, so that nothing it left unwritten is
// flushed by the program's exit into an output that may never take it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Opens path with open's flags (close-on-exec, mode 0666) and takes the writers' advisory lock
// (flock) on a regular file: -1 with errno EWOULDBLOCK when another writer holds it. The lock
// is on the file the path names once it is held, and goes with the close; a file system without
// locks opens it unlocked. Whoever removes such a file holds its lock while removing it.
int OpenHeld(const std::string& path, int flags);

// Removes the regular file at path unless a writer holds it (another run recording into it):
// false when it is held and left as it is.
bool RemoveUnlessHeld(const std::string& path);

class OutputFile {
 public:
  // How long an open waits for a reader of a FIFO.
  static constexpr std::chrono::milliseconds kReaderWait{5000};

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Hands an open file to another owner (a writing thread, say); the source is left closed.
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;

  // A FIFO that nobody opens for reading within kReaderWait is refused ("nothing reads it").
  bool Open(const std::string& path, std::string& error);
  bool Write(const void* data, std::size_t bytes, std::string& error);
  // Writes out what small writes gathered; GatheredBytes() is what is still held back.
  bool Flush(std::string& error);
  std::size_t GatheredBytes() const { return buffer_.size(); }
  // A pipe, FIFO or socket that takes no data is waited for until the flag is set; the write,
  // the move or the close waiting then fails.
  void GiveUpWhen(const std::atomic<bool>* flag) { giveUp_ = flag; }
  // Moves to an absolute position (to patch a header), or to the end with -1.
  bool Seek(long position, std::string& error);
  // Flushes; then, for a pipe or a FIFO, waits until its reader has taken every byte written
  // (up to kReaderWait): false when the reader goes first or takes none of them meanwhile.
  bool WaitUntilRead(std::string& error);
  // Flushes and closes; true when every byte reached the file.
  bool Close(std::string& error);
  // After Close: removes the file if this object created it and it holds no byte.
  void RemoveIfLeftEmpty();
  // For a writer that a stop leaves behind in a write (a frozen disk): its lock no longer refuses
  // the next recording of the path in this process, which takes a new file in its place, so that
  // the write, when it returns, lands in the old one. Until the close.
  void Abandon();
  bool IsOpen() const { return fd_ >= 0; }
  // A pipe, a FIFO or a socket cannot be moved in.
  bool CanSeek() const { return seekable_; }
  const std::string& Path() const { return path_; }

 private:
  bool Fail(std::string& error);
  bool WriteOut(const std::uint8_t* data, std::size_t bytes, std::string& error);
  void Discard();

  int fd_ = -1;
  std::string path_;
  std::vector<std::uint8_t> buffer_;  // small writes gathered before they reach the file
  bool created_ = false;              // no file stood at the path before Open
  bool seekable_ = false;
  const std::atomic<bool>* giveUp_ = nullptr;
};

}  // namespace media
