/*
 * Sets up what the tests need from the machine: scratch folders, text files, a restarted
 * configuration, shell commands and mounted disks. Both disk classes work through RunCommand and
 * take exit status 0 as proof of the mount, so a test asks Ready() before relying on one. A disk
 * declared after its TempFolder is unmounted before that folder is removed.
 */
#include "general/os/tests/os_test_helpers.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "general/os/os_reset.h"

namespace ostest {

TempFolder::TempFolder() {
  // mkdtemp overwrites the X's in place, so the pattern must be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "kr4osXXXXXX").string();
  path_ = mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void UseConfig(const TempFolder& folder, const std::string& text) {
  std::string path = folder.File("mpeg4.cfg");
  if (!text.empty()) WriteText(path, text);
  setenv("MPEG4_CONFIG", path.c_str(), 1);
  OS_ConfigReset();
  OS_DebugReset();
}

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // The output is read to its end first, so the command cannot block on a full pipe while pclose
  // waits for it. Exit 3 gives 3; death by a signal gives -1.
  int result = pclose(pipe);
  *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

std::vector<int> UsableProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  return processors;
}

std::string FirstProcessors(int count) {
  const std::vector<int> processors = UsableProcessors();
  std::string list;
  for (size_t i = 0; i < processors.size() && int(i) < count; ++i) {
    // Appended one by one: g++ 12 at -O3 warns (-Wrestrict) on a literal joined to a temporary.
    if (i > 0) list += ',';
    list += std::to_string(processors[i]);
  }
  return list;
}

FreezableDisk::FreezableDisk(const std::string& folder)
    : image_(folder + "/disk.img"), mount_(folder + "/disk") {
  int status = 0;
  // The && chain stops at the first failure, so status 0 means that every step up to the mount
  // worked.
  RunCommand("mkdir '" + mount_ + "' && truncate -s 128M '" + image_ + "' && mkfs.ext4 -q '" +
                 image_ + "' && mount -o loop '" + image_ + "' '" + mount_ + "' 2>&1",
             &status);
  ready_ = status == 0;
}

FreezableDisk::~FreezableDisk() {
  if (!ready_) return;
  int status = 0;
  // The semicolon lets umount run even when the thaw fails, as it does on a disk that is not
  // frozen.
  RunCommand("fsfreeze -u '" + mount_ + "' 2>&1; umount '" + mount_ + "' 2>&1", &status);
}

// Frozen at once, the freeze is in force before the command goes on (a loaded machine may take
// a while to sync the disk), so what follows meets a frozen disk, not a race with the freeze.
std::string FreezableDisk::FreezeCommand(int after, int seconds) const {
  const std::string freeze = "fsfreeze -f '" + mount_ + "'; ";
  const std::string thaw = "sleep " + std::to_string(seconds) + "; fsfreeze -u '" + mount_ + "'";
  // The closing "& " lets a caller append its own command directly.
  if (after == 0) return freeze + "(" + thaw + ") & ";
  return "(sleep " + std::to_string(after) + "; " + freeze + thaw + ") & ";
}

SmallDisk::SmallDisk(const std::string& folder, const std::string& size) : folder_(folder) {
  int status = 0;
  RunCommand("mkdir -p '" + folder + "' && mount -t tmpfs -o size=" + size + " tmpfs '" + folder +
                 "' 2>&1",
             &status);
  ready_ = status == 0;
}

SmallDisk::~SmallDisk() {
  int status = 0;
  if (ready_) RunCommand("umount '" + folder_ + "' 2>&1", &status);
}

}  // namespace ostest
