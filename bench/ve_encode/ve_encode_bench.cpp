// Frames per second of VE_encodeFrame at CIF and 720x576, with and without B-VOPs, on one
// and two threads, with and without the pre-filter, beside `ffmpeg -c:v mpeg4` given the
// same rate, B-VOPs and threads. The source is ffmpeg's testsrc2, 250 frames.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "general/auth/au_records.h"
#include "mab_video_coder/encoder/ve.h"

namespace {

// Encodes the same raw pictures with both encoders and prints one row per setting. For each size
// main has a source file made, loads it into memory and goes through eight combinations of B-VOPs,
// threads and filter. The interface is fed from memory and timed here, while ffmpeg reads the file
// in a child process and its own timing is parsed from its output. A failed encode shows as 0 in
// its column, but a source that can't be made ends the run with exit code 1.
constexpr int kFrames = 250;

struct Setting {
  int width;
  int height;
  int bitrate;
  int bFrames;
  int threads;
  bool filter;
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string MakeSource(const std::filesystem::path& folder, int width, int height) {
  const std::string path =
      (folder / (std::to_string(width) + "x" + std::to_string(height) + ".yuv")).string();
  const std::string command = "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(width) +
                              "x" + std::to_string(height) + ":rate=25 -frames:v " +
                              std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo -y " + path;
  // An empty path is the failure signal that main tests before it opens the file.
  if (std::system(command.c_str()) != 0) return {};
  return path;
}

// Fields not set here stay zero. The rate, buffer, key picture distance and thread values must
// match the options in EncodeWithFfmpeg, or the two columns stop being comparable.
VE_EncodingParams ParamsFor(const Setting& s) {
  VE_EncodingParams p{};
  p.recordSize = sizeof(VE_EncodingParams);
  p.Width = s.width;
  p.Height = s.height;
  p.KVP = 25;
  p.NbOfB = s.bFrames;
  p.RCType = 1;
  p.Bitrate = p.MaxBitrate = s.bitrate;
  p.MotEst = 2;
  p.SearchRange = 16;
  p.InputFormat = 2;
  p.TimeResolution = 25000;
  // 25000 ticks per second divided by 1000 per picture gives 25 pictures per second, the same step
  // as the timestamps in EncodeWithInterface.
  p.VOPTimeIcrement = 1000;
  p.VBV = s.bitrate / 2;
  p.Filter = s.filter;
  p.FilterStrength = 2;
  p.MinQ = 2;
  p.MaxQ = 31;
  p.BitsPerPixel = 12;
  p.NbOfThreads = s.threads;
  p.ExternalTS = 1;
  p.ThreadPriority = 3;
  p.DirectModeRange = 15;
  p.PAR = 1;
  return p;
}

// Frames per second through the interface, pictures read into memory first.
double EncodeWithInterface(const Setting& s, const std::vector<uint8_t>& frames) {
  // 4:2:0 takes one and a half bytes per pixel: 352 x 288 gives 152064 bytes, 720 x 576 gives
  // 622080.
  const size_t frameSize = static_cast<size_t>(s.width) * s.height * 3 / 2;
  const VE_EncodingParams params = ParamsFor(s);
  VE_Handle handle = nullptr;
  VE_create(&handle);
  if (VE_setEncodingParams(handle, &params) != 0) return 0;
  VE_Result result{};
  // The clock starts after creation and parameter setup, so only encoding and draining are
  // measured.
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kFrames; ++n) {
    const VE_Frame frame{static_cast<uint32_t>(n * 1000), 0, frames.data() + n * frameSize};
    if (VE_encodeFrame(handle, &frame, &result) != 0) return 0;
  }
  const VE_Frame end{0, 0, nullptr};
  // A null picture asks for what the encoder still holds. The call comes before the test because
  // result.count would otherwise be left from the last real picture.
  do VE_encodeFrame(handle, &end, &result);
  while (result.count > 0);
  const double seconds = Seconds(start);
  VE_destroy(handle);
  return kFrames / seconds;
}

double EncodeWithFfmpeg(const Setting& s, const std::string& source) {
  const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
  std::string command = "ffmpeg -nostats -v info -f rawvideo -pix_fmt yuv420p -s " + size +
                        " -r 25 -i " + source + " -c:v mpeg4 -b:v " + std::to_string(s.bitrate) +
                        " -maxrate " + std::to_string(s.bitrate) + " -bufsize " +
                        std::to_string(s.bitrate / 2) + " -g 25 -bf " + std::to_string(s.bFrames) +
                        " -threads " + std::to_string(s.threads);
  if (s.filter) command += " -vf avgblur=sizeX=1";  // a 3x3 smoothing of about the same cost
  // ffmpeg's own "rtime" leaves its start-up out, as the interface's figure does.
  command += " -benchmark -f null - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[512];
  double seconds = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    // Skips the six characters of "rtime=" and lets atof stop at the unit: "rtime=1.250s" gives
    // 1.25, hence 200 frames per second for 250 frames.
    if (const char* rtime = std::strstr(line, "rtime=")) seconds = std::atof(rtime + 6);
  }
  pclose(pipe);
  return seconds > 0 ? kFrames / seconds : 0;
}

}  // namespace

int main() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "ve_encode_bench";
  std::filesystem::create_directories(folder);
  std::printf("%-9s %-3s %-7s %-6s %10s %10s\n", "size", "B", "threads", "filter", "VE fps",
              "ffmpeg fps");
  for (const auto& [width, height, bitrate] :
       {std::tuple{352, 288, 768000}, std::tuple{720, 576, 4000000}}) {
    const std::string source = MakeSource(folder, width, height);
    if (source.empty()) {
      std::fprintf(stderr, "ve_encode_bench: ffmpeg could not make the source\n");
      return 1;
    }
    // Sized from the file, 38016000 bytes for 250 CIF pictures; EncodeWithInterface indexes all
    // 250 without checking the length.
    std::vector<uint8_t> frames(std::filesystem::file_size(source));
    std::ifstream(source, std::ios::binary)
        .read(reinterpret_cast<char*>(frames.data()), frames.size());
    for (int bFrames : {0, 2}) {
      for (int threads : {1, 2}) {
        for (bool filter : {false, true}) {
          const Setting s{width, height, bitrate, bFrames, threads, filter};
          // The order in which the two encoders run is up to the compiler, but one finishes before
          // the other starts.
          std::printf("%4dx%-4d %-3d %-7d %-6s %10.1f %10.1f\n", width, height, bFrames, threads,
                      filter ? "on" : "off", EncodeWithInterface(s, frames),
                      EncodeWithFfmpeg(s, source));
          std::fflush(stdout);
        }
      }
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}
