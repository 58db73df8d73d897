// kr4mux: multiplexes an MPEG video and an MPEG audio elementary stream into
// an MPEG-1 system stream or an MPEG-2 program stream.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "es_probe.h"
#include "feeder.h"
#include "media_files/input_file.h"
#include "media_files/output_file.h"
#include "media_files/progress.h"
#include "media_files/run_files.h"
#include "media_files/standard_streams.h"

namespace {

constexpr const char* kUsage =
    "usage: kr4mux --kind system|program|vcd|svcd|dvd [--muxrate BPS] VIDEO.m1v|m2v AUDIO.mp2 "
    "OUT.mpg\n"
    "Multiplexes an MPEG-1 or MPEG-2 video elementary stream and an MPEG audio Layer I/II\n"
    "stream into one system or program stream, reading both as it goes; the longer stream is\n"
    "multiplexed to its end. Progress (bytes written) goes to standard error, the summary to\n"
    "standard output.\n"
    "  --kind      system: MPEG-1 system stream; program: MPEG-2 program stream;\n"
    "              vcd: VCD system stream; svcd: SVCD program stream (sectors, own rates);\n"
    "              dvd: DVD-Video VOB (navigation packs, no end code)\n"
    "  --muxrate   constant mux rate in bits per second, at least 400 (default: variable rate)\n"
    "Example (a DVD VOB from kr4venc's and kr4audenc's streams):\n"
    "  kr4mux --kind dvd clip.m2v clip.mp2 clip.vob\n";

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "kr4mux: %s\n", message.c_str());
  return code;
}

std::string Quoted(const char* path) { return std::string("'") + path + "'"; }

// An input file, read from its start as the multiplex goes. Its first bytes
// are read ahead for the probe and handed out again before the rest.
class Input {
 public:
  explicit Input(const char* path) : path_(path), file_(std::fopen(path, "rb")) {
    if (file_ == nullptr) error_ = Reason(errno);
    else declared_.Declare(path);
  }
  ~Input() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads ahead until `enough` holds for the bytes read or the file ends; false when reading
  // failed.
  bool ReadHead(const std::function<bool(const std::vector<uint8_t>&)>& enough) {
    size_t want = kHeadStep;
    while (error_.empty() && !enough(head_)) {
      const size_t had = head_.size();
      head_.resize(want);
      const size_t got = std::fread(head_.data() + had, 1, want - had, file_);
      head_.resize(had + got);
      if (std::ferror(file_)) error_ = Reason(errno);
      if (had + got < want) break;
      want *= 2;
    }
    return error_.empty();
  }
  const std::vector<uint8_t>& Head() const { return head_; }

  // The reader of the multiplex: the bytes read ahead, then the rest of the file.
  size_t Read(uint8_t* data, size_t size, std::string& error) {
    size_t got = std::min(size, head_.size() - served_);
    std::copy_n(head_.begin() + served_, got, data);
    served_ += got;
    if (served_ == head_.size() && !head_.empty()) {
      std::vector<uint8_t>().swap(head_);
      served_ = 0;
    }
    if (got < size && error_.empty()) {
      got += std::fread(data + got, 1, size - got, file_);
      if (std::ferror(file_)) error_ = Reason(errno);
    }
    if (!error_.empty()) error = error_;
    return got;
  }

  // Counts the pictures of the whole file: a regular file through a reading of its own, a
  // pipe, which can be read only once, by keeping all of it ahead of the multiplex.
  kr4mux::PictureCounter CountPictures() {
    kr4mux::PictureCounter counter;
    struct stat info {};
    if (fstat(fileno(file_), &info) == 0 && !S_ISREG(info.st_mode)) {
      ReadHead([](const std::vector<uint8_t>&) { return false; });
      counter.Add(head_.data(), head_.size());
      return counter;
    }
    FILE* again = std::fopen(path_, "rb");
    if (again == nullptr) {
      error_ = Reason(errno);
      return counter;
    }
    std::vector<uint8_t> chunk(kHeadStep);
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), again)) > 0) counter.Add(chunk.data(), n);
    if (std::ferror(again)) error_ = Reason(errno);
    std::fclose(again);
    return counter;
  }

  const std::string& Error() const { return error_; }

 private:
  static constexpr size_t kHeadStep = 65536;

  std::string Reason(int code) const {
    return "cannot read " + Quoted(path_) + ": " + std::strerror(code);
  }

  const char* path_;
  FILE* file_;
  media::RunInput declared_;
  std::vector<uint8_t> head_;
  size_t served_ = 0;
  std::string error_;
};

// The output file, opened with its first bytes so that streams the multiplexer refuses leave no
// file behind; the first failed open, write or close keeps its line.
class Output {
 public:
  explicit Output(const char* path) : path_(path) {}
  bool Open() {
    if (!file_.IsOpen() && error_.empty()) file_.Open(path_, error_);
    return file_.IsOpen();
  }
  bool Write(const uint8_t* data, size_t size) {
    if (!Open() || !file_.Write(data, size, error_)) return false;
    written_ += size;
    return true;
  }
  // A file that failed is left to the destructor, which removes it if it holds nothing.
  bool Close() { return error_.empty() && file_.Close(error_); }
  const std::string& Error() const { return error_; }
  uint64_t Written() const { return written_; }

 private:
  const std::string path_;
  media::OutputFile file_;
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
    if ((arg == "--kind" || arg == "--muxrate") && i + 1 >= argc)
      return Fail(2, arg + " needs a value");
    if (arg == "--kind") {
      options.kind = argv[++i];
    } else if (arg == "--muxrate") {
      char* end = nullptr;
      const unsigned long long rate = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0' || rate < 400 || rate > 0xFFFFFFFFull) {
        return Fail(2,
                    std::string("bad mux rate '") + argv[i] + "' (bits per second, at least 400)");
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
  media::OwnStandardStreams("kr4mux");
  Options options;
  if (const int code = ParseOptions(argc, argv, options); code >= 0) return code;
  const int kind = KindCode(options.kind);
  if (kind == 0) {
    return Fail(2, "unknown kind '" + options.kind + "' (system, program, vcd, svcd or dvd)");
  }
  Input video(options.files[0]), audio(options.files[1]);
  // Up to the first picture behind the first sequence header; the longest audio frame is
  // under 2 KB.
  if (!video.ReadHead(kr4mux::HoldsPicture)) return Fail(2, video.Error());
  if (!audio.ReadHead([](const std::vector<uint8_t>& head) { return head.size() >= 4096; })) {
    return Fail(2, audio.Error());
  }
  // A multiplex holds video headers too, but multiplexed again it makes a damaged stream.
  if (const char* kind = media::MultiplexKind(video.Head().data(), video.Head().size())) {
    return Fail(2, Quoted(options.files[0]) + " is a " + kind +
                       ", not a video elementary stream: take its video out with splitter_dump "
                       "FILE OUTDIR, then multiplex the video pin's file, OUTDIR/N-video.bin");
  }
  const auto videoInfo =
      kr4mux::ProbeVideo(video.Head(), [&video] { return video.CountPictures(); });
  if (!video.Error().empty()) return Fail(2, video.Error());
  if (!videoInfo)
    return Fail(2, Quoted(options.files[0]) + " is not an MPEG-1/2 video elementary stream");
  if (!kr4mux::HoldsPicture(video.Head()))
    return Fail(2, Quoted(options.files[0]) + " holds no picture");
  const auto audioInfo = kr4mux::ProbeAudio(audio.Head());
  if (!audioInfo)
    return Fail(2, Quoted(options.files[1]) + " is not an MPEG audio Layer I/II stream");
  if (!kr4mux::HoldsWholeFrame(audio.Head(), *audioInfo)) {
    return Fail(2, Quoted(options.files[1]) + " holds no whole audio frame");
  }
  Output out(options.files[2]);
  media::Progress progress("kr4mux");
  const kr4mux::Sink sink = [&out, &progress](const uint8_t* data, size_t size) {
    if (progress.Due()) progress.Show(std::to_string(out.Written()) + " bytes written");
    return out.Write(data, size);
  };
  auto reader = [](Input& input) {
    return [&input](uint8_t* data, size_t size, std::string& error) {
      return input.Read(data, size, error);
    };
  };
  const kr4mux::FeedResult result = kr4mux::Multiplex(kind, options.muxRate, *videoInfo, *audioInfo,
                                                      {reader(video), videoInfo->bitRate},
                                                      {reader(audio), audioInfo->bitRate}, sink);
  progress.End();
  // A run that wrote nothing still leaves its (empty) output, unless refused.
  const bool closed = (result.refused || out.Open()) && out.Close();
  if (result.outputFailed || (result.error.empty() && !closed)) return Fail(1, out.Error());
  if (!result.error.empty())
    return Fail(result.refused || result.inputFailed ? 2 : 1, result.error);
  std::printf("kr4mux: %s stream, %llu bytes from %llu video and %llu audio bytes\n",
              options.kind.c_str(), static_cast<unsigned long long>(out.Written()),
              static_cast<unsigned long long>(result.fed[0]),
              static_cast<unsigned long long>(result.fed[1]));
  return 0;
}
