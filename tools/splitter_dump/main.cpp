// splitter_dump: runs an MPEG file through the splitter filter, file source ->
// splitter -> one file sink per output pin, and writes what each pin delivered:
// its bytes, its media type and one line per sample.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dump.h"
#include "media_files/standard_streams.h"

namespace {

constexpr const char* kUsage =
    "usage: splitter_dump [--seek SECONDS] [--streaming] FILE OUTDIR\n"
    "  Plays an MPEG-1/2 system, program, transport, PES or elementary stream through\n"
    "  the splitter filter and writes, for each output pin N (in pin order), the bytes\n"
    "  it delivered (N-name.bin), its media type (N-name.type) and one line per sample\n"
    "  (N-name.samples: length, start and stop in 100-ns units or -, flags S sync point,\n"
    "  D discontinuity). --seek starts playback at that stream time. --streaming makes\n"
    "  the file source report open progress, as a source still receiving its stream\n"
    "  does, which puts the splitter in streaming mode. Prints each pin's sample count\n"
    "  and duration (100-ns units); a file that yields no stream is an error, and a\n"
    "  stream of the played transport program that yields none is named on stderr.\n"
    "Example (a DVD program stream's pins, then its video decoded by kdec):\n"
    "  splitter_dump dvd.vob dvd-pins\n"
    "  kdec dvd-pins/1-video.bin dvd.y4m\n";

int Fail(const std::string& message, int code = 2) {
  std::fprintf(stderr, "splitter_dump: %s\n", message.c_str());
  return code;
}

// The folders of path that are not there yet, the deepest first.
std::vector<std::filesystem::path> MissingFolders(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path folder = path.lexically_normal();
       !folder.empty() && !std::filesystem::exists(folder); folder = folder.parent_path()) {
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  return missing;
}

}  // namespace

int main(int argc, char** argv) {
  media::OwnStandardStreams("splitter_dump");
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  splitter_dump::Options options;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--streaming") {
      options.streaming = true;
    } else if (word == "--seek") {
      if (i + 1 == argc) return Fail("--seek needs a value: SECONDS (see --help)");
      char* end = nullptr;
      const char* text = argv[++i];
      options.seekSeconds = std::strtod(text, &end);
      if (end == text || *end != 0 || !(options.seekSeconds >= 0 && options.seekSeconds <= 1e9))
        return Fail(std::string("bad value '") + text +
                    "' for --seek: it takes SECONDS of stream time, 0 or more (see --help)");
    } else if (word.size() > 1 && word[0] == '-') {
      return Fail("unknown option " + word + " (see --help)");
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2) return Fail("needs FILE and OUTDIR (see --help)");
  // The input is checked before OUTDIR is made, so that a bad one leaves no folder behind.
  if (std::filesystem::is_directory(paths[0]))
    return Fail(std::string(paths[0]) + " is a folder, not a stream file");
  if (FILE* input = std::fopen(paths[0], "rb")) {
    std::fclose(input);
  } else {
    return Fail(std::string("cannot read ") + paths[0] + ": " + std::strerror(errno));
  }
  const std::vector<std::filesystem::path> made = MissingFolders(paths[1]);
  std::error_code error;
  std::filesystem::create_directories(paths[1], error);
  if (error) return Fail(std::string("cannot create ") + paths[1] + ": " + error.message(), 1);
  const int code = splitter_dump::Dump(paths[0], paths[1], options, stdout, stderr);
  // A refused or failed run leaves no empty folder it made.
  if (code != 0)
    for (const std::filesystem::path& folder : made) std::filesystem::remove(folder, error);
  return code;
}
