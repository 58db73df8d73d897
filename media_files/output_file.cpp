#include "media_files/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace media {

OutputFile::~OutputFile() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  RemoveIfLeftEmpty();
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this == &other) return *this;
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::exchange(other.file_, nullptr);
  path_ = std::move(other.path_);
  created_ = std::exchange(other.created_, false);
  return *this;
}

void OutputFile::RemoveIfLeftEmpty() {
  if (file_ != nullptr || !created_) return;
  // Only what Open made and holds nothing (its writes all failed, say): never a device or a file
  // that was there before.
  struct stat status {};
  if (stat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0)
    std::remove(path_.c_str());
  created_ = false;
}

bool OutputFile::Fail(std::string& error) {
  error = "cannot write " + path_ + ": " + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

// A regular file is opened without truncating it and locked first: one that another writer
// holds (another run recording into it) is refused whole, so that its recording goes on. The
// lock is advisory (flock) and goes with the close; a file system without locks writes unlocked.
// Devices (/dev/null, /dev/full) are shared by every program and never locked.
bool OutputFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  struct stat status {};
  created_ = stat(path.c_str(), &status) != 0;
  errno = 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(error);
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (regular && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    created_ = false;
    error = "cannot write " + path_ + ": another program is writing it";
    return false;
  }
  if (regular && ftruncate(fd, 0) != 0) {
    const int why = errno;
    close(fd);
    errno = why;
    return Fail(error);
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) close(fd);
  return file_ != nullptr || Fail(error);
}

bool RemoveUnlessHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat status {};
  const bool held = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held && S_ISREG(status.st_mode)) std::remove(path.c_str());
  close(fd);
  return !held;
}

bool OutputFile::Write(const void* data, std::size_t bytes, std::string& error) {
  errno = 0;
  if (bytes == 0) return true;
  return std::fwrite(data, 1, bytes, file_) == bytes || Fail(error);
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
