/*
 * Keeps two process-wide lists under one mutex: the run's inputs and the outputs it holds locked.
 * Files are matched by device and inode, so another path to the same file is still recognized.
 * OpenHeld asks HeldForRun when a lock is refused, to let through a file this run already holds,
 * and InputRefusal asks InputNamed before an output is truncated.
 */
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "media_files/run/run_record.h"

namespace media {

namespace {

struct File {
  dev_t device;
  ino_t inode;
  std::string name;
};

struct Record {
  std::mutex lock;
  std::vector<File> inputs;
  std::vector<File> held;
};

Record& TheRecord() {
  static Record record;
  return record;
}

bool Same(const File& file, const struct stat& status) {
  return file.device == status.st_dev && file.inode == status.st_ino;
}

// Only regular files: a terminal or a pipe read and written by one run is no damage to it.
bool RegularFile(int fd, struct stat& status) {
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool Holds(const std::vector<File>& files, const struct stat& status) {
  return std::any_of(files.begin(), files.end(), [&](const File& f) { return Same(f, status); });
}

}  // namespace

void AddInput(std::uint64_t device, std::uint64_t inode, const std::string& name) {
  Record& record = TheRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  record.inputs.push_back({static_cast<dev_t>(device), static_cast<ino_t>(inode), name});
}

void RemoveInput(std::uint64_t device, std::uint64_t inode) {
  Record& record = TheRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  const auto input = std::find_if(record.inputs.begin(), record.inputs.end(), [&](const File& f) {
    return f.device == static_cast<dev_t>(device) && f.inode == static_cast<ino_t>(inode);
  });
  // One entry goes per call: an input added twice still counts until it is removed twice.
  if (input != record.inputs.end()) record.inputs.erase(input);
}

// A declared input removed since (a registry replaced by its writer, say) may have given its inode
// to a new file: only one still at its name counts.
std::string InputNamed(int fd) {
  struct stat status {};
  if (!RegularFile(fd, status)) return {};
  Record& record = TheRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  for (const File& input : record.inputs) {
    struct stat named {};
    // Say an input had inode 7, was removed, and a new output got 7: the numbers match, but the
    // input's name now leads nowhere or to another inode, so the output is not taken for it.
    if (Same(input, status) && stat(input.name.c_str(), &named) == 0 && Same(input, named))
      return input.name;
  }
  return {};
}

void NoteHeldForRun(int fd) {
  struct stat status {};
  if (!RegularFile(fd, status)) return;
  Record& record = TheRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  record.held.push_back({status.st_dev, status.st_ino, {}});
}

void ForgetHeldForRun(int fd) {
  struct stat status {};
  // The identity is read from the descriptor, so this must come before its close, as in RunHold's
  // destructor; on a closed one the entry would stay.
  if (!RegularFile(fd, status)) return;
  Record& record = TheRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  const auto held = std::find_if(record.held.begin(), record.held.end(),
                                 [&](const File& f) { return Same(f, status); });
  if (held != record.held.end()) record.held.erase(held);
}

bool HeldForRun(int fd) {
  struct stat status {};
  if (!RegularFile(fd, status)) return false;
  Record& record = TheRecord();
  std::lock_guard<std::mutex> guard(record.lock);
  return Holds(record.held, status);
}

}  // namespace media
