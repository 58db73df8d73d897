/*
 * Keeps one folder object for the whole run, made by the first call, and returns the path of a
 * file in it that each call overwrites.
 */
#include "tests/fuzz/fuzz_input_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/fuzz/fuzz_target.h"

namespace {

class InputFolder {
 public:
  InputFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kr4fuzz.XXXXXX";
    FuzzCheck(mkdtemp(pattern.data()) != nullptr, "a private temporary folder");
    folder_ = pattern;
    file_ = folder_ + "/input";
  }
  ~InputFolder() {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }
  const std::string& File() const { return file_; }

 private:
  std::string folder_, file_;
};

}  // namespace

const std::string& FuzzInputFile(const uint8_t* data, size_t size) {
  static const InputFolder folder;
  std::FILE* file = std::fopen(folder.File().c_str(), "wb");
  FuzzCheck(file != nullptr, "the input file opens");
  const bool written = std::fwrite(data, 1, size, file) == size;
  // The close stands first in the condition so it also runs after a short write, and it catches
  // bytes that fail only when flushed.
  FuzzCheck(std::fclose(file) == 0 && written, "the input file is written");
  return folder.File();
}
