#include "mp4_test_helpers.h"

#include <cstdlib>
#include <sstream>

#include "general/os/tests/os_test_helpers.h"

namespace mp4test {

namespace {

// One line of ffprobe's hex dump: "00000010: 0001 2008 ...  text".
void AppendHexLine(const std::string& line, std::vector<uint8_t>* out) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  const std::string hex = line.substr(colon + 2, 40);
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out->push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
}

int64_t Number(const std::string& value) { return value == "N/A" ? 0 : std::stoll(value); }

}  // namespace

bool MakeMedia(const std::string& args, const std::string& path) {
  int status = 0;
  ostest::RunCommand("ffmpeg -nostdin -v error -y " + args + " '" + path + "' 2>&1", &status);
  return status == 0;
}

Stream Probe(const std::string& path, const std::string& selector) {
  int status = 0;
  const std::string text = ostest::RunCommand(
      "ffprobe -v error -select_streams " + selector +
          " -show_entries stream=codec_name,codec_tag_string,time_base,extradata"
          ":packet=pts,dts,duration,flags,data,data_hash -show_data -show_data_hash MD5 '" +
          path + "'",
      &status);
  Stream stream;
  if (status != 0) return stream;
  std::istringstream lines(text);
  std::string line;
  std::vector<uint8_t>* dump = nullptr;
  while (std::getline(lines, line)) {
    if (dump && !line.empty() && line.find(':') == 8) {
      AppendHexLine(line, dump);
      continue;
    }
    dump = nullptr;
    const size_t eq = line.find('=');
    if (line == "[PACKET]") stream.units.emplace_back();
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    Unit* unit = stream.units.empty() ? nullptr : &stream.units.back();
    if (key == "codec_name") stream.codec = value;
    if (key == "codec_tag_string") stream.codecTag = value;
    if (key == "time_base")
      stream.timeScale = uint32_t(std::stoul(value.substr(value.find('/') + 1)));
    if (key == "extradata") dump = &stream.extradata;
    if (!unit) continue;
    if (key == "pts") unit->pts = Number(value);
    if (key == "dts") unit->dts = Number(value);
    if (key == "duration") unit->duration = Number(value);
    if (key == "flags") unit->key = value.find('K') != std::string::npos;
    if (key == "data") dump = &unit->data;
    if (key == "data_hash") unit->hash = value;
  }
  return stream;
}

std::string ProbeEntries(const std::string& path, const std::string& entries) {
  int status = 0;
  return ostest::RunCommand("ffprobe -v error -show_entries " + entries +
                                " -of default=noprint_wrappers=1 '" + path + "' 2>&1",
                            &status);
}

std::string DecodeErrors(const std::string& path) {
  int status = 0;
  std::string text = ostest::RunCommand(
      "ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null - 2>&1", &status);
  if (status != 0 && text.empty()) text = "ffmpeg failed";
  return text;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ostest::ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace mp4test
