// mpegscan: lists the headers and the access units the splitter's parsing library
// finds in an MPEG video or audio elementary stream, or in each stream of a system,
// program or PES stream.
#include <cstdio>
#include <cstring>

#include "media_files/standard_streams.h"
#include "scan.h"

namespace {

constexpr const char* kUsage =
    "usage: mpegscan FILE\n"
    "  Prints every header the parser reads and every access unit it cuts from an\n"
    "  MPEG-1/2 video, MPEG audio, ADTS AAC or AC-3 elementary stream, with each\n"
    "  unit's time stamps (90 kHz) and time (ms), then the stream's duration.\n"
    "  In a system, program, PES or transport stream (its first program) it does\n"
    "  the same for each audio and video stream. A file in which no stream is found is\n"
    "  an error (exit code 2).\n"
    "Example:\n"
    "  mpegscan dvd.vob\n";

}  // namespace

int main(int argc, char** argv) {
  media::OwnStandardStreams("mpegscan");
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "mpegscan: unknown option %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  if (argc != 2) {
    std::fputs("mpegscan: needs one FILE (see --help)\n", stderr);
    return 2;
  }
  return mpegscan::Scan(argv[1], stdout, stderr);
}
