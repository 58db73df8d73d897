/*
 * Runs outside commands through the shell and keeps what they make, so that test programs in
 * separate processes share one result. RunInChild, PrintedOnce, MadeByFfmpeg and Registered build
 * command lines, and Run carries them out. MadeOnce is the store under PrintedOnce and
 * MadeByFfmpeg: a hash of the recipe names the kept file, and a lock file beside it orders the
 * makers. Paths set between single quotes must hold none themselves.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kr4test-XXXXXX").string();
  // mkdtemp writes the real name over the X's in place, so the pattern is the folder's path only
  // after this call.
  if (!mkdtemp(pattern.data())) std::abort();
  path = pattern;
}

TempDir::~TempDir() {
  // With an error code given, a failed removal leaves the folder behind instead of throwing from a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

ToolResult Run(const std::string& command) {
  ToolResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  std::size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
  // pclose waits for the shell and gives the raw wait status, so exit code 1 is held as 256 until
  // ExitCode unpacks it.
  result.status = pclose(pipe);
  return result;
}

int ExitCode(const ToolResult& result) {
  return result.status != -1 && WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
}

ToolResult RunInChild(const std::string& filter, const std::string& environment) {
  // Resolved here, as in the shell /proc/self would be another process.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return Run("KR4_TEST_CHILD=1 " + environment + " '" + self + "' --gtest_filter=" + filter);
}

bool MadeOnce(const std::string& recipe, const std::filesystem::path& file,
              const std::function<bool()>& make) {
  const std::filesystem::path folder =
      std::filesystem::path(KR4_BIN_DIR).parent_path() / "test-media";
  const std::string extension = file.extension().string();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  char key[24];
  // The extension is part of the key, so one command writing .wav and .mp2 keeps two files.
  // Sixteen digits and the terminator fit in 24.
  std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(recipe + '\n' + extension));
  const std::filesystem::path kept = folder / (key + extension);
  // One maker per recipe at a time; the lock goes with the descriptor, which no tool inherits.
  const int lock = open((kept.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  const auto overwrite = std::filesystem::copy_options::overwrite_existing;
  // Tried only under the lock: whoever waited finds the copy the first maker kept, and a failed
  // copy means it is this caller's turn to make it.
  bool made = std::filesystem::copy_file(kept, file, overwrite, error);
  if (!made && make()) {
    made = true;
    // Kept whole or not at all, as a reader not waiting on the lock could come by.
    const std::filesystem::path partial = kept.string() + ".partial";
    // Failing to keep a copy doesn't fail the call: `file` is already made, and the next caller
    // makes its own.
    if (std::filesystem::copy_file(file, partial, overwrite, error))
      std::filesystem::rename(partial, kept, error);
  }
  if (lock >= 0) close(lock);
  return made;
}

std::string PrintedOnce(const std::string& command, const std::filesystem::path& file) {
  // The bytes' size and hash join the recipe but the path does not, so equal files in two folders
  // share one text, and a changed file gets a new one.
  const auto bytes = ReadAll(file);
  char content[48];
  std::snprintf(content, sizeof content, "%zu bytes, %016zx", bytes.size(),
                std::hash<std::string_view>{}(
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  const TempDir scratch;  // the file's own folder may be one the test cannot write
  const std::filesystem::path printed = scratch / "printed.txt";
  MadeOnce(command + '\n' + content, printed, [&] {
    // The unnamed stream closes at the end of this statement, so the text is on disk before
    // MadeOnce copies it. The exit status is dropped: a failing command's output is kept too.
    std::ofstream(printed, std::ios::binary) << Run(command + " '" + file.string() + "'").output;
    return true;
  });
  const auto text = ReadAll(printed);
  return std::string(text.begin(), text.end());
}

bool MadeByFfmpeg(const std::string& arguments, const std::filesystem::path& file) {
  const std::string command = "ffmpeg -nostdin -v error -y " + arguments;
  const auto make = [&] { return Run(command + " '" + file.string() + "'").status == 0; };
  const auto count = [&arguments](const std::string& what) {
    size_t n = 0;
    for (size_t at = arguments.find(what); at != std::string::npos;
         at = arguments.find(what, at + 1))
      ++n;
    return n;
  };
  // "-f lavfi -i sine" counts 1 and 1, so it is kept; adding "-i clip.y4m" counts 2 and 1, so
  // ffmpeg runs each time.
  const bool generated = count("-i ") == count("-f lavfi -i ");
  return generated ? MadeOnce(command, file, make) : make();
}

ToolResult Registered(const std::filesystem::path& registry,
                      const std::vector<std::string>& libraries) {
  std::string command = "KR4_REGISTRY='" + registry.string() + "' " + KR4_BIN_DIR + "/kr4reg";
  for (const std::string& library : libraries) command += " " KR4_LIB_DIR "/" + library;
  return Run(command + " >/dev/null");
}

ToolResult RegisterHostLibraries(const std::filesystem::path& registry) {
  return Registered(registry, {"libkr4host_objects.so", "libKR4Control.so", "libCorvanet.so"});
}

std::string ExampleGraphIn(const std::string& name, const std::filesystem::path& folder) {
  const auto bytes = ReadAll(std::filesystem::path(KR4_SOURCE_DIR) / "host/examples" / name);
  std::string graph(bytes.begin(), bytes.end());
  // With folder /tmp/a, Text="out.wav" becomes Text="/tmp/a/out.wav". Stepping 6 past each match
  // keeps the search from finding it again.
  for (size_t at = 0; (at = graph.find("Text=\"", at)) != std::string::npos; at += 6)
    graph.insert(at + 6, folder.string() + "/");
  return graph;
}

FullDisk::FullDisk(const std::string& folder) : folder_(folder) {
  const std::string mount = "mount -t tmpfs -o size=256k tmpfs '" + folder + "' 2>/dev/null";
  mounted_ = geteuid() == 0 && std::system(mount.c_str()) == 0;
}

FullDisk::~FullDisk() {
  // Must run before the folder itself is removed, so the folder's owner has to outlive this
  // object.
  if (mounted_) std::system(("umount '" + folder_ + "'").c_str());
}

// Call only when Ready(): otherwise the folder lies on an ordinary disk, and that is what would
// fill.
void FullDisk::Fill() const {
  const int filler = open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const std::string block(4096, 'x');
  // A whole write repeats at the same size; a short or failed one halves it, from 4096 down to 1,
  // so the last odd bytes are taken too.
  for (size_t size = block.size(); size > 0; size /= 2)
    while (write(filler, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  close(filler);
}

}  // namespace testsupport
