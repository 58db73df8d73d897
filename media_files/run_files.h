// The files of one run, one record per process (libkr4run.so, so that every component library a
// program loads sees the same record): the inputs it reads, which no output of the run may be, and
// the outputs a program holds for the whole run.
#pragma once

#include <cstdint>
#include <string>

namespace media {

// An input of this run while the object lives: the regular file at path (after links: its device
// and inode), which no output of the run may be. Every file the readers of media_files open is one
// while they hold it; a program declares those it reads otherwise (the registry, a file a filter
// opens itself) for as long as it reads them.
class RunInput {
 public:
  RunInput() = default;
  explicit RunInput(const std::string& path) { Declare(path); }
  ~RunInput();
  RunInput(const RunInput&) = delete;
  RunInput& operator=(const RunInput&) = delete;

  // One file per object: a second call is not taken. Anything but a regular file (a pipe, a
  // terminal, a device) is no input an output could destroy and is not declared.
  void Declare(const std::string& path);

 private:
  bool declared_ = false;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// Why the open file fd, opened under path, may not be written by this run: "it is an input of this
// run", with the input's name when it is another; empty when nothing keeps it from being written.
std::string InputRefusal(int fd, const std::string& path);

// Holds the writers' lock on the file at path for the rest of the run (to the object's end), for a
// program whose outputs are opened and closed one by one (an image per file): another run is
// refused it while this run's own opens of it go through. A file it created that is still empty
// when the hold ends is removed.
class RunHold {
 public:
  RunHold() = default;
  ~RunHold();
  RunHold(const RunHold&) = delete;
  RunHold& operator=(const RunHold&) = delete;

  // Refused as an output's open is: "cannot write PATH: another program is writing it", or the
  // same file as an input of the run.
  bool Take(const std::string& path, std::string& error);

 private:
  int fd_ = -1;
  std::string path_;
  bool created_ = false;
};

}  // namespace media
