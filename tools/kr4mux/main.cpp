// kr4mux: multiplexes an MPEG video and an MPEG audio elementary stream into
// an MPEG-1 system stream or an MPEG-2 program stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "es_probe.h"
#include "feeder.h"

namespace {

constexpr const char* kUsage =
    "usage: kr4mux --kind system|program|vcd|svcd|dvd [--muxrate BPS] VIDEO.m1v|m2v AUDIO.mp2 OUT.mpg\n"
    "  --kind      system: MPEG-1 system stream; program: MPEG-2 program stream;\n"
    "              vcd: VCD system stream; svcd: SVCD program stream (sectors, own rates);\n"
    "              dvd: DVD-Video VOB (navigation packs, no end code)\n"
    "  --muxrate   constant mux rate in bits per second (default: variable rate)\n";

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "kr4mux: %s\n", message.c_str());
  return code;
}

bool ReadFile(const char* path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

struct Options {
  std::string kind;
  uint32_t muxRate = 0;
  std::vector<const char*> files;
};

// Returns an exit code, or -1 when the options are good.
int ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((arg == "--kind" || arg == "--muxrate") && i + 1 >= argc) return Fail(2, arg + " needs a value");
    if (arg == "--kind") {
      options.kind = argv[++i];
    } else if (arg == "--muxrate") {
      char* end = nullptr;
      const unsigned long long rate = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0' || rate < 400 || rate > 0xFFFFFFFFull) {
        return Fail(2, std::string("bad mux rate '") + argv[i] + "' (bits per second, at least 400)");
      }
      options.muxRate = static_cast<uint32_t>(rate);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail(2, "unknown option '" + arg + "' (see --help)");
    } else {
      options.files.push_back(argv[i]);
    }
  }
  if (options.kind.empty() || options.files.size() != 3) {
    return Fail(2, "needs --kind and three files: VIDEO AUDIO OUT (see --help)");
  }
  return -1;
}

int KindCode(const std::string& kind) {
  if (kind == "system") return kMuxKindSystem;
  if (kind == "program") return kMuxKindProgram;
  if (kind == "svcd") return kMuxKindSvcd;
  if (kind == "vcd") return kMuxKindVcd;
  if (kind == "dvd") return kMuxKindDvd;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int code = ParseOptions(argc, argv, options); code >= 0) return code;
  const int kind = KindCode(options.kind);
  if (kind == 0) {
    return Fail(2, "unknown kind '" + options.kind + "' (system, program, vcd, svcd or dvd)");
  }
  std::vector<uint8_t> video, audio;
  if (!ReadFile(options.files[0], video)) return Fail(2, std::string("cannot read '") + options.files[0] + "'");
  if (!ReadFile(options.files[1], audio)) return Fail(2, std::string("cannot read '") + options.files[1] + "'");
  const auto videoInfo = kr4mux::ProbeVideo(video);
  if (!videoInfo) return Fail(2, std::string("'") + options.files[0] + "' is not an MPEG-1/2 video elementary stream");
  const auto audioInfo = kr4mux::ProbeAudio(audio);
  if (!audioInfo) return Fail(2, std::string("'") + options.files[1] + "' is not an MPEG audio Layer I/II stream");
  FILE* out = std::fopen(options.files[2], "wb");
  if (out == nullptr) return Fail(2, std::string("cannot create '") + options.files[2] + "'");
  uint64_t written = 0;
  const kr4mux::Sink sink = [&](const uint8_t* data, size_t size) {
    written += size;
    return std::fwrite(data, 1, size, out) == size;
  };
  const kr4mux::FeedResult result =
      kr4mux::Multiplex(kind, options.muxRate, *videoInfo, *audioInfo,
                        {&video, videoInfo->bitRate}, {&audio, audioInfo->bitRate}, sink);
  const bool closed = std::fclose(out) == 0;
  if (!result.error.empty()) return Fail(result.refused ? 2 : 1, result.error);
  if (!closed) return Fail(1, std::string("cannot write '") + options.files[2] + "'");
  std::fprintf(stderr, "kr4mux: %s stream, %llu bytes from %zu video and %zu audio bytes\n",
               options.kind.c_str(), static_cast<unsigned long long>(written), video.size(),
               audio.size());
  return 0;
}
