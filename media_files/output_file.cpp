#include "media_files/output_file.h"

#include <cerrno>
#include <cstring>

namespace media {

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool OutputFile::Fail(std::string& error) {
  error = "cannot write " + path_ + ": " + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  errno = 0;
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr || Fail(error);
}

bool OutputFile::Write(const void* data, std::size_t bytes, std::string& error) {
  errno = 0;
  return bytes == 0 || std::fwrite(data, 1, bytes, file_) == bytes || Fail(error);
}

bool OutputFile::Seek(long position, std::string& error) {
  errno = 0;
  const int done =
      position < 0 ? std::fseek(file_, 0, SEEK_END) : std::fseek(file_, position, SEEK_SET);
  return done == 0 || Fail(error);
}

bool OutputFile::Close(std::string& error) {
  if (file_ == nullptr) return true;
  errno = 0;
  bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const int flushErrno = errno;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok && flushErrno != 0) errno = flushErrno;
  return ok || Fail(error);
}

}  // namespace media
