#include "tests/chain/chain_judges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>

#include "board/internal/video_source.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace chain_test {

using audio_test::CommandResult;
using audio_test::RunCommand;

std::string StreamValue(const std::string& file, const char* kind, const char* entry) {
  // Every value of the first video and the first audio stream from one ffprobe run: it decodes
  // the whole file to count their frames.
  const auto& streams = venc::fixture::KeptPerFile(file, "streams", [&] {
    const CommandResult r =
        RunCommand("ffprobe -v error -count_frames -show_entries stream '" + file + "'");
    std::map<std::string, std::map<std::string, std::string>> first;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.exitCode == 0 ? r.output : "");
    // A transport stream lists its streams once more under its program: the first counts.
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "[STREAM]") values.clear();
      if (line == "[/STREAM]") {
        const std::string type = values["codec_type"];
        if (type == "video" || type == "audio") first.emplace(type.substr(0, 1), values);
      }
      if (const size_t eq = line.find('='); eq != std::string::npos)
        values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return first;
  });
  const auto stream = streams.find(kind);
  if (stream == streams.end()) return "";
  const auto value = stream->second.find(entry);
  return value == stream->second.end() ? "" : value->second;
}

namespace {

// The index of the file's first stream whose codec is one of `codecs`, as text; "" for none.
std::string StreamIndex(const std::string& file, std::initializer_list<const char*> codecs) {
  // One probe per file for all the codecs asked about.
  const std::string& listed = venc::fixture::KeptPerFile(file, "stream codecs", [&] {
    return RunCommand("ffprobe -v error -show_entries stream=index,codec_name -of csv=p=0 '" +
                      file + "'")
        .output;
  });
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::string codec = line.substr(comma + 1);
    codec = codec.substr(0, codec.find(','));  // a transport stream adds a field
    for (const char* c : codecs)
      if (codec == c) return line.substr(0, comma);
  }
  return "";
}

// The sound of the file's stream as ffmpeg decodes it (mono, 48 kHz).
struct DecodedSound {
  std::vector<double> clicks;  // start times (s)
  double end = 0;              // of the last sample (s)
  double seconds = 0, silentSeconds = 0;
};

// A click is where the sound first passes a quarter of full scale; the next is looked for from
// half a second on (a search from a whole second on would start inside the next click, later by
// a sample each time). Silence: stretches of 10 ms or more within 1/512 of full scale.
DecodedSound DecodeSound(const std::string& file, const std::string& stream,
                         const std::string& scratch) {
  const CommandResult first = RunCommand(
      "ffprobe -v error -select_streams " + stream +
      " -show_entries frame=pts_time -read_intervals %+2 -of csv=p=0 '" + file + "' | head -1");
  const std::string pcm = scratch + "/marks.pcm";
  RunCommand("ffmpeg -nostdin -v error -y -i '" + file + "' -map 0:" + stream +
             " -ac 1 -ar 48000 -f s16le '" + pcm + "'");
  std::ifstream in(pcm, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const double start = std::atof(first.output.c_str());
  DecodedSound sound;
  sound.seconds = double(samples.size()) / 48000;
  sound.end = start + sound.seconds;
  size_t quiet = 0, silent = 0;
  for (size_t i = 0; i <= samples.size(); ++i) {
    if (i < samples.size() && std::abs(int(samples[i])) < 64) {
      ++quiet;
      continue;
    }
    if (quiet >= 480) silent += quiet;
    quiet = 0;
  }
  sound.silentSeconds = double(silent) / 48000;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(int(samples[i])) < 8192) continue;
    sound.clicks.push_back(start + double(i) / 48000);
    i += 24000;  // half a second
  }
  return sound;
}

}  // namespace

double DecodedSoundSeconds(const std::string& file, const std::string& scratch) {
  const std::string audio = StreamIndex(file, {"mp2", "aac"});
  return audio.empty() ? 0 : DecodeSound(file, audio, scratch).seconds;
}

Marks DecodedMarks(const std::string& file, const std::string& scratch) {
  Marks marks;
  const std::string video = StreamIndex(file, {"mpeg1video", "mpeg2video", "mpeg4"});
  const std::string audio = StreamIndex(file, {"mp2", "aac"});
  if (video.empty() || audio.empty()) return marks;
  const DecodedSound sound = DecodeSound(file, audio, scratch);
  const std::vector<double>& clicks = sound.clicks;
  marks.soundSeconds = sound.seconds;
  marks.silentSeconds = sound.silentSeconds;
  // A picture's mean brightness, from a quarter of its width and height averaged (within a
  // twentieth of a level): the statistics of every pixel of every picture cost five times more.
  const CommandResult r =
      RunCommand("ffprobe -v error -f lavfi \"movie='" + file + "':si=" + video +
                 ",scale=iw/4:ih/4:flags=area,signalstats\" -show_entries "
                 "frame=pts_time:frame_tags=lavfi.signalstats.YAVG "
                 "-of csv=p=0");
  std::istringstream lines(r.output);
  double last = -1;
  for (std::string line; std::getline(lines, line);) {
    double time = 0, luma = 0;
    if (std::sscanf(line.c_str(), "%lf,%lf", &time, &luma) != 2) continue;
    const bool repeat = std::abs(luma - last) < 0.5;
    last = luma;
    marks.repeats += repeat;
    // A mark in the last half second may have lost its click to the end of the sound.
    if (luma > 150 && !repeat && !clicks.empty() && time < sound.end - 0.5) {
      marks.white.push_back(marks.pictures);
      const double click = *std::min_element(clicks.begin(), clicks.end(), [&](double a, double b) {
        return std::abs(a - time) < std::abs(b - time);
      });
      marks.offsetsMs.push_back((click - time) * 1000);
    }
    ++marks.pictures;
  }
  return marks;
}

std::string DecodeErrors(const std::string& file) {
  const CommandResult r = RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1");
  return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output;
}

std::string TimestampsOutOfOrder(const std::string& file) {
  const CommandResult r = RunCommand(
      "ffprobe -v error -show_entries packet=stream_index,dts -of "
      "csv=p=0 '" +
      file + "' 2>&1");
  if (r.exitCode != 0) return "ffprobe: exit " + std::to_string(r.exitCode) + ": " + r.output;
  std::map<int, long long> last;
  std::map<int, int> count;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    int stream = 0;
    long long dts = 0;
    if (std::sscanf(line.c_str(), "%d,%lld", &stream, &dts) != 2) continue;  // no DTS
    const int n = count[stream]++;
    const auto before = last.find(stream);
    if (before != last.end() && dts < before->second)
      return "stream " + std::to_string(stream) + " packet " + std::to_string(n) + ": DTS " +
             std::to_string(dts) + " after " + std::to_string(before->second);
    last[stream] = dts;
  }
  return "";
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
