// What the splitter_dump tests share: the tool's output files read back, ffprobe's and ffmpeg's
// view of the same input, and the recipes of the streams peers make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kalemspl/parser/tests/parser_test_helpers.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "tools/splitter_dump/dump.h"

namespace splitter_test {

using kalem::test::MakeStream;
using kalem::test::ReadFileBytes;
using venc::fixture::TempDir;
inline venc::fixture::ToolResult Shell(const std::string& command) {
  return venc::fixture::Run(command);
}

// splitter_dump's run in this process (a sanitized program's start costs more than the run
// of a short file), into the folder `out`: its exit code, its report and its messages.
struct DumpRun {
  int code = -1;
  std::string report, messages;
};
DumpRun DumpInProcess(const std::string& input, const std::filesystem::path& out,
                      const splitter_dump::Options& options);

// The splitter_dump program run on `input` into the folder `out`, its `options` first, with
// a registry of its own in `dir`: what the tool itself answers (its exit code, its lines).
venc::fixture::ToolResult RunTool(const TempDir& dir, const std::string& input,
                                  const std::filesystem::path& out,
                                  const std::string& options = "");
// The same run in this process, for what the pins deliver, `options` ("--seek SECONDS",
// "--streaming") as the tool takes them: its exit status as a shell gives it, and its
// report followed by its messages.
venc::fixture::ToolResult RunDump(const TempDir& dir, const std::string& input,
                                  const std::filesystem::path& out,
                                  const std::string& options = "");

// A suite's folder, made before its first case and removed after its last: `Suite::Make`
// writes the suite's inputs there once, and says in `made_` whether it could.
template <class Suite, class Param>
class SuiteFolder : public testing::TestWithParam<Param> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    made_ = Suite::Make();
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  static inline std::unique_ptr<TempDir> dir_;
  static inline bool made_ = false;
};

inline constexpr char kVideo[] = "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 ";
inline constexpr char kTone[] = "-f lavfi -i sine=frequency=440:duration=2 ";
inline constexpr char kVideoAndTone[] =
    "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 "
    "-f lavfi -i sine=frequency=440:duration=2 ";

struct PinExpectation {
  const char* stem;         // "1-video"
  const char* map;          // ffmpeg's stream specifier
  int samplesPerFrame = 0;  // audio
};

// The pins of a stream of each kind.
inline const std::vector<PinExpectation> kVideoAudio = {{"1-video", "0:v:0"},
                                                        {"2-audio", "0:a:0", 1152}};
inline const std::vector<PinExpectation> kVideoOnly = {{"1-video", "0:v:0"}};
inline const std::vector<PinExpectation> kAc3Only = {{"1-audio", "0:a:0", 1536}};
inline const std::vector<PinExpectation> kAacOnly = {{"1-audio", "0:a:0", 1024}};
// Twenty seconds of pictures and a tone: long enough for the measuring passes to jump.
inline constexpr char kTwentySeconds[] =
    "-f lavfi -i testsrc=size=176x144:rate=25:duration=20 "
    "-f lavfi -i sine=frequency=440:duration=20 ";
// Three minutes whose frames' lengths vary: a tone, pink noise, a higher tone.
inline constexpr char kToneNoiseTone[] =
    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 "
    "-f lavfi -i anoisesrc=d=60:c=pink:r=44100:a=0.3 "
    "-f lavfi -i sine=frequency=3000:sample_rate=44100:duration=60 "
    "-filter_complex [0][1][2]concat=n=3:v=0:a=1 -ac 2 ";

// A program stream's packs and packets, in order, found by their lengths.
std::vector<std::vector<uint8_t>> PiecesOf(const std::vector<uint8_t>& ps);
// The packets of one stream id taken out of a program stream (ffmpeg writes no bare PES).
std::vector<uint8_t> PesPacketsOf(const std::vector<uint8_t>& ps, int streamId);
// Each key picture's start code prefix left at the end of its video packet, the rest of the
// header opening the next.
std::vector<uint8_t> SplitKeyPictureStartCodes(const std::vector<uint8_t>& ps);

// A pin's ".type" file: name and value per line.
std::map<std::string, std::string> ReadFields(const std::filesystem::path& path);
long long Number(const std::map<std::string, std::string>& fields, const std::string& name);
// One unit's length in 100-ns units as a pin's type gives it: an audio frame of
// `samplesPerFrame` samples, or a picture when that is 0.
long long UnitDuration(int samplesPerFrame, const std::map<std::string, std::string>& type);

// One line of a pin's ".samples" file.
struct Sample {
  long length = 0;
  bool timed = false;
  long long start = 0, stop = 0;
  bool discontinuity = false;
};
std::vector<Sample> ReadSamples(const std::filesystem::path& path);
// The latest stop of the timed samples; -1 when none is timed.
long long LastStop(const std::vector<Sample>& samples);
// What arrives last: the latest stop is `end`, within `unit`.
void ExpectLastStop(const std::vector<Sample>& samples, long long end, long long unit);

using Fields = std::map<std::string, std::string>;

// What ffprobe says of one stream of a file, asked in one run that reads the whole file
// once, with the missing presentation times filled in (+genpts); the times as the file
// stamps them take a second run, only where they change an answer. Each ffprobe start
// costs more than reading these files.
struct StreamProbe {
  Fields facts;                // the stream's, and "format_duration", the file's
  std::vector<Fields> genpts;  // each packet's pts, dts, duration, size and flags, filled in
};
// Kept per file and stream while the file stays as it was.
const StreamProbe& Probe(const std::string& file, const std::string& map);
Fields ProbeStream(const std::string& file, const std::string& map);
// One entry of each packet that has it.
std::vector<long long> Entries(const std::vector<Fields>& packets, const std::string& entry);
// Every unit's time stamp in the stream's time base.
std::vector<long long> ProbeTimes(const std::string& file, const std::string& map);

// One packet as ffprobe lists it: its time (as ProbeTimes chooses), size and duration.
struct ProbedPacket {
  long long time;
  long long size;
  bool key;
  long long duration;  // 0 when ffprobe gives none
};
std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& map);
// Where ffprobe's packets of a stream end: the latest time plus that packet's duration.
long long ProbeEnd(const std::string& file, const std::string& map);
// Where ffprobe's packets of a stream start and end by their presentation times, filled in.
std::pair<long long, long long> ProbeSpan(const std::string& file, const std::string& map);

// The streams `maps` of `source` as ffmpeg copies them out, each into `stem` and its place.
std::vector<std::vector<uint8_t>> CopyOut(const std::string& source,
                                          const std::vector<std::string>& maps,
                                          const std::string& stem);
std::vector<std::string> MapsOf(const std::vector<PinExpectation>& pins);
// A stream's length in 100-ns units as files joined one after another give it.
long long JoinedLength(const std::vector<std::string>& files, const std::string& map);

struct TimeBase {
  long long num = 1, den = 90000;
};
TimeBase ParseTimeBase(const std::string& text);
// 100-ns units after the base, truncated as the splitter converts 90 kHz stamps.
long long ToReferenceTime(long long pts, long long base, const TimeBase& tb);
long long To90kHz(long long time, const TimeBase& tb);

// A sought video pin's bytes less the sequence header that opens them.
std::vector<uint8_t> AfterRepeatedSequenceHeader(const std::string& stem);
// "1-audio: 250 samples, duration 60000000" as splitter_dump prints it: the duration.
long long PrintedDuration(const std::string& output, const std::string& stem);

// ffmpeg's arguments for a tone; under pink noise into twolame; into ffmpeg's Layer II.
std::string Tone(int frequency, int rate, int channels, int seconds = 21);
std::string TwoLame(int rate, int channels, int kbits, int seconds);
std::string Mp2(int frequency, int rate, int channels, int kbits, int seconds = 21);

}  // namespace splitter_test
