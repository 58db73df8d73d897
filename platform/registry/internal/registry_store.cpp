#include "registry/internal/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "registry/internal/registry_file.h"
#include "registry/registry.h"
#include "win32/debug.h"

namespace kr4::registry {
namespace {

// What tells one version of the file from another: rename gives each a new inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  bool operator==(const FileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileId IdOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

struct Cache {
  Cache() = default;
  Cache(std::string p, bool l) : path(std::move(p)), loaded(l) {}
  std::string path;
  bool loaded = false;
  FileId id;  // size -1: no file
  Hive hive;
  std::string fault;       // why the file could not be used at the last reading, or ""
  std::string writeFault;  // why the last change could not be written, or ""
};

std::mutex gMutex;
// Never destroyed: other libraries may still use the registry while the process exits.
Cache& gCache = *new Cache;

// The transaction this thread runs: it holds gMutex and the file lock, and its
// calls work on gCache directly. Changes it does not save are dropped from the
// cache, which the next call then rereads from the unchanged file.
struct Transaction;
thread_local Transaction* tTransaction = nullptr;

struct Transaction {
  Transaction() { tTransaction = this; }
  ~Transaction() {
    tTransaction = nullptr;
    if (unsaved) gCache.loaded = false;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool unsaved = false;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; false when the close reports an error (a write that did not land).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

bool ReadAll(int fd, std::string& text) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.append(buf, size_t(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Brings the cache up to the file's present version.
LONG Refresh(Cache& cache) {
  std::string path = RegistryFilePath();
  if (path != cache.path) cache = Cache(path, false);
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0) {
    const int why = errno;
    if (why != ENOENT) {
      cache.fault = "registry " + path + ": " + std::strerror(why);
      return why == EACCES ? LONG(ERROR_ACCESS_DENIED) : LONG(ERROR_BADDB);
    }
    if (!cache.loaded || cache.id.size != -1) {
      std::string writeFault = std::move(cache.writeFault);  // a change that never made the file
      cache = Cache(path, true);
      cache.writeFault = std::move(writeFault);
    }
    return ERROR_SUCCESS;
  }
  if (fstat(fd.get(), &st) != 0) {
    cache.fault = "registry " + path + ": " + std::strerror(errno);
    return ERROR_BADDB;
  }
  if (cache.loaded && cache.id == IdOf(st)) return ERROR_SUCCESS;
  std::string text, error;
  Hive hive;
  cache.loaded = false;
  if (!ReadAll(fd.get(), text))
    error = std::string("cannot read the file: ") + std::strerror(errno);
  if (!error.empty() || !ParseHive(text, hive, error)) {
    cache.fault = "registry " + path + ": " + error;
    OutputDebugStringA((cache.fault + "\n").c_str());
    return ERROR_BADDB;
  }
  cache.hive = std::move(hive);
  cache.id = IdOf(st);
  cache.loaded = true;
  cache.fault.clear();
  return ERROR_SUCCESS;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A writer's new file, "<file>.tmp<pid>" beside the registry until its rename.
constexpr std::string_view kTemporaryMark = ".tmp";

std::string TemporaryPath(const std::string& path, pid_t pid) {
  return path + std::string(kTemporaryMark) + std::to_string(pid);
}

// The process whose pid names a temporary file is gone (or is this one, which
// writes its own afresh): the file was left by a writer killed before its rename.
bool Stale(std::string_view pidText) {
  int pid = 0;
  auto [end, error] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (error != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) return false;
  return pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
}

// Called under the file lock, so no live writer of this registry is between
// its write and its rename.
void RemoveStaleTemporaries(const std::string& directory, const std::string& path) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;
  const std::string stem = path.substr(path.rfind('/') + 1) + std::string(kTemporaryMark);
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.substr(0, stem.size()) == stem && Stale(name.substr(stem.size())))
      unlink((directory + '/' + std::string(name)).c_str());
  }
  closedir(dir);
}

bool WriteDurably(const std::string& path, const std::string& text) {
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  return fd.get() >= 0 && WriteAll(fd.get(), text) && fsync(fd.get()) == 0 && fd.Close();
}

// The rename is on disk once its directory is; a failure here leaves the new
// file in place for every process, so it does not fail the change.
void SyncDirectory(const std::string& directory) {
  Fd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

std::string CannotWrite(const std::string& path, int why) {
  return "registry " + path + ": cannot write it: " + std::strerror(why != 0 ? why : EIO);
}

bool Save(Cache& cache) {
  const std::string directory = DirectoryOf(cache.path);
  RemoveStaleTemporaries(directory, cache.path);
  const std::string tmp = TemporaryPath(cache.path, getpid());
  struct stat st;
  if (!WriteDurably(tmp, FormatHive(cache.hive)) || rename(tmp.c_str(), cache.path.c_str()) != 0 ||
      stat(cache.path.c_str(), &st) != 0) {
    cache.writeFault = CannotWrite(cache.path, errno);
    unlink(tmp.c_str());
    return false;
  }
  cache.writeFault.clear();
  SyncDirectory(directory);
  cache.id = IdOf(st);
  return true;
}

// Holds the lock that orders writers of one registry file across processes.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(-1) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) why_ = errno;
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        why_ = errno;
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }
  int why() const { return why_; }

 private:
  int fd_;
  int why_ = 0;
};

}  // namespace

std::string RegistryFilePath() {
  const char* env = std::getenv("KR4_REGISTRY");
  if (env && *env) return env;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::string(config) + "/kr4/registry";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + "/.config/kr4/registry";
}

std::string Fault() {
  if (tTransaction) return "";
  std::lock_guard<std::mutex> guard(gMutex);
  return Refresh(gCache) == ERROR_SUCCESS ? gCache.writeFault : gCache.fault;
}

LONG ReadHive(const std::function<LONG(Hive&)>& read) {
  if (tTransaction) return read(gCache.hive);
  std::lock_guard<std::mutex> guard(gMutex);
  LONG rc = Refresh(gCache);
  return rc != ERROR_SUCCESS ? rc : read(gCache.hive);
}

LONG ChangeHive(const std::function<LONG(Hive&, bool&)>& change) {
  return Transact([&]() -> LONG {
    bool changed = false;
    LONG rc = change(gCache.hive, changed);
    tTransaction->unsaved = tTransaction->unsaved || changed;
    return rc;
  });
}

LONG Transact(const std::function<LONG()>& body) {
  if (tTransaction) return body();
  std::lock_guard<std::mutex> guard(gMutex);
  const std::string path = RegistryFilePath();
  FileLock lock(path);
  if (!lock.held()) {
    if (gCache.path != path) gCache = Cache(path, false);
    gCache.writeFault = CannotWrite(path, lock.why());
    return ERROR_CANTWRITE;
  }
  LONG rc = Refresh(gCache);
  if (rc != ERROR_SUCCESS) return rc;
  Transaction transaction;
  rc = body();
  if (rc != ERROR_SUCCESS || !transaction.unsaved) return rc;
  if (!Save(gCache)) return ERROR_CANTWRITE;
  transaction.unsaved = false;
  return ERROR_SUCCESS;
}

}  // namespace kr4::registry
