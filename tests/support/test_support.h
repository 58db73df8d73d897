// What every test program shares: a folder of its own, a command's run with what it said, and
// media an outside tool makes once per test run for every program that asks for the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace testsupport {

// A new folder under the system's temporary one, removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
  const std::filesystem::path& Path() const { return path; }

 private:
  std::filesystem::path path;
};

void WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
// A whole file in one read (empty when it cannot be read).
std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file);

// What `make` (an outside tool's run) gives for a file and `what`, made once while the file
// stays as it was (the same size and last write): starting ffmpeg or ffprobe costs more
// than reading the test files. Each call site keeps its own.
template <class Make>
const auto& KeptPerFile(const std::filesystem::path& file, const std::string& what, Make make) {
  using Version = std::pair<std::uintmax_t, std::filesystem::file_time_type>;
  static std::map<std::pair<std::string, std::string>, std::pair<Version, decltype(make())>> kept;
  std::error_code missing;
  const Version version{std::filesystem::file_size(file, missing),
                        std::filesystem::last_write_time(file, missing)};
  auto [it, added] = kept.try_emplace({file.string(), what});
  if (added || it->second.first != version) it->second = {version, make()};
  return it->second.second;
}

// A shell command's wait status and what it wrote to standard output and error, in order.
struct ToolResult {
  int status = -1;
  std::string output;
};
ToolResult Run(const std::string& command);
// The exit code of a run; -1 when it did not exit.
int ExitCode(const ToolResult& result);
// This program run again with `environment` (NAME=VALUE words, may be empty) for the cases
// `filter` names: a helper (a suite named *Child), which the test main runs only in such a child.
ToolResult RunInChild(const std::string& filter, const std::string& environment = "");

// Writes `file` as `make` (an outside tool's run) does, once per test run for every program that
// asks with the same `recipe` (the tool's command less the output file's name, which with the
// file's extension decides what is written): the first maker keeps a copy in the build tree's
// test media folder, and the others, waiting while it makes it, copy that. False when `make`
// fails. The test command empties the folder before its tests.
bool MadeOnce(const std::string& recipe, const std::filesystem::path& file,
              const std::function<bool()>& make);
// What `command` prints (standard output and error) for `file`, its name last on the line: run
// once per test run for every program that asks with the same command about the same bytes
// (ffprobe's start and its read of the file cost more than comparing the bytes).
std::string PrintedOnce(const std::string& command, const std::filesystem::path& file);
// ffmpeg writes `file` from `arguments` (its inputs and settings); once per test run when it
// makes it from its own sources alone (every input "-f lavfi"), as a test's own input file
// may differ between programs. False when ffmpeg fails.
bool MadeByFfmpeg(const std::string& arguments, const std::filesystem::path& file);

// kr4reg's run registering `libraries` (file names in the build's library folder) into the
// registry file `registry`.
ToolResult Registered(const std::filesystem::path& registry,
                      const std::vector<std::string>& libraries);
// The example graph host/examples/NAME with its outputs' paths ("Text") in `folder`.
std::string ExampleGraphIn(const std::string& name, const std::filesystem::path& folder);
// kr4reg's run registering the host's objects and the component libraries KR4Control and Corvanet
// into the registry file `registry`, as a user does before kr4host runs a capture graph.
ToolResult RegisterHostLibraries(const std::filesystem::path& registry);

// A small file system mounted over a folder (as root; Ready() is false otherwise) and filled to
// its last byte by Fill: a disk that takes no more data.
class FullDisk {
 public:
  explicit FullDisk(const std::string& folder);
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  bool Ready() const { return mounted_; }
  void Fill() const;

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace testsupport
