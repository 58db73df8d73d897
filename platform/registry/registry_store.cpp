/*
 * Keeps the parsed tree of one registry file in memory and lends it to callbacks under a
 * process-wide mutex. Both ReadHive and ChangeHive first call Refresh, which parses the file again
 * when its path or identity differs from the cached one. ChangeHive takes the file lock before
 * that, so no other process holding to the lock can write between its reading and its saving. Save
 * writes the whole tree to a temporary file and renames it over the registry.
 */
#include "registry/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "registry/registry.h"
#include "registry/registry_file.h"
#include "win32/debug.h"

namespace kr4::registry {
namespace {

// What tells one version of the file from another: rename gives each a new inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  bool operator==(const FileId &o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileId IdOf(const struct stat &st) { return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

// The tree together with the path and file version it was parsed from; loaded false forces the
// next Refresh to parse again.
struct Cache {
  Cache() = default;
  Cache(std::string p, bool l) : path(std::move(p)), loaded(l) {}
  std::string path;
  bool loaded = false;
  FileId id;  // size -1: no file
  Hive hive;
};

std::mutex gMutex;
// Never destroyed: other libraries may still use the registry while the process exits.
Cache &gCache = *new Cache;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadAll(int fd, std::string &text) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.append(buf, size_t(n));
  }
}

bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from the bytes already done.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Brings the cache up to the file's present version.
LONG Refresh(Cache &cache) {
  std::string path = RegistryFilePath();
  if (path != cache.path) cache = Cache(path, false);
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0) {
    if (errno != ENOENT) return errno == EACCES ? LONG(ERROR_ACCESS_DENIED) : LONG(ERROR_BADDB);
    // A missing file counts as an empty registry. The cache is reset only if it still holds the
    // tree of a file that has since gone.
    if (!cache.loaded || cache.id.size != -1) cache = Cache(path, true);
    return ERROR_SUCCESS;
  }
  // Asks the open descriptor, not the path, so the identity belongs to the bytes read below even
  // if a rename replaces the file meanwhile.
  if (fstat(fd.get(), &st) != 0) return ERROR_BADDB;
  if (cache.loaded && cache.id == IdOf(st)) return ERROR_SUCCESS;
  std::string text, error;
  Hive hive;
  // Cleared before parsing, so that after a failure the old tree cannot pass for the present one.
  // Parsing goes into a local Hive, which keeps a half-read tree out of the cache.
  cache.loaded = false;
  if (!ReadAll(fd.get(), text)) error = "cannot read the file";
  if (!error.empty() || !ParseHive(text, hive, error)) {
    OutputDebugStringA(("registry " + path + ": " + error + "\n").c_str());
    return ERROR_BADDB;
  }
  cache.hive = std::move(hive);
  cache.id = IdOf(st);
  cache.loaded = true;
  return ERROR_SUCCESS;
}

bool Save(Cache &cache) {
  // Lies beside the registry so that rename stays within one file system; the process id keeps the
  // files of two processes apart.
  std::string tmp = cache.path + ".tmp" + std::to_string(getpid());
  std::string text = FormatHive(cache.hive);
  {
    Fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0 || !WriteAll(fd.get(), text)) {
      unlink(tmp.c_str());
      return false;
    }
  }
  struct stat st;
  if (rename(tmp.c_str(), cache.path.c_str()) != 0 || stat(cache.path.c_str(), &st) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // Remembers the new file's identity, so the next Refresh does not parse what this process has
  // just written.
  cache.id = IdOf(st);
  return true;
}

// Holds the lock that orders writers of one registry file across processes.
class FileLock {
 public:
  explicit FileLock(const std::string &path) : fd_(-1) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // The lock needs a file of its own: rename gives the registry a new inode, and a lock on the
    // old one would not hold back a writer that opens the new one.
    fd_ = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

std::string RegistryFilePath() {
  const char *env = std::getenv("KR4_REGISTRY");
  if (env && *env) return env;
  const char *config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over and HOME is used instead.
  if (config && *config == '/') return std::string(config) + "/kr4/registry";
  const char *home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd *pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return std::string(home) + "/.config/kr4/registry";
}

LONG ReadHive(const std::function<LONG(Hive &)> &read) {
  // The mutex is not recursive, so read must not call ReadHive or ChangeHive itself.
  std::lock_guard<std::mutex> guard(gMutex);
  LONG rc = Refresh(gCache);
  return rc != ERROR_SUCCESS ? rc : read(gCache.hive);
}

LONG ChangeHive(const std::function<LONG(Hive &, bool &)> &change) {
  std::lock_guard<std::mutex> guard(gMutex);
  FileLock lock(RegistryFilePath());
  if (!lock.held()) return ERROR_CANTWRITE;
  LONG rc = Refresh(gCache);
  if (rc != ERROR_SUCCESS) return rc;
  bool changed = false;
  rc = change(gCache.hive, changed);
  if (rc == ERROR_SUCCESS && changed && !Save(gCache)) {
    gCache.loaded = false;  // the tree no longer matches the file
    return ERROR_CANTWRITE;
  }
  return rc;
}

}  // namespace kr4::registry
