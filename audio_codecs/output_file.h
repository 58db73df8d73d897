// The file a command-line encoder writes: every write, the flush and the close
// are checked, and the first failure is kept as one line naming the path.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace audio {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& path);
  bool Write(const void* data, size_t size);
  bool Rewind();
  // Flushes and closes; false when anything written so far did not reach the file.
  bool Close();

  // "cannot write PATH: reason" for the first failure.
  const std::string& Failure() const { return failure_; }

 private:
  bool Check(bool ok);

  std::FILE* file_ = nullptr;
  std::string path_;
  std::string failure_;
};

}  // namespace audio
