// The pieces the splitter_dump tests share: reading what the tool writes, asking ffprobe and
// ffmpeg about the same file, and the recipes of peers' streams.
#include "tools/splitter_dump/tests/splitter_dump_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace splitter_test {

venc::fixture::ToolResult RunTool(const TempDir& dir, const std::string& input,
                                  const std::filesystem::path& out, const std::string& options) {
  return Shell("KR4_REGISTRY='" + (dir / "registry").string() + "' " KR4_BIN_DIR "/splitter_dump " +
               options + (options.empty() ? "'" : " '") + input + "' '" + out.string() + "'");
}

DumpRun DumpInProcess(const std::string& input, const std::filesystem::path& out,
                      const splitter_dump::Options& options) {
  std::filesystem::create_directories(out);
  char *report = nullptr, *messages = nullptr;
  size_t reportLength = 0, messagesLength = 0;
  FILE* reportFile = open_memstream(&report, &reportLength);
  FILE* messagesFile = open_memstream(&messages, &messagesLength);
  DumpRun run;
  run.code = splitter_dump::Dump(input, out, options, reportFile, messagesFile);
  std::fclose(reportFile);
  std::fclose(messagesFile);
  run.report.assign(report, reportLength);
  run.messages.assign(messages, messagesLength);
  std::free(report);
  std::free(messages);
  return run;
}

venc::fixture::ToolResult RunDump(const TempDir& dir, const std::string& input,
                                  const std::filesystem::path& out, const std::string& options) {
  splitter_dump::Options taken;
  std::istringstream words(options);
  for (std::string word; words >> word;) {
    if (word == "--streaming") taken.streaming = true;
    else if (word != "--seek" || !(words >> taken.seekSeconds))
      ADD_FAILURE() << "not taken: " << word;
  }
  EXPECT_EQ(setenv("KR4_REGISTRY", (dir / "registry").c_str(), 1), 0);
  const DumpRun run = DumpInProcess(input, out, taken);
  return {run.code << 8, run.report + run.messages};
}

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

long long UnitDuration(int samplesPerFrame, const std::map<std::string, std::string>& type) {
  return samplesPerFrame ? samplesPerFrame * 10000000LL / Number(type, "sample_rate")
                         : Number(type, "avg_time_per_frame");
}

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

long long LastStop(const std::vector<Sample>& samples) {
  long long last = -1;
  for (const Sample& sample : samples)
    if (sample.timed) last = std::max(last, sample.stop);
  return last;
}

void ExpectLastStop(const std::vector<Sample>& samples, long long end, long long unit) {
  EXPECT_NEAR(LastStop(samples), end, unit) << "the last sample's stop";
}

namespace {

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

// A run over the streams `select` picks (ffprobe's option; empty: all of them, which cost no
// more than one) listing `entries`; quiet, so that ffprobe's complaints about a damaged
// stream do not mix with the lists.
std::vector<std::pair<std::string, Fields>> ProbeRun(const std::string& file,
                                                     const std::string& select,
                                                     const std::string& entries) {
  return ReadCompact(
      venc::fixture::PrintedOnce("ffprobe -v quiet -of compact " + select + " " + entries, file));
}

// Each stream's facts and packets with the missing presentation times filled in, by its
// stream index, in one run: ffprobe reads the facts before the packets either way.
std::map<int, StreamProbe> FilledRun(const std::string& file, const std::string& select) {
  std::map<int, StreamProbe> streams;
  std::string duration;
  for (auto& [section, fields] :
       ProbeRun(file, select,
                "-fflags +genpts -show_entries stream=index,codec_type,codec_name,width,height,"
                "r_frame_rate,profile,level,sample_rate,channels,bit_rate,time_base,duration:"
                "format=duration:packet=stream_index,pts,dts,duration,size,flags")) {
    if (section == "packet") streams[std::stoi(fields["stream_index"])].genpts.push_back(fields);
    else if (section == "stream") streams[std::stoi(fields["index"])].facts = fields;
    else if (section == "format") duration = fields["duration"];
  }
  for (auto& [index, stream] : streams) stream.facts["format_duration"] = duration;
  return streams;
}

// ffprobe's option for the streams a map names: none for the Nth video or audio stream
// ("0:v:N", "0:a:N"), picked from the run over all of the file's streams.
std::string Selection(const std::string& map) {
  char kind = 0, more = 0;
  int nth = -1;
  const bool nthOfKind = std::sscanf(map.c_str(), "0:%c:%d%c", &kind, &nth, &more) == 2 &&
                         (kind == 'v' || kind == 'a');
  return nthOfKind ? "" : "-select_streams " + map.substr(2);
}

}  // namespace

// Kept per file and stream while the file stays as it was.
const StreamProbe& Probe(const std::string& file, const std::string& map) {
  return venc::fixture::KeptPerFile(file, map, [&] {
    const std::string select = Selection(map);
    if (!select.empty()) {
      const auto picked = FilledRun(file, select);
      return picked.empty() ? StreamProbe{} : picked.begin()->second;
    }
    const auto& all = venc::fixture::KeptPerFile(file, "", [&] { return FilledRun(file, ""); });
    const std::string type = map[2] == 'v' ? "video" : "audio";
    int nth = std::stoi(map.substr(4));
    for (const auto& [index, stream] : all)
      if (auto it = stream.facts.find("codec_type");
          it != stream.facts.end() && it->second == type && nth-- == 0)
        return stream;
    return StreamProbe{};
  });
}

namespace {

// Each packet's pts, dts and size as the file stamps them: a run of its own, kept for all
// the streams it covers, asked only where the filled-in times leave the answer open.
const std::vector<Fields>& AsStamped(const std::string& file, const std::string& map) {
  return venc::fixture::KeptPerFile(file, map + " as stamped", [&] {
    const std::string select = Selection(map);
    const auto& runs = venc::fixture::KeptPerFile(file, select + " as stamped", [&] {
      std::map<std::string, std::vector<Fields>> streams;
      for (auto& [section, fields] :
           ProbeRun(file, select, "-show_entries packet=stream_index,pts,dts,size"))
        if (section == "packet") streams[fields["stream_index"]].push_back(fields);
      return streams;
    });
    const Fields& facts = Probe(file, map).facts;
    const auto index = facts.find("index");
    const auto it = index == facts.end() ? runs.end() : runs.find(index->second);
    return it == runs.end() ? std::vector<Fields>{} : it->second;
  });
}

}  // namespace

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

namespace {

// ffmpeg stamps few packets of an elementary stream: their decoding times cover the same
// times then. Where each packet's filled-in presentation time is its decoding time, either
// gives the same times, and the stamps as the file has them are not asked for.
bool Stamped(const std::string& file, const std::string& map) {
  const auto same = [](const Fields& packet) {
    const auto pts = packet.find("pts"), dts = packet.find("dts");
    return pts != packet.end() && dts != packet.end() && pts->second == dts->second &&
           !pts->second.empty() && pts->second != "N/A";
  };
  const std::vector<Fields>& filled = Probe(file, map).genpts;
  if (std::all_of(filled.begin(), filled.end(), same)) return true;
  const std::vector<Fields>& stamped = AsStamped(file, map);
  return Entries(stamped, "pts").size() * 2 >= Entries(stamped, "dts").size();
}

}  // namespace

// Every unit's time stamp in the stream's time base: the packets' (ffmpeg filling the
// missing ones) in a multiplex; in an elementary stream the decoding times.
std::vector<long long> ProbeTimes(const std::string& file, const std::string& map) {
  return Stamped(file, map) ? Entries(Probe(file, map).genpts, "pts")
                            : Entries(AsStamped(file, map), "dts");
}

std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& map) {
  const StreamProbe& probe = Probe(file, map);
  const std::string time = Stamped(file, map) ? "pts" : "dts";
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

std::string Tone(int frequency, int rate, int channels, int seconds) {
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

std::string Mp2(int frequency, int rate, int channels, int kbits, int seconds) {
  return Tone(frequency, rate, channels, seconds) + "-c:a mp2 -b:a " + std::to_string(kbits) +
         "k -f mp2";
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

}  // namespace splitter_test
