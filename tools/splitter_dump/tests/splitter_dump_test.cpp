// splitter_dump on files ffmpeg makes: the pins the splitter offers, each pin's
// bytes against ffmpeg's copy of the stream, its sample times against ffprobe's
// time stamps and its media type against ffprobe's stream facts.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "kalemspl/parser/tests/parser_test_helpers.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "tools/splitter_dump/dump.h"

namespace {

using kalem::test::MakeStream;
using kalem::test::ReadFileBytes;
using RunTool = decltype(&venc::fixture::Run);
const RunTool Shell = &venc::fixture::Run;
using venc::fixture::TempDir;

constexpr char kVideo[] = "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 ";
constexpr char kTone[] = "-f lavfi -i sine=frequency=440:duration=2 ";
constexpr char kVideoAndTone[] =
    "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 "
    "-f lavfi -i sine=frequency=440:duration=2 ";

struct PinExpectation {
  const char* stem;         // "1-video"
  const char* map;          // ffmpeg's stream specifier
  int samplesPerFrame = 0;  // audio
};

struct DumpCase {
  const char* name;
  std::string arguments;  // ffmpeg's, the output file added
  const char* file;
  std::vector<PinExpectation> pins;
  // Bytes cut out of the made file instead: the packets of this PES stream id.
  int pesStreamId = 0;
  // Made by GStreamer's mpegpsmux at its defaults instead: its inputs, each ending in "m.".
  std::string mpegpsmuxInputs = {};
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

// A program stream's packs and packets, in order, found by their lengths.
std::vector<std::vector<uint8_t>> PiecesOf(const std::vector<uint8_t>& ps) {
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at + 6 <= ps.size() && ps[at + 2] == 1;) {
    const int code = ps[at + 3];
    const size_t length = code == 0xBA   ? 14 + (ps[at + 13] & 7u)
                          : code == 0xB9 ? 4
                                         : 6 + (static_cast<size_t>(ps[at + 4]) << 8 | ps[at + 5]);
    pieces.emplace_back(ps.begin() + at, ps.begin() + std::min(at + length, ps.size()));
    at += length;
  }
  return pieces;
}

// ffmpeg writes no bare PES streams: the packets of one stream id are taken out of a
// program stream.
std::vector<uint8_t> PesPacketsOf(const std::vector<uint8_t>& ps, int streamId) {
  std::vector<uint8_t> kept;
  for (const auto& piece : PiecesOf(ps))
    if (piece[3] == streamId) kept.insert(kept.end(), piece.begin(), piece.end());
  return kept;
}

// Each video packet that holds a key picture's header keeps only its start code prefix
// (00 00 01): the rest of the header opens the next video packet, as some encoder
// layouts have it. The header is read in that later packet, but the picture starts in
// the earlier one.
std::vector<uint8_t> SplitKeyPictureStartCodes(const std::vector<uint8_t>& ps) {
  auto pieces = PiecesOf(ps);
  auto setLength = [](std::vector<uint8_t>& packet) {
    packet[4] = static_cast<uint8_t>((packet.size() - 6) >> 8);
    packet[5] = static_cast<uint8_t>(packet.size() - 6);
  };
  int split = 0;
  for (size_t i = 0, next = 0; i < pieces.size(); ++i) {
    if (pieces[i][3] != 0xE0) continue;
    for (next = i + 1; next < pieces.size() && pieces[next][3] != 0xE0;) ++next;
    if (next == pieces.size()) break;
    std::vector<uint8_t>& packet = pieces[i];
    const uint8_t key[] = {0, 0, 1, 0};
    auto at = packet.begin() + 9 + packet[8];
    for (; (at = std::search(at, packet.end(), key, key + 4)) != packet.end(); ++at)
      if (packet.end() - at >= 6 && ((at[5] >> 3) & 7) == 1) break;
    if (at == packet.end()) continue;
    std::vector<uint8_t>& later = pieces[next];
    later.insert(later.begin() + 9 + later[8], at + 3, packet.end());
    packet.erase(at + 3, packet.end());
    setLength(packet);
    setLength(later);
    ++split;
  }
  EXPECT_GT(split, 1) << "no key picture to split";
  std::vector<uint8_t> joined;
  for (const auto& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  return joined;
}

std::map<std::string, std::string> ReadFields(const std::filesystem::path& path) {
  std::map<std::string, std::string> fields;
  std::ifstream file(path);
  for (std::string name, value; file >> name >> value;) fields[name] = value;
  return fields;
}

long long Number(const std::map<std::string, std::string>& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? -1 : std::stoll(it->second);
}

struct Sample {
  long length = 0;
  bool timed = false;
  long long start = 0, stop = 0;
  bool discontinuity = false;
};

std::vector<Sample> ReadSamples(const std::filesystem::path& path) {
  std::vector<Sample> samples;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    Sample sample;
    std::string start, stop, flags;
    fields >> sample.length >> start >> stop >> flags;
    sample.timed = start != "-";
    sample.discontinuity = flags.find('D') != std::string::npos;
    if (sample.timed) {
      sample.start = std::stoll(start);
      sample.stop = std::stoll(stop);
    }
    samples.push_back(sample);
  }
  return samples;
}

using Fields = std::map<std::string, std::string>;

// What ffprobe says of one stream of a file, asked in two runs that each read the whole
// file once: as the file stamps its packets, and with the missing presentation times
// filled in (+genpts). Each ffprobe start costs more than reading these files.
struct StreamProbe {
  Fields facts;                // the stream's, and "format_duration", the file's
  std::vector<Fields> as;      // each packet's pts, dts and size, as stamped
  std::vector<Fields> genpts;  // each packet's pts, dts, duration, size and flags, filled in
};

// ffprobe's compact lines, "section|name=value|...": each section's name and fields.
std::vector<std::pair<std::string, Fields>> ReadCompact(const std::string& output) {
  std::vector<std::pair<std::string, Fields>> sections;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream parts(line);
    std::string section, part;
    std::getline(parts, section, '|');
    Fields fields;
    while (std::getline(parts, part, '|'))
      if (auto eq = part.find('='); eq != std::string::npos)
        fields[part.substr(0, eq)] = part.substr(eq + 1);
    sections.emplace_back(section, std::move(fields));
  }
  return sections;
}

// The two runs over the streams `select` picks (ffprobe's option; empty: all of them,
// which cost no more than one), each stream's facts and packets by its stream index;
// quiet, so that ffprobe's complaints about a damaged stream do not mix with the lists.
std::map<int, StreamProbe> ProbeRuns(const std::string& file, const std::string& select) {
  const std::string ffprobe = "ffprobe -v quiet -of compact " + select;
  std::map<int, StreamProbe> streams;
  std::string duration;
  for (auto& [section, fields] : ReadCompact(
           Shell(ffprobe +
                 " -show_entries stream=index,codec_type,codec_name,width,height,r_frame_rate,"
                 "profile,level,sample_rate,channels,bit_rate,time_base,duration:format=duration:"
                 "packet=stream_index,pts,dts,size '" +
                 file + "'")
               .output)) {
    if (section == "packet") streams[std::stoi(fields["stream_index"])].as.push_back(fields);
    else if (section == "stream") streams[std::stoi(fields["index"])].facts = fields;
    else if (section == "format") duration = fields["duration"];
  }
  for (auto& [section, fields] : ReadCompact(
           Shell(
               ffprobe +
               " -fflags +genpts -show_entries packet=stream_index,pts,dts,duration,size,flags '" +
               file + "'")
               .output))
    if (section == "packet") streams[std::stoi(fields["stream_index"])].genpts.push_back(fields);
  for (auto& [index, stream] : streams) stream.facts["format_duration"] = duration;
  return streams;
}

// Kept per file and stream while the file stays as it was; the Nth video or audio stream
// ("0:v:N", "0:a:N") from the runs over all of the file's streams.
const StreamProbe& Probe(const std::string& file, const std::string& map) {
  return venc::fixture::KeptPerFile(file, map, [&] {
    char kind = 0, more = 0;
    int nth = -1;
    if (std::sscanf(map.c_str(), "0:%c:%d%c", &kind, &nth, &more) == 2 &&
        (kind == 'v' || kind == 'a')) {
      const auto& all = venc::fixture::KeptPerFile(file, "", [&] { return ProbeRuns(file, ""); });
      const std::string type = kind == 'v' ? "video" : "audio";
      for (const auto& [index, stream] : all)
        if (auto it = stream.facts.find("codec_type");
            it != stream.facts.end() && it->second == type && nth-- == 0)
          return stream;
      return StreamProbe{};
    }
    const auto picked = ProbeRuns(file, "-select_streams " + map.substr(2));
    return picked.empty() ? StreamProbe{} : picked.begin()->second;
  });
}

// ffprobe's facts of one stream.
Fields ProbeStream(const std::string& file, const std::string& map) {
  return Probe(file, map).facts;
}

// One entry of each packet that has it.
std::vector<long long> Entries(const std::vector<Fields>& packets, const std::string& entry) {
  std::vector<long long> values;
  for (const Fields& packet : packets)
    if (auto it = packet.find(entry);
        it != packet.end() && !it->second.empty() && it->second != "N/A")
      values.push_back(std::stoll(it->second));
  return values;
}

// ffmpeg stamps few packets of an elementary stream: their decoding times cover the same
// times then.
bool Stamped(const StreamProbe& probe) {
  return Entries(probe.as, "pts").size() * 2 >= Entries(probe.as, "dts").size();
}

// Every unit's time stamp in the stream's time base: the packets' (ffmpeg filling the
// missing ones) in a multiplex; in an elementary stream the decoding times.
std::vector<long long> ProbeTimes(const std::string& file, const std::string& map) {
  const StreamProbe& probe = Probe(file, map);
  return Stamped(probe) ? Entries(probe.genpts, "pts") : Entries(probe.as, "dts");
}

// One packet as ffprobe lists it: its time (as ProbeTimes chooses), size and duration.
struct ProbedPacket {
  long long time;
  long long size;
  bool key;
  long long duration;  // 0 when ffprobe gives none
};

std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& map) {
  const StreamProbe& probe = Probe(file, map);
  const std::string time = Stamped(probe) ? "pts" : "dts";
  std::vector<ProbedPacket> packets;
  for (Fields packet : probe.genpts) {
    const std::string& duration = packet["duration"];
    if (packet["size"].empty() || packet[time].empty() || packet[time] == "N/A") continue;
    packets.push_back({std::stoll(packet[time]), std::stoll(packet["size"]),
                       packet["flags"].find('K') != std::string::npos,
                       duration == "N/A" || duration.empty() ? 0 : std::stoll(duration)});
  }
  return packets;
}

// Where ffprobe's packets of a stream end: the latest time plus that packet's duration.
long long ProbeEnd(const std::string& file, const std::string& map) {
  long long end = -1;
  for (const ProbedPacket& packet : ProbePackets(file, map))
    end = std::max(end, packet.time + packet.duration);
  return end;
}

// The streams `maps` of `source` as ffmpeg copies them out, all in one run, each into
// its own file: `stem` and the stream's place in `maps`.
std::vector<std::vector<uint8_t>> CopyOut(const std::string& source,
                                          const std::vector<std::string>& maps,
                                          const std::string& stem) {
  std::string outputs;
  for (size_t i = 0; i < maps.size(); ++i)
    outputs += " -map " + maps[i] + " -c copy -f data '" + stem + std::to_string(i) + "'";
  std::vector<std::vector<uint8_t>> copies(maps.size());
  if (Shell("ffmpeg -nostdin -v error -y -i '" + source + "'" + outputs).status != 0) return copies;
  for (size_t i = 0; i < maps.size(); ++i) copies[i] = ReadFileBytes(stem + std::to_string(i));
  return copies;
}

std::vector<std::string> MapsOf(const std::vector<PinExpectation>& pins) {
  std::vector<std::string> maps;
  for (const PinExpectation& pin : pins) maps.push_back(pin.map);
  return maps;
}

// A stream's length in 100-ns units as files joined one after another give it: each
// file's stretch from its earliest stamp to the end of its latest packet, added up.
long long JoinedLength(const std::vector<std::string>& files, const std::string& map) {
  long long ticks = 0;
  for (const std::string& file : files) {
    long long first = -1, end = -1;
    for (const ProbedPacket& packet : ProbePackets(file, map)) {
      first = first < 0 ? packet.time : std::min(first, packet.time);
      end = std::max(end, packet.time + packet.duration);
    }
    ticks += end - first;
  }
  return ticks * 1000 / 9;
}

struct TimeBase {
  long long num = 1, den = 90000;
};
TimeBase ParseTimeBase(const std::string& text) {
  TimeBase base;
  std::sscanf(text.c_str(), "%lld/%lld", &base.num, &base.den);
  return base;
}

// 100-ns units after the base, truncated as the splitter converts 90 kHz stamps.
long long ToReferenceTime(long long pts, long long base, const TimeBase& tb) {
  if (tb.num == 1 && tb.den == 90000) return static_cast<long long>((pts - base) * 1000.0 / 9.0);
  return static_cast<long long>(static_cast<double>(pts - base) * tb.num * 1e7 / tb.den);
}

class SplitterDump : public testing::TestWithParam<DumpCase> {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Makes the input; false when the case cannot run here.
  bool MakeInput(const DumpCase& c) {
    input_ = Path(c.file);
    made_ = c.mpegpsmuxInputs.empty()
                ? MakeStream(c.arguments, c.pesStreamId ? Path("whole.vob") : input_)
                : MpegpsmuxStream(c.mpegpsmuxInputs, input_);
    if (made_.empty()) return false;
    if (c.pesStreamId) {
      source_ = Path("whole.vob");
      venc::fixture::WriteFile(input_, PesPacketsOf(made_, c.pesStreamId));
    } else {
      source_ = input_;
    }
    return true;
  }

  static std::vector<uint8_t> MpegpsmuxStream(const std::string& inputs, const std::string& path) {
    const auto made = Shell("gst-launch-1.0 -q mpegpsmux name=m ! filesink location='" + path +
                            "' " + inputs + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return made.status == 0 ? ReadFileBytes(path) : std::vector<uint8_t>{};
  }

  std::filesystem::path Dump() {
    const std::filesystem::path out = dir_ / "out";
    const auto ran =
        Shell("KR4_REGISTRY='" + Path("registry") + "' " KR4_BIN_DIR "/splitter_dump '" + input_ +
              "' '" + out.string() + "'");
    EXPECT_EQ(ran.status, 0) << ran.output;
    return out;
  }

  // What ffprobe says of one stream, asked once.
  struct Probed {
    std::map<std::string, std::string> facts;
    std::vector<long long> times;
    long long end;
  };
  std::vector<Probed> ProbeAll(const DumpCase& c) {
    std::vector<Probed> probed;
    for (const PinExpectation& pin : c.pins)
      probed.push_back({ProbeStream(source_, pin.map), ProbeTimes(source_, pin.map),
                        ProbeEnd(source_, pin.map)});
    return probed;
  }

  // The smallest first time stamp over the source's streams: stream time 0. A transport
  // program is timed by its MPEG video and audio only, so ADTS audio beside them is not.
  static long long BaseTime(const std::vector<Probed>& streams) {
    long long base = -1;
    for (const Probed& stream : streams) {
      if (stream.times.empty()) continue;
      const long long first = *std::min_element(stream.times.begin(), stream.times.end());
      base = base < 0 ? first : std::min(base, first);
    }
    return base;
  }

  static void ExpectTimes(const Probed& stream, const std::vector<Sample>& samples,
                          long long unitDuration, long long base) {
    const TimeBase tb = ParseTimeBase(stream.facts.at("time_base"));
    std::set<long long> probed;
    for (long long pts : stream.times) probed.insert(ToReferenceTime(pts, base, tb));
    std::set<long long> ours;
    for (const Sample& sample : samples)
      if (sample.timed) ours.insert(sample.stop - unitDuration);
    // 90 kHz stamps convert exactly; others are whole ticks apart from ffprobe's exact times.
    const long long tolerance = tb.den == 90000 && tb.num == 1 ? 0 : 60;
    auto near = [tolerance](const std::set<long long>& set, long long t) {
      auto it = set.lower_bound(t - tolerance);
      return it != set.end() && *it <= t + tolerance;
    };
    // A unit ending before half its duration past time 0 goes out without times.
    for (long long t : probed)
      if (t >= -unitDuration / 2) {
        EXPECT_TRUE(near(ours, t)) << "ffprobe's " << t << " missing";
      }
    for (long long t : ours) EXPECT_TRUE(near(probed, t)) << "our " << t << " not ffprobe's";
    // What arrives last: the latest sample ends where ffprobe's last packet does.
    long long lastStop = -1;
    for (const Sample& sample : samples)
      if (sample.timed) lastStop = std::max(lastStop, sample.stop);
    EXPECT_NEAR(lastStop, ToReferenceTime(stream.end, base, tb), unitDuration)
        << "the last sample's stop";
  }

  static void ExpectVideoType(std::map<std::string, std::string> probed,
                              const std::map<std::string, std::string>& type,
                              const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(Number(type, "width"), std::stoll(probed["width"]));
    EXPECT_EQ(Number(type, "height"), std::stoll(probed["height"]));
    const TimeBase rate = ParseTimeBase(probed["r_frame_rate"]);
    EXPECT_EQ(Number(type, "avg_time_per_frame"), 10000000 * rate.den / rate.num);
    // The format block carries the stream's first sequence header (and its extension).
    const std::string header = type.at("sequence_header");
    std::string start;
    char digits[3];
    for (size_t i = 0; i < header.size() / 2 && i < bytes.size(); ++i) {
      std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
      start += digits;
    }
    EXPECT_EQ(header, start);
    const long long rateValue =
        (static_cast<long long>(bytes[8]) << 10 | bytes[9] << 2 | bytes[10] >> 6);
    EXPECT_EQ(Number(type, "bit_rate"), rateValue * 400);
    if (type.at("subtype") != "mpeg2_video") return;
    static const std::map<std::string, long long> kProfiles = {
        {"Simple", 1}, {"Main", 2}, {"SNR Scalable", 3}, {"Spatially Scalable", 4}, {"High", 5}};
    static const std::map<long long, long long> kLevels = {{4, 4}, {6, 3}, {8, 2}, {10, 1}};
    EXPECT_EQ(Number(type, "profile"), kProfiles.at(probed["profile"]));
    EXPECT_EQ(Number(type, "level"), kLevels.at(std::stoll(probed["level"])));
  }

  static void ExpectAudioType(std::map<std::string, std::string> probed,
                              const std::map<std::string, std::string>& type) {
    EXPECT_EQ(Number(type, "sample_rate"), std::stoll(probed["sample_rate"]));
    EXPECT_EQ(Number(type, "channels"), std::stoll(probed["channels"]));
    if (probed["bit_rate"] != "N/A" && type.at("format_tag") != "6144") {
      EXPECT_EQ(Number(type, "avg_bytes_per_sec") * 8, std::stoll(probed["bit_rate"]));
    }
  }

  TempDir dir_;
  std::string input_;
  std::string source_;  // the file ffmpeg made, which ffprobe judges
  std::vector<uint8_t> made_;
};

TEST_P(SplitterDump, PinsDeliverWhatFfmpegCopiesOutWithItsTimesAndFacts) {
  const DumpCase& c = GetParam();
  ASSERT_TRUE(MakeInput(c)) << "ffmpeg could not make " << c.file;
  const std::filesystem::path out = Dump();
  std::vector<std::string> stems;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    if (entry.path().extension() == ".bin") stems.push_back(entry.path().stem().string());
  std::sort(stems.begin(), stems.end());
  std::vector<std::string> expected;
  for (const PinExpectation& pin : c.pins) expected.push_back(pin.stem);
  ASSERT_EQ(stems, expected);
  const std::vector<Probed> streams = ProbeAll(c);
  const long long base = BaseTime(streams);
  const auto copies = CopyOut(source_, MapsOf(c.pins), Path("copy"));
  for (size_t i = 0; i < c.pins.size(); ++i) {
    const PinExpectation& pin = c.pins[i];
    SCOPED_TRACE(pin.stem);
    const std::filesystem::path stem = out / pin.stem;
    const auto bytes = ReadFileBytes(stem.string() + ".bin");
    EXPECT_TRUE(bytes == copies[i]);
    const auto type = ReadFields(stem.string() + ".type");
    const auto samples = ReadSamples(stem.string() + ".samples");
    ASSERT_FALSE(samples.empty());
    long long unitDuration = Number(type, "avg_time_per_frame");
    if (pin.samplesPerFrame) {
      const double ticks = pin.samplesPerFrame * 90000.0 / Number(type, "sample_rate");
      unitDuration = static_cast<long long>(ticks * 1000.0 / 9.0);
      ExpectAudioType(streams[i].facts, type);
    } else {
      ExpectVideoType(streams[i].facts, type, bytes);
    }
    ExpectTimes(streams[i], samples, unitDuration, base);
  }
}

const std::vector<PinExpectation> kVideoAudio = {{"1-video", "0:v:0"}, {"2-audio", "0:a:0", 1152}};
const std::vector<PinExpectation> kVideoOnly = {{"1-video", "0:v:0"}};
const std::vector<PinExpectation> kAc3Only = {{"1-audio", "0:a:0", 1536}};
const std::vector<PinExpectation> kAacOnly = {{"1-audio", "0:a:0", 1024}};

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterDump,
    testing::Values(
        DumpCase{
            "mpeg1_system",
            std::string(kVideoAndTone) + "-c:v mpeg1video -b:v 300k -c:a mp2 -ar 44100 -f mpeg",
            "sys.mpg", kVideoAudio},
        DumpCase{"video_cd", std::string(kVideoAndTone) + "-target pal-vcd -s 176x144", "vcd.mpg",
                 kVideoAudio},
        DumpCase{"dvd_program",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -b:v 500k -bf 2 -c:a mp2 -ar 48000 "
                                              "-f vob",
                 "dvd.vob", kVideoAudio},
        DumpCase{"transport_mp2",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -c:a mp2 -ar 48000 -f mpegts",
                 "mp2.ts", kVideoAudio},
        DumpCase{"transport_aac",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -c:a aac -ar 48000 -f mpegts",
                 "aac.ts",
                 {{"1-video", "0:v:0"}, {"2-audio", "0:a:0", 1024}}},
        DumpCase{"pes_video",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -b:v 500k -bf 2 -c:a mp2 -ar 48000 "
                                              "-f vob",
                 "video.pes",
                 {{"1-video", "0:v:0"}},
                 0xE0},
        DumpCase{"pes_audio",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -b:v 500k -c:a mp2 -ar 48000 -f vob",
                 "audio.pes",
                 {{"1-audio", "0:a:0", 1152}},
                 0xC0},
        DumpCase{"es_mpeg1_video", std::string(kVideo) + "-c:v mpeg1video -f mpeg1video", "v.m1v",
                 kVideoOnly},
        DumpCase{"es_mpeg2_video", std::string(kVideo) + "-c:v mpeg2video -bf 2 -f mpeg2video",
                 "v.m2v", kVideoOnly},
        DumpCase{"es_mp2",
                 std::string(kTone) + "-c:a mp2 -ar 44100 -f mp2",
                 "a.mp2",
                 {{"1-audio", "0:a:0", 1152}}},
        DumpCase{"es_ac3", std::string(kTone) + "-c:a ac3 -ar 48000 -f ac3", "a.ac3", kAc3Only},
        DumpCase{"es_aac", std::string(kTone) + "-c:a aac -ar 44100 -f adts", "a.aac", kAacOnly},
        DumpCase{"program_lpcm",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -c:a pcm_dvd -ar 48000 -f vob",
                 "lpcm.vob", kVideoOnly},
        DumpCase{"program_ac3",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -c:a ac3 -ar 48000 -f vob",
                 "ac3.vob", kVideoOnly},
        // The audio ends six seconds before the video; all the video still comes out.
        DumpCase{"audio_ends_early",
                 "-f lavfi -i testsrc=size=176x144:rate=25:duration=8 "
                 "-f lavfi -i sine=frequency=440:duration=2 "
                 "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -f vob",
                 "short_audio.vob", kVideoAudio}),
    [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

// GStreamer's program streams as a user makes them: twolame's first frame is joint stereo
// and the next ones plain stereo, which takes nothing from the first frame's place.
constexpr char kTwolameTone[] =
    "audiotestsrc num-buffers=200 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! "
    "twolamemp2enc ! m. ";

INSTANTIATE_TEST_SUITE_P(
    Mpegpsmux, SplitterDump,
    testing::Values(
        DumpCase{"twolame", "", "twolame.mpg", {{"1-audio", "0:a:0", 1152}}, 0, kTwolameTone},
        DumpCase{"mpeg2enc_twolame", "", "mpeg2enc_twolame.mpg", kVideoAudio, 0,
                 std::string("videotestsrc num-buffers=100 ! "
                             "video/x-raw,width=352,height=288,framerate=25/1 ! "
                             "mpeg2enc ! m. ") +
                     kTwolameTone},
        DumpCase{"live_mp2",
                 "",
                 "live_mp2.mpg",
                 {{"1-audio", "0:a:0", 1152}},
                 0,
                 "audiotestsrc is-live=true num-buffers=50 ! audioconvert ! "
                 "avenc_mp2 ! m. "}),
    [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

// Files long enough for the measuring passes to jump: 20 seconds each, the transport
// streams padded past the video's jump of ten megabytes, so that it lands after the
// first audio packet, and the program stream's audio starting half a second after its
// video, so that the streams end at different times.
constexpr char kTwentySeconds[] =
    "-f lavfi -i testsrc=size=176x144:rate=25:duration=20 "
    "-f lavfi -i sine=frequency=440:duration=20 ";

INSTANTIATE_TEST_SUITE_P(
    TwentySeconds, SplitterDump,
    testing::Values(
        DumpCase{"dvd_program",
                 "-f lavfi -i testsrc=size=176x144:rate=25:duration=20 -itsoffset 0.5 "
                 "-f lavfi -i sine=frequency=440:duration=20 "
                 "-c:v mpeg2video -b:v 300k -bf 2 -c:a mp2 -ar 48000 -f vob",
                 "dvd.vob", kVideoAudio},
        DumpCase{"transport",
                 std::string(kTwentySeconds) +
                     "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -muxrate 5M -f mpegts",
                 "one.ts", kVideoAudio},
        // ADTS AAC's first packet comes after the video's first picture.
        DumpCase{"transport_aac",
                 std::string(kTwentySeconds) +
                     "-c:v mpeg2video -b:v 300k -c:a aac -ar 48000 -muxrate 5M -f mpegts",
                 "aac.ts",
                 {{"1-video", "0:v:0"}, {"2-audio", "0:a:0", 1024}}},
        DumpCase{"transport_two_programs",
                 std::string(kTwentySeconds) +
                     "-f lavfi -i testsrc2=size=176x144:rate=25:duration=20 "
                     "-f lavfi -i sine=frequency=880:duration=20 -map 0 -map 1 -map 2 -map 3 "
                     "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 "
                     "-program title=one:st=0:st=1 -program title=two:st=2:st=3 "
                     "-muxrate 5M -f mpegts",
                 "two.ts",
                 {{"1-video", "0:p:1:v:0"}, {"2-audio", "0:p:1:a:0", 1152}}},
        DumpCase{"video_cd", std::string(kTwentySeconds) + "-target pal-vcd -s 176x144", "vcd.mpg",
                 kVideoAudio},
        DumpCase{"es_mpeg1_video",
                 std::string(kTwentySeconds) + "-map 0:v -c:v mpeg1video -b:v 300k -f mpeg1video",
                 "v.m1v", kVideoOnly},
        DumpCase{
            "es_mpeg2_video",
            std::string(kTwentySeconds) + "-map 0:v -c:v mpeg2video -b:v 300k -bf 2 -f mpeg2video",
            "v.m2v", kVideoOnly},
        DumpCase{"es_ac3", std::string(kTwentySeconds) + "-map 1:a -c:a ac3 -ar 48000 -f ac3",
                 "a.ac3", kAc3Only},
        DumpCase{"es_aac", std::string(kTwentySeconds) + "-map 1:a -c:a aac -ar 44100 -f adts",
                 "a.aac", kAacOnly}),
    [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

struct SeekCase {
  const char* name;
  std::string arguments;
  const char* file;
  const char* videoMap;  // null without video
  const char* audioMap;  // null without audio
  int samplesPerFrame;
  // Rewrites the made file's layout, where set.
  std::vector<uint8_t> (*reshape)(const std::vector<uint8_t>&) = nullptr;
  // Files joined after the made one (cat): each made from these ffmpeg arguments, or
  // the made file again where empty; the target on the joined file's own time line.
  std::vector<std::string> laterParts = {};
  double target = 5.0;
  // Makes the first file instead of ffmpeg with `arguments`: true when it did.
  bool (*make)(const std::string& path) = nullptr;
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

// A 20-second DVD program stream as mpeg2enc, ffmpeg's layer II and mplex make it.
bool MakeMplexDvd(const std::string& path) {
  return Shell(
             "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=176x144:rate=25:duration=20 "
             "-pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 8 -o '" +
             path +
             ".m2v' && ffmpeg -nostdin -v error -y -f lavfi "
             "-i sine=frequency=440:duration=20 -ar 48000 -c:a mp2 -f mp2 '" +
             path + ".mp2' && mplex -v 0 -f 8 -o '" + path + "' '" + path + ".m2v' '" + path +
             ".mp2'")
             .status == 0;
}

long long To90kHz(long long time, const TimeBase& tb) { return time * 90000 * tb.num / tb.den; }

// Where ffprobe's packets of a stream start and end by their presentation times,
// filled in where the multiplex leaves them out (mplex stamps few video packets).
std::pair<long long, long long> ProbeSpan(const std::string& file, const std::string& map) {
  long long first = -1, end = -1;
  for (const Fields& packet : Probe(file, map).genpts) {
    const auto pts = Entries({packet}, "pts"), duration = Entries({packet}, "duration");
    if (pts.empty() || duration.empty()) continue;
    first = first < 0 ? pts[0] : std::min(first, pts[0]);
    end = std::max(end, pts[0] + duration[0]);
  }
  return {first, end};
}

// The joined parts on the input's own time line, as a run from the start plays it: each
// part, from its earliest stamp to its latest packet's end, goes on where the one
// before ends. All in 90 kHz ticks.
struct TimeLine {
  std::vector<long long> first, end, start;  // per part; start: where it lies on the line
  long long length = 0;
  // The part that holds `time` on the line, and that time in the part's own stamps.
  std::pair<size_t, long long> Find(long long time) const {
    size_t part = 0;
    while (part + 1 < start.size() && start[part + 1] <= time) ++part;
    return {part, first[part] + time - start[part]};
  }
};

class SplitterSeek : public testing::TestWithParam<SeekCase> {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<ProbedPacket> Packets(size_t part, const char* map) {
    const TimeBase tb = ParseTimeBase(ProbeStream(parts_[part], map)["time_base"]);
    std::vector<ProbedPacket> packets = ProbePackets(parts_[part], map);
    for (ProbedPacket& packet : packets) {
      packet.time = To90kHz(packet.time, tb);
      packet.duration = To90kHz(packet.duration, tb);
    }
    return packets;
  }
  TimeLine Line(const SeekCase& c) {
    TimeLine line;
    for (size_t part = 0; part < parts_.size(); ++part) {
      long long first = -1, end = -1;
      for (const char* map : {c.videoMap, c.audioMap}) {
        if (!map) continue;
        const TimeBase tb = ParseTimeBase(ProbeStream(parts_[part], map)["time_base"]);
        const auto [from, to] = ProbeSpan(parts_[part], map);
        first = first < 0 ? To90kHz(from, tb) : std::min(first, To90kHz(from, tb));
        end = std::max(end, To90kHz(to, tb));
      }
      line.first.push_back(first);
      line.end.push_back(end);
      line.start.push_back(line.length);
      line.length += end - first;
    }
    return line;
  }
  // Makes the parts and joins them into the input; false when they cannot be made.
  bool MakeInput(const SeekCase& c) {
    parts_ = {Path(std::string("part0-") + c.file)};
    std::vector<uint8_t> made;
    if (c.make) made = c.make(parts_[0]) ? ReadFileBytes(parts_[0]) : made;
    else made = MakeStream(c.arguments, parts_[0]);
    if (made.empty()) return false;
    if (c.reshape) made = c.reshape(made);
    venc::fixture::WriteFile(parts_[0], made);
    std::vector<uint8_t> joined = made;
    for (const std::string& later : c.laterParts) {
      parts_.push_back(Path("part" + std::to_string(parts_.size()) + "-" + c.file));
      const std::vector<uint8_t> part = later.empty() ? made : MakeStream(later, parts_.back());
      if (part.empty()) return false;
      venc::fixture::WriteFile(parts_.back(), part);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    input_ = Path(c.file);
    venc::fixture::WriteFile(input_, joined);
    return true;
  }

  TempDir dir_;
  std::string input_;
  std::vector<std::string> parts_;
};

// A video pin's bytes after a seek, less the sequence header that comes first (the
// stream's own, from its format block), so that a decoder fed the pin alone decodes every
// picture from the first.
std::vector<uint8_t> AfterRepeatedSequenceHeader(const std::string& stem) {
  std::vector<uint8_t> bytes = ReadFileBytes(stem + ".bin");
  const std::string header = ReadFields(stem + ".type").at("sequence_header");
  const size_t headerBytes = std::min(header.size() / 2, bytes.size());
  EXPECT_EQ(headerBytes, header.size() / 2) << "no room for the sequence header";
  for (size_t i = 0; i < headerBytes; ++i)
    EXPECT_EQ(bytes[i], std::stoi(header.substr(2 * i, 2), nullptr, 16)) << "byte " << i;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(headerBytes));
  return bytes;
}

// Single files and files joined with cat, whose parts' stamps start over or jump: the
// target lies on the file's own time line, the one a run from the start plays, in
// whichever part holds it. Reading resumes at that part's last key picture at or before
// it, the audio at the frame holding it, and every later sample is stamped from that
// line, to the joined file's end.
TEST_P(SplitterSeek, ResumesAtTheLastKeyPictureAndTheAudioFrameHoldingTheTarget) {
  const SeekCase& c = GetParam();
  ASSERT_TRUE(MakeInput(c)) << "the input could not be made";
  const std::filesystem::path out = dir_ / "out";
  std::ostringstream seconds;
  seconds << c.target;
  const auto ran =
      Shell("KR4_REGISTRY='" + Path("registry") + "' " KR4_BIN_DIR "/splitter_dump --seek " +
            seconds.str() + " '" + input_ + "' '" + out.string() + "'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  const TimeLine line = Line(c);
  const long long target = static_cast<long long>(c.target * 90000);
  const auto [part, partTarget] = line.Find(target);
  // Where each pin's last sample stops: the line's end, from the target.
  const long long toTheEnd = (line.length - target) * 1000 / 9;
  std::vector<std::string> maps;
  for (const char* map : {c.videoMap, c.audioMap})
    if (map) maps.push_back(map);
  const auto copies = CopyOut(input_, maps, Path("copy"));
  int pin = 1;
  if (c.videoMap) {
    SCOPED_TRACE("video");
    // ffprobe's packets tile the copied stream; reading resumes at the picture of the
    // last key packet at or before the target, in the part that holds it.
    long long offset = 0, keyOffset = -1;
    for (size_t i = 0; i <= part; ++i)
      for (const ProbedPacket& packet : Packets(i, c.videoMap)) {
        if (i == part && packet.key && packet.time <= partTarget) keyOffset = offset;
        offset += packet.size;
      }
    ASSERT_GE(keyOffset, 0);
    const auto& copy = copies.front();
    const uint8_t picture[] = {0, 0, 1, 0};
    const auto start = std::search(copy.begin() + keyOffset, copy.end(), picture, picture + 4);
    const std::string stem = (out / (std::to_string(pin++) + "-video")).string();
    const auto bytes = ReadFileBytes(stem + ".bin");
    const auto sought = AfterRepeatedSequenceHeader(stem);
    EXPECT_TRUE(std::equal(sought.begin(), sought.end(), start, copy.end()) &&
                sought.size() == static_cast<size_t>(copy.end() - start))
        << sought.size() << " bytes from " << (copy.end() - start);
    const auto decoded =
        Shell(KR4_BIN_DIR "/kdec --format null '" + stem + ".bin' '" + Path("null") + "'");
    const long long pictures = std::count_if(bytes.begin(), bytes.end() - 3, [&](const uint8_t& b) {
      const uint8_t* at = &b;
      return at[0] == 0 && at[1] == 0 && at[2] == 1 && at[3] == 0;
    });
    EXPECT_NE(decoded.output.find("kdec: " + std::to_string(pictures) + " pictures in"),
              std::string::npos)
        << decoded.output;
    // The picture shown at the target starts there, the last ends at the line's end.
    const long long frame = Number(ReadFields(stem + ".type"), "avg_time_per_frame");
    long long earliest = LLONG_MAX, lastStop = -1;
    for (const Sample& sample : ReadSamples(stem + ".samples")) {
      if (!sample.timed) continue;
      earliest = std::min(earliest, sample.start);
      lastStop = std::max(lastStop, sample.stop);
    }
    EXPECT_NEAR(earliest, 0, frame);
    EXPECT_NEAR(lastStop, toTheEnd, frame);
  }
  if (c.audioMap) {
    SCOPED_TRACE("audio");
    const std::string stem = (out / (std::to_string(pin) + "-audio")).string();
    const auto bytes = ReadFileBytes(stem + ".bin");
    const auto& copy = copies.back();
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), copy.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), copy.end() - bytes.size()));
    // The first frame holds the target: it starts at or before it and ends after it.
    const auto type = ReadFields(stem + ".type");
    const double ticks = c.samplesPerFrame * 90000.0 / Number(type, "sample_rate");
    const auto unitDuration = static_cast<long long>(ticks * 1000.0 / 9.0);
    const auto samples = ReadSamples(stem + ".samples");
    ASSERT_GT(samples.size(), 1u);
    // A frame that ends less than half a frame after the target goes out untimed, the
    // next from there.
    if (samples[0].timed) {
      EXPECT_LE(samples[0].stop - unitDuration, 0);
      EXPECT_GT(samples[0].stop, 0);
    } else {
      ASSERT_TRUE(samples[1].timed);
      EXPECT_GT(samples[1].start, 0);
      EXPECT_LE(samples[1].start, unitDuration / 2);
    }
    // As many frames as ffprobe's from the one holding the target, the last ending at
    // the line's end.
    size_t frames = 0;
    for (size_t i = part; i < parts_.size(); ++i)
      for (const ProbedPacket& packet : Packets(i, c.audioMap))
        if (i > part || packet.time + packet.duration > partTarget) ++frames;
    EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(frames), 1);
    EXPECT_NEAR(samples.back().stop, toTheEnd, unitDuration);
  }
}

constexpr char kEightSeconds[] =
    "-f lavfi -i testsrc=size=176x144:rate=25:duration=8 "
    "-f lavfi -i sine=frequency=440:duration=8 ";

std::string TransportOf(int seconds, const std::string& offset = "") {
  const std::string length = std::to_string(seconds);
  return "-f lavfi -i testsrc2=size=176x144:rate=25:duration=" + length +
         " -f lavfi -i sine=frequency=440:duration=" + length +
         " -c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 " +
         (offset.empty() ? "" : "-output_ts_offset " + offset + " ") + "-f mpegts";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterSeek,
    testing::Values(
        SeekCase{"dvd_program",
                 std::string(kEightSeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -f vob",
                 "dvd.vob", "0:v:0", "0:a:0", 1152},
        SeekCase{"dvd_program_key_picture_split",
                 std::string(kEightSeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -f vob",
                 "split.vob", "0:v:0", "0:a:0", 1152, SplitKeyPictureStartCodes},
        SeekCase{"transport",
                 std::string(kEightSeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 "
                                              "-f mpegts",
                 "mp2.ts", "0:v:0", "0:a:0", 1152},
        SeekCase{"transport_aac",
                 std::string(kEightSeconds) + "-c:v mpeg2video -b:v 300k -c:a aac -ar 48000 "
                                              "-f mpegts",
                 "aac.ts", "0:v:0", "0:a:0", 1024},
        SeekCase{"es_mpeg2_video",
                 "-f lavfi -i testsrc=size=176x144:rate=25:duration=8 -c:v mpeg2video -b:v 300k "
                 "-f mpeg2video",
                 "v.m2v", "0:v:0", nullptr, 0},
        SeekCase{"es_mp2", "-f lavfi -i sine=frequency=440:duration=8 -c:a mp2 -ar 48000 -f mp2",
                 "a.mp2", nullptr, "0:a:0", 1152},
        // Two DVDs joined (VOBs 1 and 2): the second part's stamps start over.
        SeekCase{"mplex_dvds_joined",
                 "",
                 "dvds.mpg",
                 "0:v:0",
                 "0:a:0",
                 1152,
                 nullptr,
                 {""},
                 30.3,
                 MakeMplexDvd},
        // A 20 s and a 10 s recording joined: a target in the first part whose stamps
        // the second part's repeat.
        SeekCase{"transports_joined_shorter_after",
                 TransportOf(20),
                 "short.ts",
                 "0:v:0",
                 "0:a:0",
                 1152,
                 nullptr,
                 {TransportOf(10)},
                 12.3},
        // The second recording's clock 1000 s later.
        SeekCase{"transports_joined_later_clock",
                 TransportOf(20),
                 "late.ts",
                 "0:v:0",
                 "0:a:0",
                 1152,
                 nullptr,
                 {TransportOf(20, "1000")},
                 30.3},
        // Three copies of one recording: the target in the last.
        SeekCase{"transports_three_copies",
                 TransportOf(20),
                 "three.ts",
                 "0:v:0",
                 "0:a:0",
                 1152,
                 nullptr,
                 {"", ""},
                 50.3},
        SeekCase{"es_mpeg2_video_joined",
                 "-f lavfi -i testsrc2=size=176x144:rate=25:duration=20 -c:v mpeg2video -b:v 300k "
                 "-bf 2 -f mpeg2video",
                 "joined.m2v",
                 "0:v:0",
                 nullptr,
                 0,
                 nullptr,
                 {""},
                 30.3},
        SeekCase{"es_mp2_joined",
                 "-f lavfi -i sine=frequency=440:duration=20 -c:a mp2 -ar 48000 -f mp2",
                 "joined.mp2",
                 nullptr,
                 "0:a:0",
                 1152,
                 nullptr,
                 {""},
                 30.3}),
    [](const testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

// Peers' MPEG audio and ADTS elementary streams long enough for every path: the
// measuring pass jumps 100000 bytes before the end into the middle of a frame (ADTS
// frames, whose place does not tell their number, are counted to the end instead),
// and delivery runs to the last frame. Each pin delivers ffmpeg's copy of the stream,
// one sample per ffprobe packet, its last sample ends at ffprobe's duration, and so
// does the pin's duration.
struct LongAudioCase {
  const char* name;
  std::string arguments;  // ffmpeg's, the output file added
  const char* file;
  const char* format;  // the muxer that copies the stream out: "mp2", "mp3" or "adts"
  int samplesPerFrame;
  // The media type's rate, the first frame's, is ffprobe's mean: no ADTS or VBR.
  bool constantRate = true;
  // ffprobe's duration is a byte-rate guess that does not hold: its packets, counted
  // through the whole file, tell where the stream ends.
  bool countedEnd = false;
};
void PrintTo(const LongAudioCase& c, std::ostream* os) { *os << c.name; }

std::string Tone(int frequency, int rate, int channels, int seconds = 21) {
  return "-f lavfi -i sine=frequency=" + std::to_string(frequency) +
         ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -ac " +
         std::to_string(channels) + " ";
}

// A tone under pink noise, as 16-bit samples into twolame, which pads no frame.
std::string TwoLame(int rate, int channels, int kbits, int seconds) {
  const std::string r = std::to_string(rate), d = std::to_string(seconds);
  return "-f lavfi -i sine=frequency=440:sample_rate=" + r + ":duration=" + d +
         " -f lavfi -i anoisesrc=d=" + d + ":c=pink:r=" + r +
         ":a=0.1 -filter_complex [0][1]amix=inputs=2 -ac " + std::to_string(channels) +
         " -f s16le - | twolame -r -s " + r + " -N " + std::to_string(channels) + " -b " +
         std::to_string(kbits) + " -";
}

std::string Mp2(int frequency, int rate, int channels, int kbits, int seconds = 21) {
  return Tone(frequency, rate, channels, seconds) + "-c:a mp2 -b:a " + std::to_string(kbits) +
         "k -f mp2";
}

// ffprobe's duration of the audio stream in 100-ns units, the file's when the stream
// has none.
long long ProbeDuration(const std::string& file) {
  const Fields& facts = Probe(file, "0:a:0").facts;
  for (const char* entry : {"duration", "format_duration"})
    if (auto it = facts.find(entry);
        it != facts.end() && !it->second.empty() && it->second != "N/A")
      return std::llround(std::stod(it->second) * 1e7);
  return -1;
}

// "1-audio: 250 samples, duration 60000000" as splitter_dump prints it.
long long PrintedDuration(const std::string& output, const std::string& stem) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(", duration ");
    if (line.rfind(stem + ": ", 0) == 0 && at != std::string::npos)
      return std::stoll(line.substr(at + 11));
  }
  return -1;
}

// Three minutes whose frames' lengths vary: a tone, pink noise, a higher tone.
constexpr char kToneNoiseTone[] =
    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 "
    "-f lavfi -i anoisesrc=d=60:c=pink:r=44100:a=0.3 "
    "-f lavfi -i sine=frequency=3000:sample_rate=44100:duration=60 "
    "-filter_complex [0][1][2]concat=n=3:v=0:a=1 -ac 2 ";

class SplitterLongAudio : public testing::TestWithParam<LongAudioCase> {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

TEST_P(SplitterLongAudio, DeliversEveryFrameAndEndsAtFfprobesDuration) {
  const LongAudioCase& c = GetParam();
  const std::string input = Path(c.file);
  ASSERT_FALSE(MakeStream(c.arguments, input).empty()) << "ffmpeg could not make " << c.file;
  const std::filesystem::path out = dir_ / "out";
  const auto ran = Shell("KR4_REGISTRY='" + Path("registry") + "' " KR4_BIN_DIR "/splitter_dump '" +
                         input + "' '" + out.string() + "'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  const std::string stem = (out / "1-audio").string();
  // ffmpeg's copy: its muxer adds no tag and no Info frame of its own.
  const auto copy = MakeStream(
      std::string("-i '") + input + "' -map 0:a -c copy -f " + c.format +
          (std::string(c.format) == "mp3" ? " -write_xing 0 -id3v2_version 0 -write_id3v1 0" : ""),
      Path(std::string("copy.") + c.format));
  ASSERT_FALSE(copy.empty());
  const auto bytes = ReadFileBytes(stem + ".bin");
  EXPECT_EQ(bytes.size(), copy.size());
  EXPECT_TRUE(bytes == copy);
  const auto samples = ReadSamples(stem + ".samples");
  ASSERT_FALSE(samples.empty());
  ASSERT_TRUE(samples.back().timed);
  const auto type = ReadFields(stem + ".type");
  const long long rate = Number(type, "sample_rate");
  ASSERT_GT(rate, 0);
  const long long frame = c.samplesPerFrame * 10000000LL / rate;
  // ffprobe gives an ADTS stream the duration its bit rate suggests; its packets,
  // counted through the whole file, tell where the stream ends.
  const bool counted = c.countedEnd || std::string(c.format) == "adts";
  const TimeBase tb = ParseTimeBase(ProbeStream(input, "0:a:0").at("time_base"));
  const long long duration =
      counted ? ToReferenceTime(ProbeEnd(input, "0:a:0"), 0, tb) : ProbeDuration(input);
  ASSERT_GT(duration, 0);
  EXPECT_EQ(static_cast<long long>(samples.size()),
            static_cast<long long>(ProbePackets(input, "0:a:0").size()));
  EXPECT_LE(std::llabs(samples.back().stop - duration), frame)
      << samples.back().stop << " against ffprobe's " << duration;
  const long long printed = PrintedDuration(ran.output, "1-audio");
  EXPECT_LE(std::llabs(printed - duration), frame) << printed << " against ffprobe's " << duration;
  // The format is the audio frames', whatever frame the file starts with.
  const auto probed = ProbeStream(input, "0:a:0");
  EXPECT_EQ(rate, std::stoll(probed.at("sample_rate")));
  EXPECT_EQ(Number(type, "channels"), std::stoll(probed.at("channels")));
  if (c.constantRate) {
    EXPECT_EQ(Number(type, "avg_bytes_per_sec") * 8, std::stoll(probed.at("bit_rate")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterLongAudio,
    testing::Values(
        LongAudioCase{"mp2_32k_160k_mono", Mp2(440, 32000, 1, 160), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_32k_384k_stereo", Mp2(5000, 32000, 2, 384), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_44k_192k_stereo", Mp2(1000, 44100, 2, 192), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_44k_160k_mono", Mp2(3000, 44100, 1, 160), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_44k_256k_stereo", Mp2(440, 44100, 2, 256), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_48k_320k_stereo_3000", Mp2(3000, 48000, 2, 320), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_48k_320k_stereo_440", Mp2(440, 48000, 2, 320), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_48k_384k_stereo", Mp2(700, 48000, 2, 384), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_48k_192k_mono", Mp2(1500, 48000, 1, 192), "a.mp2", "mp2", 1152},
        // Three minutes of 44.1 kHz frames without the padding byte: numbered by place
        // at the padded mean length, the last ones came out a quarter second early.
        LongAudioCase{"twolame_44k_192k_stereo", TwoLame(44100, 2, 192, 180), "a.mp2", "mp2", 1152,
                      true, true},
        // At 22.05 kHz too: the padded mean, 626.94 bytes, against frames of 626 made
        // a minute 0.1 s short. At 16 and 24 kHz the frames are whole bytes.
        LongAudioCase{"twolame_22k_64k_mono", TwoLame(22050, 1, 64, 60), "a.mp2", "mp2", 1152, true,
                      true},
        LongAudioCase{"twolame_16k_32k_mono", TwoLame(16000, 1, 32, 60), "a.mp2", "mp2", 1152},
        LongAudioCase{"twolame_24k_48k_stereo", TwoLame(24000, 2, 48, 60), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp3_44k_64k_stereo", Tone(440, 44100, 2) + "-c:a libmp3lame -b:a 64k -f mp3",
                      "a.mp3", "mp3", 1152},
        LongAudioCase{"mp3_48k_192k_stereo",
                      Tone(2500, 48000, 2) + "-c:a libmp3lame -b:a 192k -f mp3", "a.mp3", "mp3",
                      1152},
        // LAME's VBR: a tone, noise and a higher tone, so that the frames' bit rates
        // vary a lot; the Info frame's count gives the length.
        LongAudioCase{"mp3_vbr_44k_tone_noise_tone",
                      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 "
                      "-f lavfi -i anoisesrc=d=8:a=0.6:r=44100 "
                      "-f lavfi -i sine=frequency=3000:sample_rate=44100:duration=7 "
                      "-filter_complex [0][1][2]concat=n=3:v=0:a=1 -ac 2 "
                      "-c:a libmp3lame -q:a 2 -f mp3",
                      "a.mp3", "mp3", 1152, false},
        // The same without its Info frame: numbered by place at the first frame's
        // length, the length came out a third too long.
        LongAudioCase{"mp3_vbr_untagged_44k",
                      std::string(kToneNoiseTone) +
                          "-c:a libmp3lame -q:a 2 -write_xing 0 -id3v2_version 0 -f mp3",
                      "a.mp3", "mp3", 1152, false, true},
        // ADTS frames vary in length: a minute of a tone, and one whose last ten
        // seconds are noise, whose frames are much longer than the tone's.
        LongAudioCase{"adts_44k_tone", Tone(440, 44100, 2, 60) + "-c:a aac -f adts", "a.aac",
                      "adts", 1024, false},
        // 11.025 kHz: ADTS has it; Layer II has no such rate, and Layer III has it only in
        // MPEG-2.5, which the splitter does not read.
        LongAudioCase{"adts_11k_mono_tone", Tone(440, 11025, 1, 60) + "-c:a aac -f adts", "a.aac",
                      "adts", 1024, false},
        LongAudioCase{"adts_48k_tone_then_noise",
                      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=50 "
                      "-f lavfi -i anoisesrc=d=10:a=0.5:r=48000 "
                      "-filter_complex [0][1]concat=n=2:v=0:a=1 -c:a aac -f adts",
                      "a.aac", "adts", 1024, false}),
    [](const testing::TestParamInfo<LongAudioCase>& info) { return std::string(info.param.name); });

// Seeks in long audio elementary streams: the first sample delivered is ffprobe's
// packet holding the target, whole, stamped with that packet's own time (the frame's
// place in ffmpeg's copy of the stream names the packet), and every frame after it
// follows.
struct AudioSeekCase {
  const char* name;
  std::string arguments;  // ffmpeg's (or a pipe into an encoder), the output file added
  const char* file;
  const char* format;           // the muxer that copies the stream out
  std::vector<double> targets;  // seconds
};
void PrintTo(const AudioSeekCase& c, std::ostream* os) { *os << c.name; }

class SplitterAudioSeek : public testing::TestWithParam<AudioSeekCase> {};

TEST_P(SplitterAudioSeek, LandsOnTheFrameHoldingTheTargetStampedWithItsOwnTime) {
  const AudioSeekCase& c = GetParam();
  TempDir dir;
  const std::string input = (dir / c.file).string();
  ASSERT_FALSE(MakeStream(c.arguments, input).empty()) << "could not make " << c.file;
  const auto copy = MakeStream(
      std::string("-i '") + input + "' -map 0:a -c copy -f " + c.format +
          (std::string(c.format) == "mp3" ? " -write_xing 0 -id3v2_version 0 -write_id3v1 0" : ""),
      (dir / "copy.bin").string());
  ASSERT_FALSE(copy.empty());
  const std::vector<ProbedPacket> packets = ProbePackets(input, "0:a:0");
  const TimeBase tb = ParseTimeBase(ProbeStream(input, "0:a:0").at("time_base"));
  for (const double seconds : c.targets) {
    SCOPED_TRACE("--seek " + std::to_string(seconds));
    const std::filesystem::path out = dir / ("out" + std::to_string(seconds));
    const auto ran = Shell("KR4_REGISTRY='" + (dir / "registry").string() +
                           "' " KR4_BIN_DIR "/splitter_dump --seek " + std::to_string(seconds) +
                           " '" + input + "' '" + out.string() + "'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    const auto bytes = ReadFileBytes((out / "1-audio.bin").string());
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), copy.size());
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), copy.end() - bytes.size()));
    size_t first = 0;
    for (long long offset = 0; first < packets.size(); offset += packets[first++].size)
      if (offset == static_cast<long long>(copy.size() - bytes.size())) break;
    ASSERT_LT(first, packets.size()) << "the first sample starts inside a packet";
    const long long target = std::llround(seconds * 10000000);
    auto end = [&](size_t i) {
      return ToReferenceTime(packets[i].time + packets[i].duration, 0, tb);
    };
    EXPECT_LE(ToReferenceTime(packets[first].time, 0, tb), target);
    EXPECT_GT(end(first), target);
    // Sample times count from the target, each frame ending where its packet does, the
    // first starting where its packet does, before the target.
    const auto samples = ReadSamples(out / "1-audio.samples");
    ASSERT_EQ(samples.size(), packets.size() - first);
    ASSERT_TRUE(samples.size() > 1 && samples[0].timed);
    EXPECT_NEAR(samples[0].start, ToReferenceTime(packets[first].time, 0, tb) - target, 1000);
    EXPECT_NEAR(samples[0].stop, end(first) - target, 1000);
    EXPECT_NEAR(samples[1].stop, end(first + 1) - target, 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterAudioSeek,
    testing::Values(
        // Numbered by place at the padded mean length, frames near the end were taken
        // for ones a quarter second earlier.
        AudioSeekCase{"twolame_44k_192k", TwoLame(44100, 2, 192, 180), "a.mp2", "mp2", {30, 170}},
        AudioSeekCase{"twolame_22k_64k", TwoLame(22050, 1, 64, 60), "a.mp2", "mp2", {20, 55}},
        // A 72 ms frame from 88.776 s holds 88.8 s.
        AudioSeekCase{"layer2_16k", Mp2(440, 16000, 1, 64, 100), "a.mp2", "mp2", {88.8, 30}},
        // Frames of varying length, numbered by place at the first one's length, were
        // stamped with the target seconds away from it: LAME's VBR with its Xing tag,
        // and ADTS.
        AudioSeekCase{"lame_vbr_44k",
                      std::string(kToneNoiseTone) + "-c:a libmp3lame -q:a 2 -f mp3",
                      "a.mp3",
                      "mp3",
                      {30, 150}},
        AudioSeekCase{"lame_vbr_untagged_44k",
                      std::string(kToneNoiseTone) +
                          "-c:a libmp3lame -q:a 2 -write_xing 0 -id3v2_version 0 -f mp3",
                      "a.mp3",
                      "mp3",
                      {30, 150}},
        AudioSeekCase{"adts_48k",
                      std::string(kToneNoiseTone) + "-ar 48000 -c:a aac -f adts",
                      "a.aac",
                      "adts",
                      {30, 150}}),
    [](const testing::TestParamInfo<AudioSeekCase>& info) { return std::string(info.param.name); });

// Audio streams whose last 40 % are zeros, as a recording copied in part leaves them:
// the frame the zeros cut goes out whole to its frame length, and the zeros after it
// are left out. ffmpeg's copy keeps them (the AC-3 parser in its last packet, the MPEG
// audio parser as packets of their own); everything before them is the same, each
// packet that starts before the zeros is one timed sample, and the last one ends
// where that packet ends.
struct ZeroTailCase {
  const char* name;
  std::string arguments;  // ffmpeg's, the output file added
  const char* format;     // the muxer that copies the stream out
  int samplesPerFrame;
};
void PrintTo(const ZeroTailCase& c, std::ostream* os) { *os << c.name; }

class SplitterZeroTail : public testing::TestWithParam<ZeroTailCase> {};

TEST_P(SplitterZeroTail, TheLastFrameEndsWholeAndTimedBeforeTheZeros) {
  const ZeroTailCase& c = GetParam();
  TempDir dir;
  const std::string input = (dir / (std::string("cut.") + c.format)).string();
  std::vector<uint8_t> made = MakeStream(c.arguments, input);
  ASSERT_FALSE(made.empty());
  const size_t zeros = made.size() * 6 / 10;
  std::fill(made.begin() + static_cast<std::ptrdiff_t>(zeros), made.end(), 0);
  venc::fixture::WriteFile(input, made);
  const std::filesystem::path out = dir / "out";
  const auto ran = Shell("KR4_REGISTRY='" + (dir / "registry").string() +
                         "' " KR4_BIN_DIR "/splitter_dump '" + input + "' '" + out.string() + "'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  // ffprobe's packets tile the stream from its first byte.
  std::vector<ProbedPacket> packets = ProbePackets(input, "0:a:0");
  long long offset = 0;
  size_t kept = 0;
  for (; kept < packets.size() && offset < static_cast<long long>(zeros); ++kept)
    offset += packets[kept].size;
  ASSERT_GT(kept, 100u);
  packets.resize(kept);
  const auto samples = ReadSamples(out / "1-audio.samples");
  ASSERT_EQ(samples.size(), packets.size());
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](const Sample& s) { return s.timed; }));
  const auto type = ReadFields(out / "1-audio.type");
  const long long frame = c.samplesPerFrame * 10000000LL / Number(type, "sample_rate");
  const TimeBase tb = ParseTimeBase(ProbeStream(input, "0:a:0").at("time_base"));
  EXPECT_NEAR(samples.back().stop,
              ToReferenceTime(packets.back().time + packets.back().duration, 0, tb), frame);
  const auto copy = MakeStream("-i '" + input + "' -map 0:a -c copy -f " + c.format,
                               (dir / (std::string("copy.") + c.format)).string());
  const auto bytes = ReadFileBytes((out / "1-audio.bin").string());
  ASSERT_LT(bytes.size(), copy.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), copy.begin()));
  EXPECT_TRUE(std::all_of(copy.begin() + static_cast<std::ptrdiff_t>(bytes.size()), copy.end(),
                          [](uint8_t b) { return b == 0; }));
  // A whole frame: at 44.1 kHz frame lengths differ by a byte or a word.
  EXPECT_NEAR(samples.back().length, packets[packets.size() - 2].size, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterZeroTail,
    testing::Values(
        ZeroTailCase{"ac3", "-f lavfi -i sine=frequency=440:duration=10 -c:a ac3 -f ac3", "ac3",
                     1536},
        // More than a megabyte of zeros: more than a sample holds.
        ZeroTailCase{"ac3_megabyte_of_zeros",
                     "-f lavfi -i sine=frequency=440:duration=40 -c:a ac3 -b:a 640k -f ac3", "ac3",
                     1536},
        // More zeros than the parser holds while it waits for a next frame.
        ZeroTailCase{"mp2_long_tail", Mp2(440, 44100, 2, 384, 10), "mp2", 1152}),
    [](const testing::TestParamInfo<ZeroTailCase>& info) { return std::string(info.param.name); });

// An MPEG audio stream cut at any byte opens and delivers what ffmpeg copies out of
// the cut file: the first frame that the next header confirms, and all after it.
TEST(SplitterCutAudio, OpensAtTheFirstConfirmedFrameWhereverTheFileStarts) {
  TempDir dir;
  const std::pair<std::string, std::vector<size_t>> wholes[] = {
      {Mp2(440, 48000, 1, 320, 6), {1, 1000, 3333, 5000, 12345}},
      {Mp2(3000, 48000, 2, 256, 3), {777, 16383}},
  };
  for (const auto& [arguments, cuts] : wholes) {
    const auto bytes = MakeStream(arguments, (dir / "whole.mp2").string());
    ASSERT_GT(bytes.size(), 20000u) << arguments;
    for (size_t cut : cuts) {
      SCOPED_TRACE(arguments + ", cut at " + std::to_string(cut));
      const std::string input = (dir / "cut.mp2").string();
      venc::fixture::WriteFile(input, std::vector<uint8_t>(bytes.begin() + cut, bytes.end()));
      const std::filesystem::path out = dir / ("out" + std::to_string(cut));
      const auto ran =
          Shell("KR4_REGISTRY='" + (dir / "registry").string() +
                "' " KR4_BIN_DIR "/splitter_dump '" + input + "' '" + out.string() + "'");
      ASSERT_EQ(ran.status, 0) << ran.output;
      const auto copy =
          MakeStream("-i '" + input + "' -map 0:a -c copy -f mp2", (dir / "copy.mp2").string());
      ASSERT_FALSE(copy.empty());
      const auto delivered = ReadFileBytes((out / "1-audio.bin").string());
      EXPECT_EQ(delivered.size(), copy.size());
      EXPECT_TRUE(delivered == copy);
    }
  }
}

// A DVD program stream behind a megabyte of junk (a recording's unwritten start): the
// detection looks past the junk, and the pins give what ffmpeg, told the format,
// copies out of the same file.
TEST(SplitterJunk, AProgramStreamBehindAMegabyteOfJunkGivesFfmpegsCopy) {
  TempDir dir;
  const auto program = MakeStream(
      "-f lavfi -i testsrc2=size=352x288:rate=25:duration=20 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 "
      "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k -f vob",
      (dir / "p.vob").string());
  ASSERT_FALSE(program.empty());
  std::vector<uint8_t> bytes(1 << 20);
  std::mt19937 random(91);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  bytes.insert(bytes.end(), program.begin(), program.end());
  const std::string input = (dir / "junk.vob").string();
  venc::fixture::WriteFile(input, bytes);
  const std::filesystem::path out = dir / "out";
  const auto ran = Shell("KR4_REGISTRY='" + (dir / "registry").string() +
                         "' " KR4_BIN_DIR "/splitter_dump '" + input + "' '" + out.string() + "'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find("junk.vob: 2 pins"), std::string::npos) << ran.output;
  const std::pair<const char*, const char*> pins[] = {{"1-video", "-map 0:v -c copy -f mpeg2video"},
                                                      {"2-audio", "-map 0:a -c copy -f mp2"}};
  for (const auto& [stem, arguments] : pins) {
    SCOPED_TRACE(stem);
    const auto copy = MakeStream("-f mpeg -i '" + input + "' " + arguments,
                                 (dir / (std::string(stem) + ".copy")).string());
    ASSERT_GT(copy.size(), 400000u);
    const auto delivered = ReadFileBytes((out / (std::string(stem) + ".bin")).string());
    EXPECT_EQ(delivered.size(), copy.size());
    EXPECT_TRUE(delivered == copy);
  }
}

// A transport stream with 50 bytes cut out of one video packet, from its middle or from its
// sync byte on, in the middle of a read and where the packet reaches past the end of a
// 16384-byte read. Only the cut packet is lost: from its middle, its 188 bytes would take
// the next packet's first 50, and it is dropped whole; from its sync byte, the packet before
// it, not followed by a sync byte, is whole all the same and kept. The video pin is ffmpeg's
// copy of the uncut stream less that packet's payload; ffmpeg's copy of the file cut from the
// sync byte inside a read is the same, byte for byte (elsewhere ffmpeg loses the next packet,
// or more, as well). The audio pin is ffmpeg's copy of the cut file.
TEST(SplitterCutPacket, DropsOnlyTheCutPacket) {
  TempDir dir;
  const std::string whole = (dir / "whole.ts").string();
  const auto bytes = MakeStream(
      "-f lavfi -i testsrc2=size=352x288:rate=25:duration=20 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 "
      "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k -threads 1 -f mpegts",
      whole);
  ASSERT_GT(bytes.size(), 2000000u);
  const auto video =
      MakeStream("-i '" + whole + "' -map 0:v -c copy -f mpeg2video", (dir / "whole.m2v").string());
  ASSERT_FALSE(video.empty());
  // Video packets of payload only (PID 0x100), from the middle on: one anywhere, one
  // whose bytes reach past a read's end.
  auto payloadOnly = [&](size_t at) {
    return bytes[at] == 0x47 && (bytes[at + 1] & 0x5F) == 0x01 && bytes[at + 2] == 0x00 &&
           (bytes[at + 3] & 0x30) == 0x10;
  };
  struct Case {
    const char* name;
    size_t cutFrom;  // in the packet
    bool atReadEnd, asFfmpegCopiesIt;
  };
  for (const Case& c : {Case{"middle, inside a read", 100, false, false},
                        Case{"middle, at a read's end", 100, true, false},
                        Case{"sync byte, inside a read", 0, false, true},
                        Case{"sync byte, at a read's end", 0, true, false}}) {
    SCOPED_TRACE(c.name);
    size_t at = bytes.size() / 2 / 188 * 188;
    while (at + 188 < bytes.size() &&
           !(payloadOnly(at) && (!c.atReadEnd || at % 16384 > 16384 - 188 + 60)))
      at += 188;
    ASSERT_LT(at + 188, bytes.size());
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(at + c.cutFrom));
    cut.insert(cut.end(), bytes.begin() + static_cast<ptrdiff_t>(at + c.cutFrom + 50), bytes.end());
    const std::string input = (dir / "cut.ts").string();
    venc::fixture::WriteFile(input, cut);
    const std::filesystem::path out =
        dir / ("out" + std::to_string(c.cutFrom) + (c.atReadEnd ? "end" : ""));
    const auto ran =
        Shell("KR4_REGISTRY='" + (dir / "registry").string() + "' " KR4_BIN_DIR "/splitter_dump '" +
              input + "' '" + out.string() + "'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    const auto delivered = ReadFileBytes((out / "1-video.bin").string());
    ASSERT_EQ(delivered.size() + 184, video.size());
    const auto gap = std::mismatch(delivered.begin(), delivered.end(), video.begin());
    const size_t from = static_cast<size_t>(gap.first - delivered.begin());
    EXPECT_TRUE(std::equal(delivered.begin() + static_cast<ptrdiff_t>(from), delivered.end(),
                           video.begin() + static_cast<ptrdiff_t>(from + 184)))
        << "more than one packet's payload differs, from byte " << from;
    if (c.asFfmpegCopiesIt) {
      EXPECT_TRUE(delivered == MakeStream("-i '" + input + "' -map 0:v -c copy -f mpeg2video",
                                          (dir / "cut.m2v").string()));
    }
    const auto audio =
        MakeStream("-i '" + input + "' -map 0:a -c copy -f mp2", (dir / "cut.mp2").string());
    EXPECT_TRUE(ReadFileBytes((out / "2-audio.bin").string()) == audio);
  }
}

// Two video elementary streams joined: the measuring pass, jumping ten megabytes before the
// end into the second, measures the second's time codes, half the whole; with no stop set,
// every picture of both still comes out, the last one timed after the first stream's end.
TEST(SplitterJoined, EveryPictureOfJoinedStreamsComesOutWithoutAStop) {
  TempDir dir;
  const auto one = MakeStream(
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=20 -c:v mpeg2video -b:v 5M -minrate 5M "
      "-maxrate 5M -bufsize 1M -bf 2 -f mpeg2video",
      (dir / "one.m2v").string());
  ASSERT_GT(one.size(), 10'500'000u);
  std::vector<uint8_t> joined = one;
  joined.insert(joined.end(), one.begin(), one.end());
  const std::string input = (dir / "joined.m2v").string();
  venc::fixture::WriteFile(input, joined);
  const std::filesystem::path out = dir / "out";
  const auto ran = Shell("KR4_REGISTRY='" + (dir / "registry").string() +
                         "' " KR4_BIN_DIR "/splitter_dump '" + input + "' '" + out.string() + "'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_TRUE(ReadFileBytes((out / "1-video.bin").string()) == joined);
  const auto samples = ReadSamples((out / "1-video.samples").string());
  long long lastStop = 0;
  for (const Sample& sample : samples)
    if (sample.timed) lastStop = std::max(lastStop, sample.stop);
  EXPECT_GT(lastStop, 200'000'000);  // past the first stream's 20 s
}

// Two transport streams joined whose clocks differ: later (a second recording's) and
// earlier (the same recording's start again). The second part's stamps start a new
// time base: every unit of both parts comes out, the first of the second part flagged a
// discontinuity, its times going on where the first part stopped, so each stream ends
// at the two parts' durations added, within a frame, and its pin reports that duration.
TEST(SplitterJoined, AJoinedTransportStreamsClockGoesOnFromTheFirstPart) {
  TempDir dir;
  const auto part = [&dir](const std::string& name, const std::string& offset) {
    return MakeStream(
        "-f lavfi -i testsrc2=size=352x288:rate=25:duration=20 "
        "-f lavfi -i sine=frequency=440:duration=20 -c:v mpeg2video -b:v 1M -c:a mp2 "
        "-ar 48000 -output_ts_offset " +
            offset + " -f mpegts",
        (dir / name).string());
  };
  const auto plain = part("plain.ts", "0"), late = part("late.ts", "900");
  ASSERT_FALSE(plain.empty() || late.empty());
  const std::pair<const char*, std::pair<std::string, std::string>> joins[] = {
      {"later", {"plain.ts", "late.ts"}}, {"earlier", {"late.ts", "plain.ts"}}};
  for (const auto& [name, parts] : joins) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> joined = ReadFileBytes((dir / parts.first).string());
    const auto second = ReadFileBytes((dir / parts.second).string());
    joined.insert(joined.end(), second.begin(), second.end());
    const std::string input = (dir / (std::string(name) + ".ts")).string();
    venc::fixture::WriteFile(input, joined);
    const std::filesystem::path out = dir / name;
    const auto ran =
        Shell("KR4_REGISTRY='" + (dir / "registry").string() + "' " KR4_BIN_DIR "/splitter_dump '" +
              input + "' '" + out.string() + "'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    // Stream time 0 of each part: its earliest stamp; a part lasts to its latest end.
    long long firstStart[2] = {-1, -1}, partEnd[2] = {-1, -1};
    const std::string partFiles[2] = {(dir / parts.first).string(), (dir / parts.second).string()};
    for (int i = 0; i < 2; ++i)
      for (const char* map : {"0:v:0", "0:a:0"}) {
        const auto packets = ProbePackets(partFiles[i], map);
        for (const ProbedPacket& packet : packets) {
          firstStart[i] = firstStart[i] < 0 ? packet.time : std::min(firstStart[i], packet.time);
          partEnd[i] = std::max(partEnd[i], packet.time + packet.duration);
        }
      }
    const long long firstLasts = (partEnd[0] - firstStart[0]) * 1000 / 9;
    const auto copies = CopyOut(input, {"0:v:0", "0:a:0"}, (dir / "copy").string());
    for (const auto& [stem, map, copy] :
         {std::tuple{"1-video", "0:v:0", &copies[0]}, std::tuple{"2-audio", "0:a:0", &copies[1]}}) {
      SCOPED_TRACE(stem);
      EXPECT_TRUE(ReadFileBytes((out / (std::string(stem) + ".bin")).string()) == *copy);
      const auto samples = ReadSamples(out / (std::string(stem) + ".samples"));
      // The second part starts at the sample after the first part's bytes.
      long long firstBytes = 0;
      for (const ProbedPacket& packet : ProbePackets(partFiles[0], map)) firstBytes += packet.size;
      size_t firstUnits = 0;
      for (long long bytes = 0; bytes < firstBytes && firstUnits < samples.size();)
        bytes += samples[firstUnits++].length;
      ASSERT_LT(firstUnits, samples.size());
      const auto secondPackets = ProbePackets(partFiles[1], map);
      const long long frame = 400000;
      // Flagged: the first sample and the second part's first, which goes on from the
      // first part's last.
      for (size_t i = 1; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].discontinuity, i == firstUnits) << "sample " << i;
      ASSERT_TRUE(samples[firstUnits].timed && samples[firstUnits - 1].timed);
      EXPECT_NEAR(samples[firstUnits].start, samples[firstUnits - 1].stop, 2 * frame);
      long long secondEnd = -1;
      for (const ProbedPacket& packet : secondPackets)
        secondEnd = std::max(secondEnd, packet.time + packet.duration);
      long long lastStop = -1;
      for (const Sample& sample : samples)
        if (sample.timed) lastStop = std::max(lastStop, sample.stop);
      EXPECT_NEAR(lastStop, firstLasts + (secondEnd - firstStart[1]) * 1000 / 9, frame);
      EXPECT_NEAR(PrintedDuration(ran.output, stem),
                  JoinedLength({partFiles[0], partFiles[1]}, map), frame);
    }
  }
}

// Film at 23.976 pictures a second coded for 29.97 by 3:2 pulldown (repeat_first_field on
// every other picture): mpeg2enc's elementary stream, and mplex's DVD program stream of
// it, which stamps only the I pictures. Each picture is timed by the fields before it, as ffprobe
// times it, within a frame; the last ends where ffprobe's last ends, and the splitter's
// and mpegscan's durations say so; a seek resumes at the key picture before the target,
// and the first picture stamped at or after the target is ffprobe's.
TEST(SplitterPulldown, PicturesLastTheirRepeatedFieldsAsFfprobeTimesThem) {
  TempDir dir;
  const std::string es = (dir / "film.m2v").string(), ps = (dir / "film.mpg").string();
  const auto made = Shell(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=176x128:rate=24000/1001:duration=24 "
      "-pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 3 -b 800 -F 4 -p -o '" +
      es + "' && mplex -v 0 -f 8 -o '" + ps + "' '" + es + "'");
  ASSERT_EQ(made.status, 0) << made.output;
  constexpr long long kFrame = 333667;  // 100-ns units at 29.97
  constexpr long long kTarget = 150000000;
  for (const std::string& input : {es, ps}) {
    SCOPED_TRACE(input);
    const std::vector<ProbedPacket> packets = ProbePackets(input, "0:v:0");
    ASSERT_GT(packets.size(), 500u);
    const TimeBase tb = ParseTimeBase(ProbeStream(input, "0:v:0").at("time_base"));
    long long base = packets[0].time;
    for (const ProbedPacket& packet : packets) base = std::min(base, packet.time);
    std::set<long long> probed;
    for (const ProbedPacket& packet : packets)
      probed.insert(ToReferenceTime(packet.time, base, tb));
    const long long end = ToReferenceTime(ProbeEnd(input, "0:v:0"), base, tb);
    auto near = [&](long long t) {
      auto it = probed.lower_bound(t - kFrame);
      return it != probed.end() && *it <= t + kFrame;
    };
    const std::filesystem::path out = dir / "out";
    const auto ran =
        Shell("KR4_REGISTRY='" + (dir / "registry").string() + "' " KR4_BIN_DIR "/splitter_dump '" +
              input + "' '" + out.string() + "'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    long long lastStop = 0;
    int far = 0;
    const std::vector<Sample> played = ReadSamples(out / "1-video.samples");
    for (const Sample& sample : played) {
      if (!sample.timed) continue;
      lastStop = std::max(lastStop, sample.stop);
      if (!near(sample.start)) ++far;
    }
    EXPECT_EQ(far, 0) << "pictures more than a frame from ffprobe's times";
    if (input == ps) {
      // ffprobe's packets tile the stream, each a picture with its presentation time:
      // each of ours is within a field of its own (an anchor picture is stamped before
      // the pictures shown ahead of it are decoded).
      std::map<long long, long long> byOffset;
      long long offset = 0;
      for (const ProbedPacket& packet : packets) {
        byOffset[offset] = ToReferenceTime(packet.time, base, tb);
        offset += packet.size;
      }
      offset = 0;
      int compared = 0, off = 0;
      for (const Sample& sample : played) {
        const auto it = byOffset.find(offset);
        offset += sample.length;
        if (!sample.timed || it == byOffset.end()) continue;
        ++compared;
        if (std::llabs(sample.start - it->second) > kFrame * 3 / 4) ++off;
      }
      EXPECT_GT(compared, 500);
      EXPECT_EQ(off, 0) << "pictures away from their own ffprobe time";
    }
    EXPECT_NEAR(lastStop, end, kFrame);
    EXPECT_NEAR(PrintedDuration(ran.output, "1-video"), end, kFrame);
    const auto scanned = Shell(KR4_BIN_DIR "/mpegscan '" + input + "'");
    ASSERT_EQ(scanned.status, 0) << scanned.output;
    const auto at = scanned.output.rfind("duration: ");
    ASSERT_NE(at, std::string::npos);
    long long ms = 0, ticks = 0;
    ASSERT_EQ(
        std::sscanf(scanned.output.c_str() + at, "duration: %lld ms, %lld ticks", &ms, &ticks), 2);
    EXPECT_NEAR(ms * 10000, end, kFrame);
    EXPECT_NEAR(ticks * 1000 / 9, end, kFrame);
    // A seek: reading resumes at the last key picture shown at or before the target
    // (ffprobe times the elementary stream's pictures in decoding order: the first
    // picture stamped at or after the target is all it can judge there).
    const std::filesystem::path sought = dir / "sought";
    const auto seek = Shell("KR4_REGISTRY='" + (dir / "registry").string() +
                            "' " KR4_BIN_DIR "/splitter_dump --seek 15 '" + input + "' '" +
                            sought.string() + "'");
    ASSERT_EQ(seek.status, 0) << seek.output;
    long long offset = 0, keyOffset = -1, landing = -1;
    for (const ProbedPacket& packet : packets) {
      const long long t = ToReferenceTime(packet.time, base, tb);
      if (packet.key && t <= kTarget) keyOffset = offset;
      if (t >= kTarget && (landing < 0 || t < landing)) landing = t;
      offset += packet.size;
    }
    ASSERT_GE(keyOffset, 0);
    if (input == ps) {
      const auto copy =
          MakeStream("-i '" + input + "' -map 0:v -c copy -f data", (dir / "copy.bin").string());
      const uint8_t picture[] = {0, 0, 1, 0};
      const auto start = std::search(copy.begin() + keyOffset, copy.end(), picture, picture + 4);
      const auto bytes = AfterRepeatedSequenceHeader((sought / "1-video").string());
      EXPECT_TRUE(bytes.size() == static_cast<size_t>(copy.end() - start) &&
                  std::equal(bytes.begin(), bytes.end(), start))
          << bytes.size() << " bytes from " << (copy.end() - start);
    }
    const std::vector<Sample> resumed = ReadSamples(sought / "1-video.samples");
    long long first = -1;
    for (const Sample& sample : resumed)
      if (sample.timed && sample.start >= 0 && (first < 0 || sample.start < first))
        first = sample.start;
    EXPECT_NEAR(first + kTarget, landing, kFrame);
    // Each picture after the target has the time it had when played from the start
    // (its stamp counts from the target), however the group's time code counts.
    ASSERT_LE(resumed.size(), played.size());
    const size_t skipped = played.size() - resumed.size();
    int moved = 0;
    for (size_t i = 0; i < resumed.size(); ++i) {
      const Sample& ours = resumed[i];
      // The first may carry the sequence header the pin repeats after a seek.
      if (i == 0) {
        ASSERT_GE(ours.length, played[skipped].length);
      } else {
        ASSERT_EQ(ours.length, played[skipped + i].length);
      }
      if (ours.timed && ours.start > 0 && played[skipped + i].timed &&
          std::llabs(ours.start + kTarget - played[skipped + i].start) > 1)
        ++moved;
    }
    EXPECT_EQ(moved, 0) << "pictures stamped otherwise than when played from the start";
  }
}

// Joined files longer than the measuring pass's read before the end: the joins before
// it are unseen, and only the times that do not fit the bytes between the first unit
// and that read tell of them. The stream is then read through once, and each pin
// reports the parts' durations added: three copies of one file (each going back to
// the same start) and a later clock followed by an earlier one.
TEST(SplitterJoined, APinReportsTheDurationsOfJoinsBeforeTheEndAdded) {
  TempDir dir;
  const auto part = [&dir](const std::string& name, const std::string& offset) {
    const std::string file = (dir / name).string();
    const auto made = MakeStream(
        "-f lavfi -i testsrc2=size=352x288:rate=25:duration=20 "
        "-f lavfi -i sine=frequency=440:duration=20 -c:v mpeg2video -b:v 5M -c:a mp2 "
        "-ar 48000 -output_ts_offset " +
            offset + " -f mpegts",
        file);
    return made.size() > 6'000'000 ? file : std::string();
  };
  const std::string plain = part("plain.ts", "0"), late = part("late.ts", "900");
  ASSERT_FALSE(plain.empty() || late.empty());
  const std::pair<const char*, std::vector<std::string>> joins[] = {
      {"three", {plain, plain, plain}}, {"earlier", {late, plain}}};
  for (const auto& [name, parts] : joins) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> joined;
    for (const std::string& file : parts) {
      const auto bytes = ReadFileBytes(file);
      joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    const std::string input = (dir / (std::string(name) + ".ts")).string();
    venc::fixture::WriteFile(input, joined);
    const auto ran =
        Shell("KR4_REGISTRY='" + (dir / "registry").string() + "' " KR4_BIN_DIR "/splitter_dump '" +
              input + "' '" + (dir / name).string() + "'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    for (const auto& [stem, map] : {std::pair{"1-video", "0:v:0"}, std::pair{"2-audio", "0:a:0"}})
      EXPECT_NEAR(PrintedDuration(ran.output, stem), JoinedLength(parts, map), 400000) << stem;
  }
}

// A file that yields no stream is an error with one line and code 2, whether no parser
// takes it, the stream taken holds no frame, or it connects without a pin.
TEST(SplitterDumpTool, NoStreamIsAnErrorWithOneLine) {
  TempDir dir;
  std::vector<uint8_t> random(40000);
  uint32_t state = 12345;
  for (uint8_t& byte : random) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  // One lone MPEG audio header in front: taken for an audio stream, without a frame.
  std::vector<uint8_t> lone = random;
  const uint8_t header[] = {0xFF, 0xFD, 0xA4, 0x40};
  std::copy(header, header + 4, lone.begin());
  // A program stream of LPCM audio alone: it connects, with no pin to play.
  const auto lpcm = MakeStream(
      "-f lavfi -i sine=frequency=440:duration=1 -ar 48000 -c:a pcm_dvd "
      "-f vob",
      (dir / "lpcm.vob").string());
  ASSERT_FALSE(lpcm.empty());
  // A video CD's disc image: its MPEG stream in raw 2352-byte Mode 2 sectors (sync,
  // header and subheader before each 2324-byte payload, error codes after), whose bytes
  // between the payloads would otherwise reach the pins.
  const auto vcd = MakeStream(std::string(kTwentySeconds) + "-target pal-vcd -s 176x144",
                              (dir / "vcd.mpg").string());
  ASSERT_FALSE(vcd.empty());
  std::vector<uint8_t> image;
  for (size_t at = 0; at < vcd.size(); at += 2324) {
    const uint8_t head[24] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                              0, 2,    0,    2,    1,    1,    0x62, 0,    1,    1,    0x62, 0};
    image.insert(image.end(), head, head + 24);
    std::vector<uint8_t> payload(vcd.begin() + at, vcd.begin() + std::min(at + 2324, vcd.size()));
    payload.resize(2324 + 4);
    image.insert(image.end(), payload.begin(), payload.end());
  }
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {
      {"zeros.bin", std::vector<uint8_t>(40000, 0)},
      {"random.bin", random},
      {"lone.bin", lone},
      {"lpcm.vob", lpcm},
      {"vcd.bin", image}};
  for (const auto& [name, content] : inputs) {
    SCOPED_TRACE(name);
    const std::string input = (dir / name).string();
    venc::fixture::WriteFile(input, content);
    const auto ran =
        Shell("KR4_REGISTRY='" + (dir / "registry").string() + "' " KR4_BIN_DIR "/splitter_dump '" +
              input + "' '" + (dir / "out").string() + "'");
    EXPECT_EQ(WEXITSTATUS(ran.status), 2) << ran.output;
    EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
    EXPECT_EQ(ran.output.rfind("splitter_dump: ", 0), 0u) << ran.output;
  }
}

// AC-3 gets no pin inside a multiplex; a DVD program stream's, in private stream 1, is
// named on stderr as a transport stream's is, and the video still comes out whole.
TEST(SplitterDumpTool, NamesTheAc3OfAProgramStreamThatGetsNoPin) {
  TempDir dir;
  const std::string vob = (dir / "ac3.vob").string(), ts = (dir / "ac3.ts").string();
  ASSERT_FALSE(
      MakeStream(std::string(kTwentySeconds) + "-c:v mpeg2video -b:v 1M -c:a ac3 -ar 48000 -f vob",
                 vob)
          .empty());
  ASSERT_FALSE(MakeStream("-i '" + vob + "' -c copy -f mpegts", ts).empty());
  const std::pair<std::string, std::string> lines[] = {
      {vob, ": stream 0xBD/0x80 (AC-3) gives no pin\n"},
      {ts, ": PID 0x101 (stream type 0x81) gives no pin\n"}};
  for (const auto& [input, line] : lines) {
    SCOPED_TRACE(input);
    const std::filesystem::path out = dir / "out";
    // stderr alone.
    const auto ran = Shell("{ KR4_REGISTRY='" + (dir / "registry").string() +
                           "' " KR4_BIN_DIR "/splitter_dump '" + input + "' '" + out.string() +
                           "' >/dev/null; }");
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_EQ(ran.output, "splitter_dump: " + input + line);
    EXPECT_TRUE(
        ReadFileBytes((out / "1-video.bin").string()) ==
        MakeStream("-i '" + input + "' -map 0:v -c copy -f data", (dir / "copy.bin").string()));
  }
}

// A seek that the splitter refuses reaches the tool through the graph as a failure:
// a file read as a stream, which it cannot seek.
TEST(SplitterDumpTool, AFailedSeekIsAnErrorWithOneLine) {
  TempDir dir;
  const std::string input = (dir / "streamed.vob").string();
  ASSERT_FALSE(
      MakeStream(std::string(kVideoAndTone) + "-c:v mpeg2video -c:a mp2 -f vob", input).empty());
  const auto ran = Shell("KR4_REGISTRY='" + (dir / "registry").string() +
                         "' " KR4_BIN_DIR "/splitter_dump --streaming --seek 1 '" + input + "' '" +
                         (dir / "out").string() + "'");
  EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.output;
  EXPECT_EQ(ran.output, "splitter_dump: cannot seek in " + input + "\n");
}

// The bytes before a run of zeroes that ends them.
std::vector<uint8_t> WithoutZeroTail(std::vector<uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

// A recording cut by a power loss: a DVD stream of 15 seconds whose last 40 % were
// never written (zeros). A seek inside the written part lands on its target wherever
// the byte estimate falls, in the zeros too: the video resumes at the picture of the
// last key packet at or before the target, the audio at the frame that holds it, and
// both run to where the writing stopped, as ffmpeg copies them out of the cut file.
TEST(SplitterSeekZeroTail, LandsOnTargetsInTheWrittenPart) {
  TempDir dir;
  const std::string input = (dir / "cut.vob").string();
  std::vector<uint8_t> made = MakeStream(
      "-f lavfi -i testsrc2=size=352x288:rate=25:duration=15 "
      "-f lavfi -i sine=frequency=440:beep_factor=4:duration=15 -ac 2 "
      "-c:v mpeg2video -threads 7 -b:v 2M -bf 2 -c:a mp2 -ar 48000 -f vob",
      input);
  ASSERT_FALSE(made.empty());
  std::fill(made.begin() + static_cast<std::ptrdiff_t>(made.size() * 6 / 10), made.end(), 0);
  venc::fixture::WriteFile(input, made);
  const std::vector<ProbedPacket> video = ProbePackets(input, "0:v:0"),
                                  audio = ProbePackets(input, "0:a:0");
  ASSERT_FALSE(video.empty() || audio.empty());
  long long base = video.front().time;
  for (const auto* packets : {&video, &audio})
    for (const ProbedPacket& packet : *packets) base = std::min(base, packet.time);
  const auto copies = CopyOut(input, {"0:v:0", "0:a:0"}, (dir / "copy").string());
  const std::vector<uint8_t>&videoCopy = copies[0], &audioCopy = copies[1];
  for (int seconds : {2, 5, 7, 8}) {
    SCOPED_TRACE(seconds);
    const std::filesystem::path out = dir / ("out" + std::to_string(seconds));
    const auto ran = Shell("KR4_REGISTRY='" + (dir / "registry").string() +
                           "' " KR4_BIN_DIR "/splitter_dump --seek " + std::to_string(seconds) +
                           " '" + input + "' '" + out.string() + "'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    const long long target = base + seconds * 90000LL;
    long long offset = 0, keyOffset = -1;
    for (const ProbedPacket& packet : video) {
      if (packet.key && packet.time <= target) keyOffset = offset;
      offset += packet.size;
    }
    ASSERT_GE(keyOffset, 0);
    const uint8_t picture[] = {0, 0, 1, 0};
    const auto start =
        std::search(videoCopy.begin() + keyOffset, videoCopy.end(), picture, picture + 4);
    const auto bytes = AfterRepeatedSequenceHeader((out / "1-video").string());
    ASSERT_LE(bytes.size(), static_cast<size_t>(videoCopy.end() - start));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), start));
    EXPECT_GE(bytes.size() + video.back().size, static_cast<size_t>(videoCopy.end() - start));
    offset = 0;
    auto holding = audio.begin();
    for (; holding != audio.end() && holding->time + holding->duration <= target; ++holding)
      offset += holding->size;
    ASSERT_NE(holding, audio.end());
    // Where the zeroes begin inside a packet, ffmpeg's copy ends with those zeroes, which
    // are no frame (every frame starts with its sync word): the runs compare without them.
    const auto sound = WithoutZeroTail(ReadFileBytes((out / "2-audio.bin").string()));
    const std::vector<uint8_t> expected =
        WithoutZeroTail({audioCopy.begin() + offset, audioCopy.end()});
    EXPECT_EQ(sound.size(), expected.size());
    EXPECT_TRUE(sound == expected);
  }
}

// Each pin's file holds exactly what that run delivered: a second run into the same
// folder replaces the first run's bytes, and a write the disk refuses fails the run
// naming the file and the reason.
TEST(SplitterDumpTool, PinFilesHoldOnlyTheirRunsBytesAndAFullDiskIsAnError) {
  TempDir dir;
  const std::string input = (dir / "tone.mp2").string();
  ASSERT_FALSE(
      MakeStream("-f lavfi -i sine=frequency=440:duration=4 -c:a mp2 -f mp2", input).empty());
  const std::filesystem::path out = dir / "out";
  const std::string run = "KR4_REGISTRY='" + (dir / "registry").string() +
                          "' " KR4_BIN_DIR "/splitter_dump '" + input + "' '" + out.string() + "'";
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Shell(run).status, 0);
  const auto copy = MakeStream("-i '" + input + "' -c copy -f mp2", (dir / "copy.mp2").string());
  EXPECT_EQ(ReadFileBytes((out / "1-audio.bin").string()), copy);

  const std::filesystem::path bin = out / "1-audio.bin";
  std::filesystem::remove(bin);
  std::filesystem::create_symlink("/dev/full", bin);
  const auto full = Shell(run);
  EXPECT_EQ(WEXITSTATUS(full.status), 1) << full.output;
  EXPECT_NE(full.output.find("splitter_dump: cannot write " + (out / "1-audio").string() +
                             ".bin: No space left on device\n"),
            std::string::npos)
      << full.output;
}

// Streaming mode, entered because the source reports open progress: the input is
// detected from its first 100000 bytes, there is no survey and no seeking, and the
// streams start together at the latest first time stamp among the pins. What a stream
// holds before that (ffmpeg's audio leads its video) goes out too, stamped from time 0
// or untimed: everything from the first unit to the last must come out.
struct StreamingCase {
  const char* name;
  const char* file;  // made by SetUpTestSuite
  std::vector<PinExpectation> pins;
};
void PrintTo(const StreamingCase& c, std::ostream* os) { *os << c.name; }

class SplitterStreaming : public testing::TestWithParam<StreamingCase> {
 protected:
  // Twenty seconds of each kind, many times the 100000 bytes of streaming detection.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string av =
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=20 "
        "-f lavfi -i sine=frequency=440:duration=20 ";
    made_ = !MakeStream(av + "-c:v mpeg2video -b:v 1M -bf 2 -c:a mp2 -ar 48000 -ac 2 -b:a 384k "
                             "-f vob",
                        Path("dvd.vob"))
                 .empty() &&
            !MakeStream(av + "-c:v mpeg1video -b:v 1M -c:a mp2 -ar 44100 -f mpeg", Path("sys.mpg"))
                 .empty();
    const std::string copy = "-i '" + Path("dvd.vob") + "' -c copy ";
    made_ = made_ && !MakeStream(copy + "-f mpegts", Path("t.ts")).empty() &&
            !MakeStream(copy + "-map 0:v -f mpeg2video", Path("v.m2v")).empty() &&
            !MakeStream(copy + "-map 0:a -f mp2", Path("a.mp2")).empty();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  static TempDir* dir_;
  static bool made_;
};
TempDir* SplitterStreaming::dir_ = nullptr;
bool SplitterStreaming::made_ = false;

TEST_P(SplitterStreaming, DeliversEveryUnitTimedFromTheCommonStart) {
  const StreamingCase& c = GetParam();
  ASSERT_TRUE(made_) << "ffmpeg could not make the inputs";
  const std::string input = Path(c.file);
  const std::filesystem::path out = *dir_ / (std::string(c.name) + "-out");
  const auto ran =
      Shell("KR4_REGISTRY='" + Path("registry") + "' " KR4_BIN_DIR "/splitter_dump --streaming '" +
            input + "' '" + out.string() + "'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  std::vector<std::vector<ProbedPacket>> packets;
  long long start = -1;  // the latest first time stamp
  for (const PinExpectation& pin : c.pins) {
    packets.push_back(ProbePackets(input, pin.map));
    ASSERT_FALSE(packets.back().empty());
    start = std::max(start, packets.back().front().time);
  }
  // Every unit comes out, in file order, timed from the start.
  const auto copies = CopyOut(input, MapsOf(c.pins), Path(std::string(c.name) + "-copy"));
  for (size_t i = 0; i < c.pins.size(); ++i) {
    const PinExpectation& pin = c.pins[i];
    SCOPED_TRACE(pin.stem);
    const auto& copy = copies[i];
    const auto bytes = ReadFileBytes((out / (std::string(pin.stem) + ".bin")).string());
    EXPECT_EQ(bytes.size(), copy.size());
    EXPECT_TRUE(bytes == copy);
    // The last unit is the last packet, timed from the start.
    const auto samples = ReadSamples(out / (std::string(pin.stem) + ".samples"));
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().length, packets[i].back().size);
    if (pin.samplesPerFrame) {
      EXPECT_EQ(samples.size(), packets[i].size());  // one per frame
    }
    const auto type = ReadFields(out / (std::string(pin.stem) + ".type"));
    long long unitDuration = Number(type, "avg_time_per_frame");
    if (pin.samplesPerFrame)
      unitDuration = static_cast<long long>(pin.samplesPerFrame * 90000.0 /
                                            Number(type, "sample_rate") * 1000.0 / 9.0);
    const TimeBase tb = ParseTimeBase(ProbeStream(input, pin.map)["time_base"]);
    const long long tolerance = tb.den == 90000 && tb.num == 1 ? 0 : 60;
    ASSERT_TRUE(samples.back().timed);
    EXPECT_NEAR(samples.back().stop - unitDuration,
                ToReferenceTime(packets[i].back().time, start, tb), tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SplitterStreaming,
    testing::Values(StreamingCase{"dvd_program", "dvd.vob", kVideoAudio},
                    StreamingCase{"transport", "t.ts", kVideoAudio},
                    StreamingCase{"mpeg1_system", "sys.mpg", kVideoAudio},
                    StreamingCase{"es_mpeg2_video", "v.m2v", kVideoOnly},
                    StreamingCase{"es_mp2", "a.mp2", {{"1-audio", "0:a:0", 1152}}}),
    [](const testing::TestParamInfo<StreamingCase>& info) { return std::string(info.param.name); });

// Transport streams in which one stream's PES header is destroyed: the packet that
// starts the PES packet carries an adaptation field of stuffing instead (with at most
// one byte of payload left). The damage costs that stream alone: every other stream of
// the program comes out whole, as ffmpeg copies it out of the damaged file, one sample
// per ffprobe packet, the last one ending where ffprobe's last packet ends. The damaged
// stream keeps its pin when it starts later, and ends where ffprobe's does; a stream of
// the program map that never starts is named on stderr and leaves seeking to the
// others. Twenty seconds at 5 Mbit/s, so that the surviving stream runs past the
// survey's first reads and its jump to the end.
struct DamageCase {
  const char* name;
  bool singleGop;   // one sequence header: video whose first header is lost never starts
  int pid;          // ffmpeg's PIDs: 0x100 the video, 0x101 the audio
  int packet;       // which of the PID's packets that start a PES packet: 0 the first
  int payloadLeft;  // bytes of payload after the adaptation field: 0 or 1
  std::vector<PinExpectation> pins;  // the damaged stream's pin too, when it has one
  const char* damagedStem;           // null when the damaged stream has no pin
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Destroys the PES header in the `nth` packet of `pid` that starts a PES packet.
bool DestroyPesHeader(std::vector<uint8_t>& ts, int pid, int nth, int payloadLeft) {
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    uint8_t* packet = ts.data() + at;
    if (!(packet[1] & 0x40) || ((packet[1] & 0x1F) << 8 | packet[2]) != pid || nth-- > 0) continue;
    packet[3] = static_cast<uint8_t>((packet[3] & 0xCF) | (payloadLeft ? 0x30 : 0x20));
    packet[4] = static_cast<uint8_t>(183 - payloadLeft);  // adaptation_field_length
    packet[5] = 0;                                        // no flags
    std::fill(packet + 6, packet + 188 - payloadLeft, 0xFF);
    return true;
  }
  return false;
}

class SplitterDamage : public testing::TestWithParam<DamageCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string made =
        std::string(kTwentySeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -muxrate 5M ";
    gops_ = MakeStream(made + "-f mpegts", (*dir_ / "gops.ts").string());
    single_ = MakeStream(made + "-g 1000 -f mpegts", (*dir_ / "single.ts").string());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static std::vector<uint8_t> gops_, single_;
};
TempDir* SplitterDamage::dir_ = nullptr;
std::vector<uint8_t> SplitterDamage::gops_, SplitterDamage::single_;

TEST_P(SplitterDamage, CostsOnlyTheDamagedStream) {
  const DamageCase& c = GetParam();
  std::vector<uint8_t> ts = c.singleGop ? single_ : gops_;
  ASSERT_FALSE(ts.empty()) << "ffmpeg could not make the input";
  ASSERT_TRUE(DestroyPesHeader(ts, c.pid, c.packet, c.payloadLeft));
  const std::string input = (*dir_ / (std::string(c.name) + ".ts")).string();
  venc::fixture::WriteFile(input, ts);
  const std::filesystem::path out = *dir_ / (std::string(c.name) + "-out");
  const auto ran = Shell("KR4_REGISTRY='" + (*dir_ / "registry").string() +
                         "' " KR4_BIN_DIR "/splitter_dump '" + input + "' '" + out.string() + "'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  char warning[96];
  std::snprintf(warning, sizeof warning, ": PID 0x%X (stream type 0x02) gives no pin\n", c.pid);
  EXPECT_EQ(ran.output.find(warning) != std::string::npos, c.damagedStem == nullptr) << ran.output;
  EXPECT_EQ(ran.output.find("gives no pin"), ran.output.rfind("gives no pin")) << ran.output;
  std::vector<std::string> stems, expected;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    if (entry.path().extension() == ".bin") stems.push_back(entry.path().stem().string());
  std::sort(stems.begin(), stems.end());
  for (const PinExpectation& pin : c.pins) expected.push_back(pin.stem);
  ASSERT_EQ(stems, expected);
  // Stream time 0: the first time stamp of the streams whose first header is whole.
  std::vector<std::vector<ProbedPacket>> packets;
  long long base = -1;
  for (const PinExpectation& pin : c.pins) {
    packets.push_back(ProbePackets(input, pin.map));
    ASSERT_FALSE(packets.back().empty()) << pin.map;
    if (c.packet == 0 && c.damagedStem && std::string(c.damagedStem) == pin.stem) continue;
    for (const ProbedPacket& packet : packets.back())
      base = base < 0 ? packet.time : std::min(base, packet.time);
  }
  for (size_t i = 0; i < c.pins.size(); ++i) {
    const PinExpectation& pin = c.pins[i];
    SCOPED_TRACE(pin.stem);
    const std::string stem = (out / pin.stem).string();
    const auto samples = ReadSamples(stem + ".samples");
    ASSERT_FALSE(samples.empty());
    const auto type = ReadFields(stem + ".type");
    const long long unit = pin.samplesPerFrame
                               ? pin.samplesPerFrame * 10000000LL / Number(type, "sample_rate")
                               : Number(type, "avg_time_per_frame");
    long long lastStop = -1;
    for (const Sample& sample : samples)
      if (sample.timed) lastStop = std::max(lastStop, sample.stop);
    long long end = -1;
    for (const ProbedPacket& packet : packets[i])
      end = std::max(end, packet.time + packet.duration);
    EXPECT_NEAR(lastStop, ToReferenceTime(end, base, TimeBase{}), unit) << "the last sample's stop";
    if (c.damagedStem && std::string(c.damagedStem) == pin.stem) {
      // Each unit the damaged stream delivers is timed, at the time of one of the
      // undamaged stream's units, and the times never go back.
      std::set<long long> real;
      for (const ProbedPacket& packet :
           ProbePackets((*dir_ / (c.singleGop ? "single.ts" : "gops.ts")).string(), pin.map))
        real.insert(ToReferenceTime(packet.time, base, TimeBase{}));
      long long previous = -1;
      for (const Sample& sample : samples) {
        ASSERT_TRUE(sample.timed);
        EXPECT_EQ(real.count(sample.stop - unit), 1u) << sample.stop;
        EXPECT_GE(sample.stop, previous);
        previous = sample.stop;
      }
      continue;
    }
    const auto copy = MakeStream("-i '" + input + "' -map " + pin.map + " -c copy -f data",
                                 (*dir_ / (std::string(c.name) + "-copy.bin")).string());
    const auto bytes = ReadFileBytes(stem + ".bin");
    EXPECT_EQ(bytes.size(), copy.size());
    EXPECT_TRUE(bytes == copy);
    // Video's headers before its first picture go out as a unit of their own.
    if (pin.samplesPerFrame) {
      EXPECT_EQ(samples.size(), packets[i].size());
    }
    EXPECT_TRUE(
        std::all_of(samples.begin(), samples.end(), [](const Sample& s) { return s.timed; }));
    // A stream that never started leaves seeking to the others: reading resumes at the
    // frame that holds the target, and runs to the end.
    if (c.damagedStem) continue;
    const std::filesystem::path sought = out.string() + "-sought";
    const auto seek =
        Shell("KR4_REGISTRY='" + (*dir_ / "registry").string() +
              "' " KR4_BIN_DIR "/splitter_dump --seek 5 '" + input + "' '" + sought.string() + "'");
    ASSERT_EQ(seek.status, 0) << seek.output;
    const auto tail = ReadFileBytes((sought / pin.stem).string() + ".bin");
    ASSERT_FALSE(tail.empty());
    ASSERT_LT(tail.size(), copy.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(),
                           copy.end() - static_cast<std::ptrdiff_t>(tail.size())));
    const auto resumed = ReadSamples((sought / pin.stem).string() + ".samples");
    ASSERT_TRUE(resumed.at(0).timed);
    EXPECT_LE(resumed[0].stop - unit, 0);
    EXPECT_GT(resumed[0].stop, 0);
  }
}

const std::vector<PinExpectation> kAudioAlone = {{"1-audio", "0:a:0", 1152}};

INSTANTIATE_TEST_SUITE_P(
    Transport, SplitterDamage,
    testing::Values(
        // The video's only sequence header goes with its first PES header.
        DamageCase{"video_never_starts", true, 0x100, 0, 0, kAudioAlone, nullptr},
        DamageCase{"video_never_starts_one_byte_left", true, 0x100, 0, 1, kAudioAlone, nullptr},
        DamageCase{"video_starts_at_its_second_gop", false, 0x100, 0, 1, kVideoAudio, "1-video"},
        DamageCase{"video_header_mid_stream", false, 0x100, 100, 0, kVideoAudio, "1-video"},
        DamageCase{"audio_first_header", false, 0x101, 0, 0, kVideoAudio, "2-audio"},
        DamageCase{"audio_header_mid_stream", false, 0x101, 100, 1, kVideoAudio, "2-audio"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Program streams from mplex and ffmpeg with one damaged start code, and mpeg2enc
// streams joined: a damaged unit costs that unit, never the file, and an end code with
// data after it ends nothing. Twenty seconds of moving pictures and a tone, made once.
// Each pin delivers at least 95 % of ffmpeg's copy of its stream out of the same file
// (all of it when nothing is damaged), as many units, and its last sample ends within a
// unit of where ffprobe's last packet ends. A stream id that the damage makes up gets no
// pin and leaves seeking as it is: a seek lands, on every pin.
struct DamagedProgramCase {
  const char* name;
  const char* source;  // made by SetUpTestSuite
  int from, to;        // the start code's last byte, rewritten; 0: none
  long long at;        // the first such start code at or after this byte
  std::vector<PinExpectation> pins;
  // Each pin gives all of ffmpeg's copy: the damage is in no stream's packet.
  bool whole = false;
};
void PrintTo(const DamagedProgramCase& c, std::ostream* os) { *os << c.name; }

class SplitterDamagedProgram : public testing::TestWithParam<DamagedProgramCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string pictures =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=25:duration=20 "
        "-pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:beep_factor=4:duration=20 -ac 2 ";
    const std::vector<std::string> steps = {
        pictures + "-f 8 -o " + Path("dvd.m2v"),
        pictures + "-f 1 -o " + Path("vcd.m1v"),
        "ffmpeg -nostdin -v error " + tone + "-ar 48000 " + Path("a48.wav"),
        "ffmpeg -nostdin -v error " + tone + "-ar 44100 " + Path("a44.wav"),
        "twolame " + Path("a48.wav") + " " + Path("a48.mp2"),
        "twolame -b 224 " + Path("a44.wav") + " " + Path("a44.mp2"),
        "mplex -v 0 -f 8 -o " + Path("dvd.mpg") + " " + Path("dvd.m2v") + " " + Path("a48.mp2"),
        "mplex -v 0 -f 1 -o " + Path("vcd.mpg") + " " + Path("vcd.m1v") + " " + Path("a44.mp2"),
        "cat " + Path("dvd.m2v") + " " + Path("dvd.m2v") + " > " + Path("joined.m2v"),
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25:duration=20 " + tone +
            "-c:v mpeg2video -b:v 6M -bf 2 -c:a mp2 -ar 48000 -f vob " + Path("dvd.vob")};
    made_ = std::all_of(steps.begin(), steps.end(),
                        [](const std::string& step) { return Shell(step).status == 0; });
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  static TempDir* dir_;
  static bool made_;
};
TempDir* SplitterDamagedProgram::dir_ = nullptr;
bool SplitterDamagedProgram::made_ = false;

TEST_P(SplitterDamagedProgram, CostsTheDamagedUnitOnlyAndReadsOnPastEndCodes) {
  const DamagedProgramCase& c = GetParam();
  ASSERT_TRUE(made_) << "the peer tools could not make the inputs";
  std::vector<uint8_t> bytes = ReadFileBytes(Path(c.source));
  if (c.from != 0) {
    const uint8_t code[] = {0, 0, 1, static_cast<uint8_t>(c.from)};
    const auto at = std::search(bytes.begin() + c.at, bytes.end(), code, code + 4);
    ASSERT_NE(at, bytes.end());
    at[3] = static_cast<uint8_t>(c.to);
  }
  const std::string input = Path(std::string(c.name) + ".mpg");
  venc::fixture::WriteFile(input, bytes);
  const std::filesystem::path out = *dir_ / (std::string(c.name) + "-out");
  const auto ran = Shell("KR4_REGISTRY='" + Path("registry") + "' " KR4_BIN_DIR "/splitter_dump '" +
                         input + "' '" + out.string() + "'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find(": " + std::to_string(c.pins.size()) + " pins\n"), std::string::npos)
      << ran.output;
  const std::filesystem::path sought = *dir_ / (std::string(c.name) + "-sought");
  const auto seek =
      Shell("KR4_REGISTRY='" + Path("registry") + "' " KR4_BIN_DIR "/splitter_dump --seek 12 '" +
            input + "' '" + sought.string() + "'");
  ASSERT_EQ(seek.status, 0) << seek.output;
  for (const PinExpectation& pin : c.pins) {
    // The samples of the whole run from the one at 12 s, the video's from a key picture
    // up to a group before.
    const auto whole = ReadSamples(out / (std::string(pin.stem) + ".samples"));
    const auto sampled = std::find_if(whole.begin(), whole.end(), [](const Sample& sample) {
      return sample.timed && sample.start >= 120000000;
    });
    const auto samples = ReadSamples(sought / (std::string(pin.stem) + ".samples"));
    const auto from = static_cast<double>(whole.end() - sampled);
    EXPECT_GE(static_cast<double>(samples.size()), from - 1) << pin.stem;
    EXPECT_LE(static_cast<double>(samples.size()), from + (pin.samplesPerFrame ? 1 : 30))
        << pin.stem;
  }
  std::vector<std::pair<long long, long long>> spans;
  long long base = -1;
  for (const PinExpectation& pin : c.pins) {
    spans.push_back(ProbeSpan(input, pin.map));
    ASSERT_GE(spans.back().first, 0) << pin.map;
    base = base < 0 ? spans.back().first : std::min(base, spans.back().first);
  }
  const auto copies = CopyOut(input, MapsOf(c.pins), Path(std::string(c.name) + "-copy"));
  for (size_t i = 0; i < c.pins.size(); ++i) {
    const PinExpectation& pin = c.pins[i];
    SCOPED_TRACE(pin.stem);
    const std::string stem = (out / pin.stem).string();
    const auto& copy = copies[i];
    const auto delivered = ReadFileBytes(stem + ".bin");
    if (c.from == 0 || c.whole) {
      EXPECT_TRUE(delivered == copy) << delivered.size() << " bytes of " << copy.size();
    }
    EXPECT_GE(delivered.size(), copy.size() * 95 / 100) << "of " << copy.size();
    const auto samples = ReadSamples(stem + ".samples");
    const size_t probed = Entries(Probe(input, pin.map).as, "size").size();
    EXPECT_GE(samples.size(), probed * 95 / 100) << "of " << probed;
    const auto type = ReadFields(stem + ".type");
    const long long unit = pin.samplesPerFrame
                               ? pin.samplesPerFrame * 10000000LL / Number(type, "sample_rate")
                               : Number(type, "avg_time_per_frame");
    long long lastStop = -1;
    for (const Sample& sample : samples)
      if (sample.timed) lastStop = std::max(lastStop, sample.stop);
    const TimeBase tb = ParseTimeBase(ProbeStream(input, pin.map).at("time_base"));
    EXPECT_NEAR(lastStop, ToReferenceTime(spans[i].second, base, tb), unit)
        << "the last sample's stop";
  }
}

const std::vector<PinExpectation> kVcdPins = {{"1-video", "0:v:0"}, {"2-audio", "0:a:0", 1152}};

INSTANTIATE_TEST_SUITE_P(
    PeerTools, SplitterDamagedProgram,
    testing::Values(
        // A system header read as a packet of a video stream id no other packet has.
        DamagedProgramCase{"mplex_dvd_system_header", "dvd.mpg", 0xBB, 0xEA, 600000, kVcdPins},
        // A pack header read as an audio packet, a quarter into the file.
        DamagedProgramCase{"mplex_vcd_pack", "vcd.mpg", 0xBA, 0xD5, 800000, kVcdPins},
        // A video packet read as one of an audio stream id no other packet has.
        DamagedProgramCase{"ffmpeg_dvd_video_packet", "dvd.vob", 0xE0, 0xD8, 96000, kVcdPins},
        DamagedProgramCase{"mplex_dvd_video_packet", "dvd.mpg", 0xE0, 0xC5, 2000000, kVcdPins},
        DamagedProgramCase{"mplex_vcd_video_packet", "vcd.mpg", 0xE0, 0xC5, 1500000, kVcdPins},
        // A pack header read as an audio packet, mid-file: the packet in the pack is whole.
        DamagedProgramCase{"ffmpeg_dvd_pack", "dvd.vob", 0xBA, 0xD1, 7000000, kVcdPins, true},
        DamagedProgramCase{"ffmpeg_dvd_pack_late", "dvd.vob", 0xBA, 0xD5, 9000000, kVcdPins, true},
        // A padding packet's code read as the program end, early in the file.
        DamagedProgramCase{"mplex_vcd_program_end", "vcd.mpg", 0xBE, 0xB9, 100000, kVcdPins},
        // Two streams joined: a sequence end code, then a new sequence.
        DamagedProgramCase{"mpeg2enc_joined", "joined.m2v", 0, 0, 0, {{"1-video", "0:v:0"}}}),
    [](const testing::TestParamInfo<DamagedProgramCase>& info) {
      return std::string(info.param.name);
    });

// Where each pack, system header and packet of an MPEG-1 system or MPEG-2 program stream
// starts (a video CD's sectors may end in zeros).
std::vector<size_t> PieceStarts(const std::vector<uint8_t>& ps) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 14 <= ps.size();) {
    if (ps[at] != 0 || ps[at + 1] != 0 || ps[at + 2] != 1 || ps[at + 3] < 0xB9) {
      ++at;
      continue;
    }
    starts.push_back(at);
    const int code = ps[at + 3];
    const bool mpeg2Pack = code == 0xBA && (ps[at + 4] & 0xC0) == 0x40;
    at += mpeg2Pack      ? 14 + (ps[at + 13] & 7u)
          : code == 0xBA ? 12
          : code == 0xB9 ? 4
                         : 6 + (static_cast<size_t>(ps[at + 4]) << 8 | ps[at + 5]);
  }
  return starts;
}

// splitter_dump's run in this process, sought to `seconds`: its exit code and report.
std::pair<int, std::string> DumpHere(const std::string& input, const std::filesystem::path& out,
                                     double seconds) {
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  char* text = nullptr;
  size_t length = 0;
  FILE* report = open_memstream(&text, &length);
  FILE* nowhere = std::fopen("/dev/null", "w");
  splitter_dump::Options options;
  options.seekSeconds = seconds;
  const int code = splitter_dump::Dump(input, out, options, report, nowhere);
  std::fclose(nowhere);
  std::fclose(report);
  std::string printed(text, length);
  std::free(text);
  return {code, printed};
}

// Relabelled start codes, a few hundred at places drawn at random (seeded) in a DVD and
// a video CD past the first read that detects the stream: a pack header, system header
// or packet whose id byte reads as another's costs that unit, never a pin and never
// seeking. Each damaged file, sought to its middle, lands and gives the undamaged file's
// pins, every one delivering.
TEST(SplitterRelabelled, ADamagedUnitLeavesThePinsAndSeekingAsTheyWere) {
  TempDir dir;
  ASSERT_EQ(setenv("KR4_REGISTRY", (dir / "registry").c_str(), 1), 0);
  const std::string pictures =
      "-f lavfi -i testsrc2=size=176x144:rate=25:duration=4 "
      "-f lavfi -i sine=frequency=440:duration=4 ";
  const std::pair<const char*, std::string> inputs[] = {
      {"dvd.vob", pictures + "-c:v mpeg2video -b:v 300k -bf 2 -c:a mp2 -ar 48000 -f vob"},
      {"vcd.mpg", pictures + "-target pal-vcd -s 176x144"}};
  std::vector<uint8_t> ids = {0xBA, 0xBB, 0xBD, 0xBE, 0xBF};
  for (int id = 0xC0; id <= 0xEF; ++id) ids.push_back(static_cast<uint8_t>(id));
  std::mt19937 random(91);
  for (const auto& [file, arguments] : inputs) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> made = MakeStream(arguments, (dir / file).string());
    ASSERT_FALSE(made.empty());
    const auto [code, printed] = DumpHere((dir / file).string(), dir / "out", 2);
    ASSERT_EQ(code, 0) << printed;
    const std::string pins = printed.substr(printed.rfind(": ") + 2);
    std::vector<size_t> starts = PieceStarts(made);
    starts.erase(starts.begin(), std::lower_bound(starts.begin(), starts.end(), 16384u));
    ASSERT_GT(starts.size(), 100u);
    const std::string damaged = (dir / "damaged.mpg").string();
    for (int round = 0; round < 100; ++round) {
      std::vector<uint8_t> bytes = made;
      const size_t at = starts[random() % starts.size()] + 3;
      uint8_t id = bytes[at];
      while (id == bytes[at]) id = ids[random() % ids.size()];
      bytes[at] = id;
      venc::fixture::WriteFile(damaged, bytes);
      const auto [damagedCode, report] = DumpHere(damaged, dir / "out", 2);
      SCOPED_TRACE("id " + std::to_string(made[at]) + " read as " + std::to_string(id) +
                   " at byte " + std::to_string(at));
      ASSERT_EQ(damagedCode, 0) << report;
      EXPECT_EQ(report.substr(report.rfind(": ") + 2), pins) << report;
      for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
        if (entry.path().extension() == ".bin") {
          EXPECT_GT(std::filesystem::file_size(entry.path()), 0u) << entry.path();
        }
      }
    }
  }
}

// The packets of stream `from` carry `to` from the middle of a program stream on, as a
// recorder's switch to another track writes it: a video switch starts at a packet whose
// payload opens a sequence.
bool SwitchStreamId(std::vector<uint8_t>& ps, uint8_t from, uint8_t to) {
  static constexpr uint8_t kSequence[] = {0, 0, 1, 0xB3};
  bool switched = false;
  for (const size_t at : PieceStarts(ps)) {
    if (at < ps.size() / 2 || ps[at + 3] != from) continue;
    const size_t payload = at + 9 + ps[at + 8];
    if (!switched && (from & 0xF0) == 0xE0 &&
        (payload + 4 > ps.size() || !std::equal(kSequence, kSequence + 4, ps.begin() + payload)))
      continue;
    ps[at + 3] = to;
    switched = true;
  }
  return switched;
}

std::vector<long long> TimedStarts(const std::filesystem::path& path) {
  std::vector<long long> starts;
  for (const Sample& sample : ReadSamples(path))
    if (sample.timed) starts.push_back(sample.start);
  return starts;
}

// A stream that appears part-way through a program stream (60 s DVDs from ffmpeg and
// from mplex, the audio or the video switched to another id half-way) is taken up where
// it first appears: the pins of the two ids give together every unit of the unswitched
// file's pin at the same times, the earlier one the start of ffmpeg's copy of it (its
// last unit cut by the switch), the later one the rest; the other pin is unchanged. So
// after seeks before and after the switch, where a stream that ended before the target
// gives nothing.
TEST(SplitterSwitchedStream, IsTakenUpWhereItFirstAppearsWithItsTimes) {
  TempDir dir;
  ASSERT_EQ(setenv("KR4_REGISTRY", (dir / "registry").c_str(), 1), 0);
  const std::string source = "-f lavfi -i testsrc2=size=352x288:rate=25:duration=60 ";
  const std::string tone = "-f lavfi -i sine=frequency=440:beep_factor=4:duration=60 ";
  const std::vector<std::string> steps = {
      "ffmpeg -nostdin -v error " + source + tone +
          "-target pal-dvd -s 352x288 -b:v 1500k -c:a mp2 -b:a 192k " +
          (dir / "ffmpeg.mpg").string(),
      "ffmpeg -nostdin -v error " + source + "-c:v mpeg2video -b:v 1500k -f mpeg2video " +
          (dir / "a.m2v").string(),
      "ffmpeg -nostdin -v error " + tone + "-ac 2 -ar 48000 " + (dir / "a.wav").string(),
      "twolame " + (dir / "a.wav").string() + " " + (dir / "a.mp2").string(),
      "mplex -v 0 -f 8 -o " + (dir / "mplex.mpg").string() + " " + (dir / "a.m2v").string() + " " +
          (dir / "a.mp2").string()};
  for (const std::string& step : steps) ASSERT_EQ(Shell(step + " 2>&1").status, 0) << step;
  struct Switch {
    uint8_t from, to;
    const char* stem;   // the unswitched file's pin, also the earlier id's
    const char* later;  // the later id's pin
    const char* other;  // the pin of the stream not switched
    const char* map;
  };
  const Switch switches[] = {{0xC0, 0xC1, "2-audio", "3-audio", "1-video", "0:a:0"},
                             {0xE0, 0xE1, "1-video", "3-video", "2-audio", "0:v:0"}};
  for (const char* file : {"ffmpeg.mpg", "mplex.mpg"}) {
    const std::string input = (dir / file).string();
    const auto bytes = ReadFileBytes(input);
    const double targets[] = {0, 20, 45};
    for (const double seconds : targets) {
      const auto [code, report] =
          DumpHere(input, dir / ("plain" + std::to_string(seconds)), seconds);
      ASSERT_EQ(code, 0) << report;
    }
    for (const Switch& s : switches) {
      SCOPED_TRACE(std::string(file) + " switched to " + s.later);
      std::vector<uint8_t> switched = bytes;
      ASSERT_TRUE(SwitchStreamId(switched, s.from, s.to));
      const std::string output = (dir / "switched.mpg").string();
      venc::fixture::WriteFile(output, switched);
      const auto copy = CopyOut(input, {s.map}, (dir / "copy").string())[0];
      for (const double seconds : targets) {
        SCOPED_TRACE("sought to " + std::to_string(seconds));
        const std::filesystem::path plainRun = dir / ("plain" + std::to_string(seconds));
        const auto [switchedCode, switchedReport] = DumpHere(output, dir / "out", seconds);
        ASSERT_EQ(switchedCode, 0) << switchedReport;
        EXPECT_NE(switchedReport.find(": 3 pins\n"), std::string::npos) << switchedReport;
        const auto earlier = TimedStarts(dir / "out" / (std::string(s.stem) + ".samples"));
        const auto later = TimedStarts(dir / "out" / (std::string(s.later) + ".samples"));
        std::vector<long long> both = earlier;
        both.insert(both.end(), later.begin(), later.end());
        std::sort(both.begin(), both.end());
        both.erase(std::unique(both.begin(), both.end()), both.end());
        auto plain = TimedStarts(plainRun / (std::string(s.stem) + ".samples"));
        std::sort(plain.begin(), plain.end());
        plain.erase(std::unique(plain.begin(), plain.end()), plain.end());
        EXPECT_GT(later.size(), plain.size() / 3);
        EXPECT_EQ(earlier.empty(), seconds > 30);
        std::vector<long long> missed;
        std::set_symmetric_difference(both.begin(), both.end(), plain.begin(), plain.end(),
                                      std::back_inserter(missed));
        EXPECT_TRUE(missed.empty()) << missed.size() << " unlike, the first at " << missed.front();
        EXPECT_TRUE(TimedStarts(dir / "out" / (std::string(s.other) + ".samples")) ==
                    TimedStarts(plainRun / (std::string(s.other) + ".samples")));
        if (seconds != 0) continue;
        const auto first = ReadFileBytes((dir / "out" / (std::string(s.stem) + ".bin")).string());
        const auto rest = ReadFileBytes((dir / "out" / (std::string(s.later) + ".bin")).string());
        const auto samples = ReadSamples(dir / "out" / (std::string(s.stem) + ".samples"));
        ASSERT_FALSE(samples.empty());
        const size_t whole = first.size() - static_cast<size_t>(samples.back().length);
        ASSERT_GE(copy.size(), whole + rest.size());
        EXPECT_TRUE(
            std::equal(first.begin(), first.begin() + static_cast<long>(whole), copy.begin()));
        EXPECT_TRUE(
            std::equal(rest.begin(), rest.end(), copy.end() - static_cast<long>(rest.size())));
      }
    }
  }
}

TEST(SplitterDumpTool, RefusesBadUsageAndUnreadableInput) {
  TempDir dir;
  EXPECT_EQ(WEXITSTATUS(Shell(KR4_BIN_DIR "/splitter_dump").status), 2);
  const std::string out = (dir / "out").string();
  EXPECT_EQ(WEXITSTATUS(Shell(KR4_BIN_DIR "/splitter_dump /nonexistent.mpg '" + out + "'").status),
            2);
  venc::fixture::WriteFile(dir / "noise.bin", std::vector<uint8_t>(5000, 0x55));
  EXPECT_EQ(WEXITSTATUS(Shell("KR4_REGISTRY='" + (dir / "registry").string() +
                              "' " KR4_BIN_DIR "/splitter_dump '" + (dir / "noise.bin").string() +
                              "' '" + out + "'")
                            .status),
            2);
}

// A stream id that pauses in the middle of a 150 s program stream (its packets carry
// another id from 40 % to 60 % of the bytes, where neither the first pass nor the end pass
// reads, as a recorder that switches tracks away and back writes them; a video stretch
// ends where a sequence starts), in files from ffmpeg and from mplex: the paused id's pin
// gives its frames before and after the stretch at ffprobe's times for them, the other
// id's pin the frames between, together every frame of the unswitched stream but the few
// the switches cut; the stream not switched is unchanged. So after seeks before, into and
// after the stretch.
struct PausedStreamCase {
  const char* name;
  const char* file;  // made by SetUpTestSuite
  uint8_t from, to;
  const char* paused;  // the pin of the paused id, also the unswitched file's
  const char* other;   // the pin of the id of the stretch
  const char* kept;    // the pin of the stream not switched
  const char* map;     // the switched stream in ffprobe's words
  const char* keptMap;
  long long unitDuration;  // of each stream, 100-ns units
  long long keptDuration;
};
void PrintTo(const PausedStreamCase& c, std::ostream* os) { *os << c.name; }

class SplitterPausedStream : public testing::TestWithParam<PausedStreamCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string source = "-f lavfi -i testsrc2=size=352x288:rate=25:duration=150 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:beep_factor=4:duration=150 ";
    const std::string ffmpeg = "ffmpeg -nostdin -v error ";
    const std::vector<std::string> steps = {
        ffmpeg + source + tone + "-c:v mpeg2video -b:v 2M -c:a mp2 -ar 48000 -f vob " +
            Path("ffmpeg.vob"),
        ffmpeg + source + "-c:v mpeg2video -b:v 2M -f mpeg2video " + Path("a.m2v"),
        ffmpeg + tone + "-ac 2 -ar 48000 " + Path("a.wav"),
        "twolame " + Path("a.wav") + " " + Path("a.mp2"),
        "mplex -v 0 -f 8 -o " + Path("mplex.mpg") + " " + Path("a.m2v") + " " + Path("a.mp2")};
    made_ = true;
    for (const std::string& step : steps) made_ = made_ && Shell(step + " 2>&1").status == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  // The pins' times, 100-ns units on the file's own line (the seek's target added), from
  // each sample's stop (an audio sample starts where the one before stops).
  static std::set<long long> Times(const std::filesystem::path& samples, long long duration,
                                   double seconds) {
    std::set<long long> times;
    for (const Sample& sample : ReadSamples(samples))
      if (sample.timed)
        times.insert(sample.stop - duration + static_cast<long long>(seconds * 1e7));
    return times;
  }
  // ffprobe's presentation times of the stream `map` of the unswitched file (mplex stamps
  // few pictures: ffprobe fills in the others), on the same line.
  static std::set<long long> Probed(const std::string& file, const std::string& map) {
    const auto times = [&file](const char* stream) {
      return Entries(Probe(file, stream).genpts, "pts");
    };
    long long base = -1;
    for (const char* each : {"0:v:0", "0:a:0"})
      for (const long long t : times(each)) base = base < 0 ? t : std::min(base, t);
    std::set<long long> line;
    for (const long long t : times(map.c_str())) line.insert(ToReferenceTime(t, base, {}));
    return line;
  }

  static TempDir* dir_;
  static bool made_;
};
TempDir* SplitterPausedStream::dir_ = nullptr;
bool SplitterPausedStream::made_ = false;

// The packets of stream `from` from `begin` to `end` of the bytes carry `to`; a video
// stretch starts and ends at a packet that holds a sequence's start.
void PauseStream(std::vector<uint8_t>& ps, uint8_t from, uint8_t to, double begin, double end) {
  static constexpr uint8_t kSequence[] = {0, 0, 1, 0xB3};
  bool inStretch = false;
  const auto size = static_cast<double>(ps.size());
  for (const size_t at : PieceStarts(ps)) {
    if (ps[at + 3] != from) continue;
    const auto packet = ps.begin() + static_cast<long>(at);
    const auto past = std::min(ps.end(), packet + 6 + (ps[at + 4] << 8 | ps[at + 5]));
    const bool opens =
        (from & 0xF0) != 0xE0 || std::search(packet + 9, past, kSequence, kSequence + 4) != past;
    const auto place = static_cast<double>(at);
    if (opens) inStretch = place >= size * begin && place < size * end;
    if (inStretch) ps[at + 3] = to;
  }
}

TEST_P(SplitterPausedStream, KeepsItsTimesAfterThePause) {
  const PausedStreamCase& c = GetParam();
  ASSERT_TRUE(made_);
  ASSERT_EQ(setenv("KR4_REGISTRY", Path("registry").c_str(), 1), 0);
  const std::string input = Path(c.file);
  std::vector<uint8_t> bytes = ReadFileBytes(input);
  PauseStream(bytes, c.from, c.to, 0.4, 0.6);
  const std::string output = Path(std::string(c.name) + ".mpg");
  venc::fixture::WriteFile(output, bytes);
  const std::set<long long> probed = Probed(input, c.map), kept = Probed(input, c.keptMap);
  for (const double seconds : {0.0, 30.0, 75.0, 105.0}) {
    SCOPED_TRACE("sought to " + std::to_string(seconds));
    const std::filesystem::path out = *dir_ / "out";
    const auto [code, report] = DumpHere(output, out, seconds);
    ASSERT_EQ(code, 0) << report;
    EXPECT_NE(report.find(": 3 pins\n"), std::string::npos) << report;
    const auto paused = Times(out / (std::string(c.paused) + ".samples"), c.unitDuration, seconds);
    const auto other = Times(out / (std::string(c.other) + ".samples"), c.unitDuration, seconds);
    // After the stretch the paused id goes on at its own times, not where it stopped.
    const long long after = static_cast<long long>(0.6 * 150e7);
    EXPECT_GT(std::count_if(paused.begin(), paused.end(), [&](long long t) { return t > after; }),
              40e7 / c.unitDuration);
    std::vector<long long> unlike;
    for (const auto* pin : {&paused, &other})
      std::set_difference(pin->begin(), pin->end(), probed.begin(), probed.end(),
                          std::back_inserter(unlike));
    EXPECT_TRUE(unlike.empty()) << unlike.size() << " not ffprobe's, the first at "
                                << unlike.front();
    // Every frame from the target on, but those the switches cut.
    const long long from = static_cast<long long>(seconds * 1e7) + c.unitDuration / 2;
    std::vector<long long> missed;
    for (auto t = probed.lower_bound(from); t != probed.end(); ++t)
      if (paused.count(*t) == 0 && other.count(*t) == 0) missed.push_back(*t);
    EXPECT_LE(missed.size(), 4u) << "the first missed at " << missed.front();
    const auto ours = Times(out / (std::string(c.kept) + ".samples"), c.keptDuration, seconds);
    EXPECT_TRUE(std::includes(kept.begin(), kept.end(), ours.begin(), ours.end()));
    EXPECT_GE(ours.size() + 1, static_cast<size_t>(std::distance(
                                   kept.lower_bound(from + c.keptDuration), kept.end())));
  }
}

INSTANTIATE_TEST_SUITE_P(
    PeerTools, SplitterPausedStream,
    testing::Values(PausedStreamCase{"ffmpeg_audio", "ffmpeg.vob", 0xC0, 0xC1, "2-audio", "3-audio",
                                     "1-video", "0:a:0", "0:v:0", 240000, 400000},
                    PausedStreamCase{"ffmpeg_video", "ffmpeg.vob", 0xE0, 0xE1, "1-video", "3-video",
                                     "2-audio", "0:v:0", "0:a:0", 400000, 240000},
                    PausedStreamCase{"mplex_audio", "mplex.mpg", 0xC0, 0xC1, "2-audio", "3-audio",
                                     "1-video", "0:a:0", "0:v:0", 240000, 400000},
                    PausedStreamCase{"mplex_video", "mplex.mpg", 0xE0, 0xE1, "1-video", "3-video",
                                     "2-audio", "0:v:0", "0:a:0", 400000, 240000}),
    [](const testing::TestParamInfo<PausedStreamCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
