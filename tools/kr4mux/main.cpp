// kr4mux: multiplexes an MPEG video and an MPEG audio elementary stream into
// an MPEG-1 system stream or an MPEG-2 program stream.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string Quoted(const char* path) { return std::string("'") + path + "'"; }

// Empty on success, else why the file cannot be read.
std::string ReadFile(const char* path, std::vector<uint8_t>& bytes) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return std::strerror(errno);
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const int error = std::ferror(in) ? errno : 0;
  std::fclose(in);
  return error != 0 ? std::strerror(error) : "";
}

// The output file: the first failed write or close keeps its reason.
class Output {
 public:
  explicit Output(const char* path) : file_(std::fopen(path, "wb")) {
    if (file_ == nullptr) error_ = std::strerror(errno);
  }
  ~Output() { Close(); }
  bool Opened() const { return file_ != nullptr; }
  bool Write(const uint8_t* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) != size) Remember();
    written_ += size;
    return error_.empty();
  }
  bool Close() {
    if (file_ != nullptr && std::fclose(file_) != 0) Remember();
    file_ = nullptr;
    return error_.empty();
  }
  const std::string& Error() const { return error_; }
  uint64_t Written() const { return written_; }

 private:
  void Remember() {
    if (error_.empty()) error_ = std::strerror(errno);
  }

  FILE* file_;
  std::string error_;
  uint64_t written_ = 0;
};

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
  for (int i : {0, 1}) {
    const std::string error = ReadFile(options.files[i], i == 0 ? video : audio);
    if (!error.empty()) return Fail(2, "cannot read " + Quoted(options.files[i]) + ": " + error);
  }
  const auto videoInfo = kr4mux::ProbeVideo(video);
  if (!videoInfo) return Fail(2, Quoted(options.files[0]) + " is not an MPEG-1/2 video elementary stream");
  if (!kr4mux::HoldsPicture(video)) return Fail(2, Quoted(options.files[0]) + " holds no picture");
  const auto audioInfo = kr4mux::ProbeAudio(audio);
  if (!audioInfo) return Fail(2, Quoted(options.files[1]) + " is not an MPEG audio Layer I/II stream");
  if (!kr4mux::HoldsWholeFrame(audio, *audioInfo)) {
    return Fail(2, Quoted(options.files[1]) + " holds no whole audio frame");
  }
  Output out(options.files[2]);
  if (!out.Opened()) return Fail(2, "cannot create " + Quoted(options.files[2]) + ": " + out.Error());
  const kr4mux::Sink sink = [&out](const uint8_t* data, size_t size) { return out.Write(data, size); };
  const kr4mux::FeedResult result =
      kr4mux::Multiplex(kind, options.muxRate, *videoInfo, *audioInfo,
                        {&video, videoInfo->bitRate}, {&audio, audioInfo->bitRate}, sink);
  const bool closed = out.Close();
  if (result.outputFailed || (result.error.empty() && !closed)) {
    return Fail(1, "cannot write " + Quoted(options.files[2]) + ": " + out.Error());
  }
  if (!result.error.empty()) return Fail(result.refused ? 2 : 1, result.error);
  std::fprintf(stderr, "kr4mux: %s stream, %llu bytes from %zu video and %zu audio bytes\n",
               options.kind.c_str(), static_cast<unsigned long long>(out.Written()), video.size(),
               audio.size());
  return 0;
}
