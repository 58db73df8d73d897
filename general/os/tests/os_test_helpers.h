// Helpers for tests of the engine's OS layer and of the modules above it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ostest {

// A fresh temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

// Starts configuration and debug log again, reading config text (none when empty)
// through MPEG4_CONFIG; the file lives in folder.
void UseConfig(const TempFolder& folder, const std::string& text);

// Runs a shell command; its standard output, and the exit status in *status.
std::string RunCommand(const std::string& command, int* status);

// The processors this process may run on, in order.
std::vector<int> UsableProcessors();

// The first `count` processors this process may run on, as taskset lists them ("2,3").
std::string FirstProcessors(int count);

// An ext4 file system of its own in an image under `folder`, mounted there; unfrozen and
// unmounted at the end. Ready() is false where the test may not mount (not root): a disk
// that stops taking data for a while, for the live writers.
class FreezableDisk {
 public:
  explicit FreezableDisk(const std::string& folder);
  ~FreezableDisk();
  bool Ready() const { return ready_; }
  std::string File(const std::string& name) const { return mount_ + "/" + name; }
  // A shell command: frozen `after` seconds from now for `seconds`, in the background (when
  // `after` is 0, frozen before the command goes on).
  std::string FreezeCommand(int after, int seconds) const;

 private:
  std::string image_, mount_;
  bool ready_ = false;
};

// A file system of `size` (as mount's tmpfs takes it, "256k") mounted over `folder`, unmounted
// at the end. Ready() is false where the test may not mount (not root): a disk that fills.
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Ready() const { return ready_; }

 private:
  std::string folder_;
  bool ready_ = false;
};

}  // namespace ostest
