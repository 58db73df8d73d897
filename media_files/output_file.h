// A file being written: every write, the flush and the close are checked, and a
// failure is told as one line naming the path and the reason. A file it created that holds
// nothing (nothing written, or every write lost) is removed when it is destroyed unclosed (the
// run failed) or on request.
// From the open to the close it holds an advisory lock on the file: a file another writer
// holds is refused untouched ("another program is writing it").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace media {

// Removes the regular file at path unless a writer holds it (another run recording into it):
// false when it is held and left as it is.
bool RemoveUnlessHeld(const std::string& path);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Hands an open file to another owner (a writing thread, say); the source is left closed.
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;

  bool Open(const std::string& path, std::string& error);
  bool Write(const void* data, std::size_t bytes, std::string& error);
  // Moves to an absolute position (to patch a header), or to the end with -1.
  bool Seek(long position, std::string& error);
  // Flushes and closes; true when every byte reached the file.
  bool Close(std::string& error);
  // After Close: removes the file if this object created it and it holds no byte.
  void RemoveIfLeftEmpty();
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }

 private:
  bool Fail(std::string& error);

  std::FILE* file_ = nullptr;
  std::string path_;
  bool created_ = false;  // no file stood at the path before Open
};

}  // namespace media
