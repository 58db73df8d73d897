#include "media_files/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "media_files/run/run_record.h"
#include "media_files/run_files.h"

namespace media {

namespace {

// Small writes (a header, a frame marker) are gathered up to a page before a system call, so
// that a failing output is found as soon as stdio would find it.
constexpr std::size_t kBufferBytes = 4096;
// How often a wait for a reader or for room looks again (and at whether to give up).
constexpr int kPollMs = 50;

// Opened without blocking: with no reader the open fails (ENXIO) and is tried again until the
// wait is over, so that a FIFO nobody reads cannot hold a start for ever.
int OpenFifo(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + OutputFile::kReaderWait;
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= end) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

// Removes the regular file at path (only an empty one when told) under the writers' lock, so
// that a file another writer holds, or began since, is never taken from it: false when held.
bool RemoveFree(const std::string& path, bool onlyEmpty) {
  // Without blocking: a FIFO at the path would wait for a writer for ever.
  const int fd = OpenHeld(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return errno != EWOULDBLOCK;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (!onlyEmpty || status.st_size == 0))
    unlink(path.c_str());
  close(fd);
  return true;
}

// The regular files of this process whose writers were abandoned in a write, by device and
// inode, until they close.
struct AbandonedFiles {
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> files;
};

// Never destroyed: an abandoned writer may still close its file as the program exits.
AbandonedFiles& Abandoned() {
  static AbandonedFiles* abandoned = new AbandonedFiles;
  return *abandoned;
}

void ForgetAbandoned(int fd) {
  AbandonedFiles& abandoned = Abandoned();
  std::lock_guard<std::mutex> lock(abandoned.mutex);
  struct stat status {};
  if (!abandoned.files.empty() && fstat(fd, &status) == 0)
    abandoned.files.erase({status.st_dev, status.st_ino});
}

// Unlinks the file at path when an abandoned writer of this process holds it; outside the lock,
// as on a frozen disk the unlink waits for the thaw.
bool TakeFromAbandoned(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return false;
  {
    AbandonedFiles& abandoned = Abandoned();
    std::lock_guard<std::mutex> lock(abandoned.mutex);
    if (abandoned.files.count({status.st_dev, status.st_ino}) == 0) return false;
  }
  return unlink(path.c_str()) == 0;
}

// A reader that closes its end of a pipe, FIFO or socket fails the write (EPIPE) instead of ending
// the program: the signal is held on this thread while it writes, and one the write raised is
// taken back.
class BrokenPipeHeld {
 public:
  BrokenPipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~BrokenPipeHeld() {
    const timespec none{};
    if (!wasPending_)
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  BrokenPipeHeld(const BrokenPipeHeld&) = delete;
  BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool wasPending_ = false;
};

}  // namespace

// The lock is taken on what the open found; a file removed (or another put in its place) before
// the lock was taken is no longer the one the path names, and is opened again: a lock on it would
// hold nothing that anyone else looks at.
int OpenHeld(const std::string& path, int flags) {
  for (;;) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    struct stat locked {};
    if (fd < 0 || fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) return fd;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return fd;  // a file system without locks: written unlocked
      if (HeldForRun(fd)) return fd;        // this run holds it already
      close(fd);
      errno = EWOULDBLOCK;
      return -1;
    }
    struct stat named {};
    if (stat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
        named.st_ino == locked.st_ino)
      return fd;
    close(fd);
  }
}

// What a file written by a failed run holds is kept; a pipe's rest, which may never be taken,
// is not waited for.
OutputFile::~OutputFile() {
  if (fd_ < 0) return;
  std::string ignored;
  if (seekable_) Flush(ignored);
  Discard();
  RemoveIfLeftEmpty();
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) Discard();
  fd_ = std::exchange(other.fd_, -1);
  path_ = std::move(other.path_);
  buffer_ = std::move(other.buffer_);
  created_ = std::exchange(other.created_, false);
  seekable_ = std::exchange(other.seekable_, false);
  giveUp_ = std::exchange(other.giveUp_, nullptr);
  return *this;
}

// Closes without writing what is gathered: the run that owned it failed or gave up.
void OutputFile::Discard() {
  ForgetAbandoned(fd_);
  close(fd_);
  fd_ = -1;
  buffer_.clear();
}

void OutputFile::Abandon() {
  struct stat status {};
  if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return;
  AbandonedFiles& abandoned = Abandoned();
  std::lock_guard<std::mutex> lock(abandoned.mutex);
  abandoned.files.insert({status.st_dev, status.st_ino});
}

void OutputFile::RemoveIfLeftEmpty() {
  if (fd_ >= 0 || !created_) return;
  // Only what Open made and holds nothing (its writes all failed, say): never a device or a file
  // that was there before.
  RemoveFree(path_, true);
  created_ = false;
}

bool OutputFile::Fail(std::string& error) {
  error = "cannot write " + path_ + ": " + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

namespace {

// A regular file is opened without truncating it and locked first: one that another writer
// holds (another run recording into it) is refused whole, so that its recording goes on, and so
// is an input of this run, which it would destroy. Devices (/dev/null, /dev/full) are shared by
// every program and never locked.
int OpenOutput(const std::string& path, bool& created, std::string& error) {
  struct stat status {};
  const bool existed = stat(path.c_str(), &status) == 0;
  created = !existed;
  errno = 0;
  const bool fifo = existed && S_ISFIFO(status.st_mode);
  int fd = fifo ? OpenFifo(path) : OpenHeld(path, O_WRONLY | O_CREAT);
  // The file of a writer this process abandoned in a write is no longer its recording's; one
  // that let go of it since the lock was refused left it free, and it is opened again.
  if (fd < 0 && errno == EWOULDBLOCK) {
    if (TakeFromAbandoned(path)) created = true;
    fd = OpenHeld(path, O_WRONLY | O_CREAT);
  }
  const int why = errno;
  if (fd < 0 && fifo && why == ENXIO) {
    error = "cannot open " + path + ": nothing reads it";
  } else if (fd < 0 && why == EWOULDBLOCK) {
    created = false;
    error = "cannot write " + path + ": another program is writing it";
  } else if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(why != 0 ? why : EIO);
  }
  if (fd < 0) return fd;
  const std::string refusal = InputRefusal(fd, path);
  if (refusal.empty()) return fd;
  close(fd);
  error = "cannot write " + path + ": " + refusal;
  return -1;
}

}  // namespace

// A FIFO or a socket is written without blocking, so that a reader that stops cannot hold a write
// for ever.
bool OutputFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  buffer_.clear();
  const int fd = OpenOutput(path, created_, error);
  if (fd < 0) return false;
  struct stat status {};
  const bool known = fstat(fd, &status) == 0;
  const bool regular = known && S_ISREG(status.st_mode);
  if (regular && ftruncate(fd, 0) != 0) {
    const int why = errno;
    close(fd);
    errno = why;
    return Fail(error);
  }
  if (known && S_ISSOCK(status.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  seekable_ = lseek(fd, 0, SEEK_CUR) >= 0;
  fd_ = fd;
  return true;
}

std::string InputRefusal(int fd, const std::string& path) {
  const std::string input = InputNamed(fd);
  if (input.empty()) return input;
  return "it is an input of this run" + (input == path ? "" : " (" + input + ")");
}

// Only a regular file, or none yet, is held: a FIFO or a device is opened by each output alone.
bool RunHold::Take(const std::string& path, std::string& error) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return true;
  const int fd = OpenOutput(path, created_, error);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = path;
  NoteHeldForRun(fd_);
  return true;
}

RunHold::~RunHold() {
  if (fd_ < 0) return;
  ForgetHeldForRun(fd_);
  struct stat status {};
  if (created_ && fstat(fd_, &status) == 0 && status.st_size == 0) unlink(path_.c_str());
  close(fd_);
}

bool OutputFile::WriteOut(const std::uint8_t* data, std::size_t bytes, std::string& error) {
  std::optional<BrokenPipeHeld> held;
  if (!seekable_ && bytes > 0) held.emplace();
  while (bytes > 0) {
    if (giveUp_ != nullptr && giveUp_->load()) {
      error = "cannot write " + path_ + ": nothing took its data";
      return false;
    }
    errno = 0;
    const ssize_t done = ::write(fd_, data, bytes);
    if (done > 0) {
      data += done;
      bytes -= static_cast<std::size_t>(done);
    } else if (done < 0 && errno == EAGAIN) {
      pollfd room{fd_, POLLOUT, 0};
      poll(&room, 1, kPollMs);
    } else if (done == 0 || errno != EINTR) {
      return Fail(error);
    }
  }
  return true;
}

bool OutputFile::Flush(std::string& error) {
  const bool written = WriteOut(buffer_.data(), buffer_.size(), error);
  buffer_.clear();
  return written;
}

bool RemoveUnlessHeld(const std::string& path) { return RemoveFree(path, false); }

bool OutputFile::Write(const void* data, std::size_t bytes, std::string& error) {
  if (bytes == 0) return true;
  const auto* first = static_cast<const std::uint8_t*>(data);
  if (buffer_.size() + bytes <= kBufferBytes) {
    buffer_.insert(buffer_.end(), first, first + bytes);
    return true;
  }
  return Flush(error) && WriteOut(first, bytes, error);
}

bool OutputFile::Seek(long position, std::string& error) {
  if (!Flush(error)) return false;
  errno = 0;
  const off_t done = position < 0 ? lseek(fd_, 0, SEEK_END) : lseek(fd_, position, SEEK_SET);
  return done >= 0 || Fail(error);
}

// A pipe's write end tells how much is still unread (FIONREAD) and whether a reader is left
// (POLLERR, whatever the events asked).
bool OutputFile::WaitUntilRead(std::string& error) {
  if (!Flush(error)) return false;
  const auto end = std::chrono::steady_clock::now() + kReaderWait;
  for (int unread = 0; !seekable_ && ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0;) {
    pollfd reader{fd_, 0, 0};
    poll(&reader, 1, kPollMs);
    if ((reader.revents & POLLERR) != 0 || std::chrono::steady_clock::now() >= end) {
      error = "cannot write " + path_ + ": " +
              ((reader.revents & POLLERR) != 0 ? "its reader left" : "nothing read it");
      return false;
    }
  }
  return true;
}

bool OutputFile::Close(std::string& error) {
  if (fd_ < 0) return true;
  bool ok = Flush(error);
  ForgetAbandoned(fd_);
  errno = 0;
  if (close(fd_) != 0 && ok) ok = Fail(error);
  fd_ = -1;
  return ok;
}

}  // namespace media
