#include "tests/chain/chain_judges.h"

#include <fstream>
#include <map>
#include <sstream>

#include "board/internal/video_source.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace chain_test {

using audio_test::CommandResult;
using audio_test::RunCommand;

std::string StreamValue(const std::string& file, const char* kind, const char* entry) {
  // Every value of the stream from one ffprobe run: each run decodes the whole file to
  // count its frames.
  const auto& values = venc::fixture::KeptPerFile(file, kind, [&] {
    const CommandResult r =
        RunCommand(std::string("ffprobe -v error -count_frames -select_streams ") + kind +
                   ":0 -show_entries stream -of default=nw=1 '" + file + "'");
    std::map<std::string, std::string> all;
    std::istringstream lines(r.exitCode == 0 ? r.output : "");
    // A transport stream lists its streams once more under its program: the first counts.
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (const size_t eq = line.find('='); eq != std::string::npos)
        all.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return all;
  });
  const auto value = values.find(entry);
  return value == values.end() ? "" : value->second;
}

std::string DecodeErrors(const std::string& file) {
  const CommandResult r = RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1");
  return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output;
}

std::vector<uint32_t> PictureCodes(const std::string& file, const std::vector<int>& pictures,
                                   int width, int height, const std::string& scratch) {
  std::string select;
  for (int n : pictures)
    select.append(select.empty() ? "eq(n\\," : "+eq(n\\,").append(std::to_string(n)).append(")");
  const std::string raw = scratch + "/pictures.gray";
  const CommandResult r =
      RunCommand("ffmpeg -nostdin -v error -y -i '" + file + "' -vf \"select='" + select +
                 "'\" -fps_mode passthrough -f rawvideo -pix_fmt gray '" + raw + "'");
  std::vector<uint32_t> codes;
  if (r.exitCode != 0) return codes;
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> luma(size_t(width) * height);
  while (in.read(luma.data(), std::streamsize(luma.size())))
    codes.push_back(board::readFrameCode(reinterpret_cast<const uint8_t*>(luma.data()), width));
  return codes;
}

CommandResult Dvdauthor(const std::string& file, const std::string& folder) {
  return RunCommand("cd '" + folder + "' && VIDEO_FORMAT=PAL dvdauthor -o dvd -t '" + file +
                    "' 2>&1");
}

CommandResult Vcdimager(const std::string& file, const char* type, const std::string& folder) {
  return RunCommand("cd '" + folder + "' && vcdimager -t " + type + " -c image.cue -b image.bin '" +
                    file + "' 2>&1");
}

}  // namespace chain_test
