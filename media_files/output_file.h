// A file being written: every write, the flush and the close are checked, and a
// failure is told as one line naming the path and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace media {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& path, std::string& error);
  bool Write(const void* data, std::size_t bytes, std::string& error);
  // Moves to an absolute position (to patch a header), or to the end with -1.
  bool Seek(long position, std::string& error);
  // Flushes and closes; true when every byte reached the file.
  bool Close(std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }

 private:
  bool Fail(std::string& error);

  std::FILE* file_ = nullptr;
  std::string path_;
};

}  // namespace media
