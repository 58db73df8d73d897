#include "media_files/input_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace media {

std::unique_ptr<std::istream> OpenInput(const std::string& path, std::string& error) {
  errno = 0;
  auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
  // A directory opens as a file and fails on the first read, so try one byte now.
  if (!*file || file->peek() == EOF) {
    error = "cannot read " + path + ": " + (errno != 0 ? std::strerror(errno) : "empty file");
    return nullptr;
  }
  return file;
}

}  // namespace media
