// Shared pieces of the parsing library's tests: a second parser that records every
// header, a driver that feeds a parser in pieces, and streams made by ffmpeg.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kalemspl/parser/internal/stream_detector.h"
#include "kalemspl/parser/parser_manager.h"
#include "kalemspl/parser/start_code_parser.h"

namespace kalem::test {

struct SeenBlock {
  uint32_t id = 0;
  int64_t position = -1;
  std::vector<uint8_t> data;

  template <class Fields>
  Fields As() const {
    Fields fields{};
    std::memcpy(&fields, data.data(), std::min(sizeof fields, data.size()));
    return fields;
  }
};

struct SeenUnit {
  int64_t position = -1;
  int32_t length = 0;
  uint32_t kind = 0;
  int64_t pts = -1;
  int64_t dts = -1;
  int64_t ms = -1;
  bool operator==(const SeenUnit&) const = default;
};
void PrintTo(const SeenUnit& unit, std::ostream* os);

// The parts one after the other.
inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Builds hand-made headers most significant bit first.
class BitWriter {
 public:
  BitWriter& Put(uint64_t value, int bits);
  BitWriter& Bytes(std::initializer_list<uint8_t> bytes);
  // The bytes so far, the last one padded with zero bits.
  std::vector<uint8_t> Take() const;

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 8;  // bits used of the last byte
};

// Keeps a copy of every header the parser dispatches.
class BlockRecorder final : public StreamDetector {
 public:
  BlockRecorder();
  std::vector<SeenBlock> blocks;

 private:
  uint32_t Record(ParserInfoBlock& block);
};

struct ParseRun {
  std::vector<SeenBlock> blocks;
  std::vector<SeenUnit> units;
  uint32_t error = 0;  // the first code other than success or need-more
};

// Feeds `bytes` in pieces of `piece` bytes to a reset parser whose output is opened
// one unit per header and which records its headers, takes every unit, ends the data.
ParseRun RunParser(StartCodeParser& parser, const std::vector<uint8_t>& bytes, size_t piece);
// Takes and releases every complete unit of an output.
void TakeUnits(StreamOutput& output, std::vector<SeenUnit>& units);

// Reads an input through a manager's chain in 16384-byte pieces the way the splitter
// does: from wherever the dispatcher asks, ending the data at the end, until `done`
// or nothing more is asked. Units go to `units` when given. 0, or the first error.
// `source`: the output whose units are taken, the main parser's when null.
uint32_t Drive(ParserManager& manager, const std::vector<uint8_t>& bytes,
               std::vector<SeenUnit>* units, const std::function<bool()>& done,
               StreamOutput* source = nullptr);

// Detects the stream, measures it, then parses it from the first byte with a recorder.
struct Survey {
  uint32_t type = 0;
  uint32_t error = 0;
  ParseRun listing;
  int64_t durationMs = -1;
  int64_t durationTime = -1;
  int64_t unitCount = -1;
};
Survey SurveyStream(ParserManager& manager, const std::vector<uint8_t>& bytes);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Runs "ffmpeg -nostdin -v error -y ARGUMENTS PATH" (once per test run for each ARGUMENTS and
// PATH's extension) and reads what it wrote.
std::vector<uint8_t> MakeStream(const std::string& arguments, const std::string& path);
// MakeStream's arguments for a WAV file of 30 s of 16-bit stereo music-like sound, whose samples
// hold sync words enough to be taken for a few audio frames.
inline const char* const kMusicWav =
    "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)*sin(2*PI*0.5*t)+0.2*sin(2*PI*1234*t):s=44100:d=30' "
    "-ac 2 -c:a pcm_s16le -f wav";
// Each header field ffmpeg's trace_headers prints, its values in stream order. MPEG-1
// streams are read with the MPEG-2 reader, which knows their headers too.
std::map<std::string, std::vector<long long>> TraceFields(const std::string& path);
// One entry of ffprobe's packets of the selected streams ("size", "pts_time", ...); -1 for N/A.
std::vector<double> ProbePackets(const std::string& path, const std::string& entry,
                                 const std::string& streams = "0");

}  // namespace kalem::test
