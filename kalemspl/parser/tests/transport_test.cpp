// The transport stream demultiplexer: its probe, packets cut at any byte, repeated
// packets, the program tables on hand-made sections (damaged ones refused without a
// write outside the tables), programs and PIDs against ffprobe, and the detection
// codes of every kind of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kalemspl/parser/internal/transport_parser.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"
#include "kalemspl/parser/ts_programs.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace kalem::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A long-form section (table_id, its 16-bit extension, version, current_next,
// section_number, last_section_number, the body) with a CRC of zeros; `length`
// overrides section_length when not negative.
Bytes Section(uint8_t table, uint16_t extension, uint8_t version, bool current, uint8_t number,
              uint8_t last, const Bytes& body, int length = -1) {
  const int sectionLength = length >= 0 ? length : static_cast<int>(5 + body.size() + 4);
  const uint8_t head[] = {table,
                          static_cast<uint8_t>(0xB0 | (sectionLength >> 8)),
                          static_cast<uint8_t>(sectionLength),
                          static_cast<uint8_t>(extension >> 8),
                          static_cast<uint8_t>(extension),
                          static_cast<uint8_t>(0xC0 | (version << 1) | (current ? 1 : 0)),
                          number,
                          last};
  Bytes s(sizeof head + body.size() + 4, 0);  // the CRC's four zeros last
  std::copy(body.begin(), body.end(), std::copy(std::begin(head), std::end(head), s.begin()));
  return s;
}

Bytes PatBody(std::initializer_list<std::pair<uint16_t, uint16_t>> programs) {
  Bytes body;
  for (auto [number, pid] : programs) {
    body.insert(body.end(), {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                             static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid)});
  }
  return body;
}

// A map of `count` streams of `type` on PIDs from 0x101.
Bytes PmtBody(int count, uint8_t type) {
  Bytes body(4 + 5 * static_cast<size_t>(count));
  const uint8_t head[] = {0xE1, 0x01, 0xF0, 0x00};
  auto at = std::copy(std::begin(head), std::end(head), body.begin());
  for (int i = 0; i < count; ++i) {
    const int pid = 0x101 + i;
    const uint8_t stream[] = {type, static_cast<uint8_t>(0xE0 | (pid >> 8)),
                              static_cast<uint8_t>(pid), 0xF0, 0x00};
    at = std::copy(std::begin(stream), std::end(stream), at);
  }
  return body;
}

// Section bytes in transport packets of `pid`: a pointer_field in the first, 0xFF
// stuffing after the last.
Bytes Packets(uint16_t pid, const Bytes& section) {
  Bytes payload = {0x00};
  payload.insert(payload.end(), section.begin(), section.end());
  Bytes out;
  uint8_t counter = 0;
  for (size_t at = 0; at < payload.size(); at += 184) {
    const uint8_t start = at == 0 ? 0x40 : 0x00;
    out.insert(out.end(), {0x47, static_cast<uint8_t>(start | (pid >> 8)),
                           static_cast<uint8_t>(pid), static_cast<uint8_t>(0x10 | counter++ % 16)});
    const size_t n = std::min<size_t>(184, payload.size() - at);
    out.insert(out.end(), payload.begin() + static_cast<ptrdiff_t>(at),
               payload.begin() + static_cast<ptrdiff_t>(at + n));
    out.insert(out.end(), 184 - n, 0xFF);
  }
  return out;
}

// A section parser of PID 0 fed whole units, each starting with a pointer_field.
const ProgramTable& CurrentTable(PsiSectionParser& parser) { return parser.Association()->current; }
void Feed(PsiSectionParser& parser, const Bytes& unit) {
  parser.SetStreamPosition(0);
  parser.SetUnitStart(1);
  int32_t consumed = 0;
  parser.Parse(unit.data(), static_cast<int32_t>(unit.size()), -1, &consumed);
}
Bytes Unit(const Bytes& section, uint8_t pointer = 0) {
  Bytes unit = {pointer};
  unit.insert(unit.end(), pointer, 0xAA);
  unit.insert(unit.end(), section.begin(), section.end());
  return unit;
}

TEST(AssociationTables, VersionsSectionsAndRepeats) {
  Ref<PsiSectionParser> pat = MakeRef<PsiSectionParser>(0, 0);
  const Bytes three = Section(0, 1, 0, true, 0, 0, PatBody({{1, 0x100}, {2, 0x200}, {3, 0x300}}));
  Feed(*pat, Unit(three));
  Feed(*pat, Unit(three));  // a repeat changes nothing
  EXPECT_EQ(CurrentTable(*pat).complete, 1u);
  ASSERT_EQ(CurrentTable(*pat).program_count, 3);
  EXPECT_EQ(CurrentTable(*pat).map_pid[2], 0x300u);
  EXPECT_EQ(CurrentTable(*pat).program_of_pid[0x200], 1);

  // A new version with no next table of it restarts the current one.
  Feed(*pat, Unit(Section(0, 1, 1, true, 0, 0, PatBody({{9, 0x900}})), 5));
  ASSERT_EQ(CurrentTable(*pat).program_count, 1);
  EXPECT_EQ(CurrentTable(*pat).map_pid[0], 0x900u);

  // Announced as next, then current: the next table is taken over, not added twice.
  const Bytes body = PatBody({{4, 0x400}, {5, 0x500}});
  Feed(*pat, Unit(Section(0, 1, 2, false, 0, 0, body)));
  EXPECT_EQ(CurrentTable(*pat).program_count, 1);
  Feed(*pat, Unit(Section(0, 1, 2, true, 0, 0, body)));
  EXPECT_EQ(CurrentTable(*pat).program_count, 2);
  EXPECT_EQ(CurrentTable(*pat).complete, 1u);
  EXPECT_EQ(CurrentTable(*pat).program_of_pid[0x500], 4);
  EXPECT_EQ(CurrentTable(*pat).program_of_pid[0x900], -1);  // the replaced table's program

  // Two sections: complete once both numbers came, however often the first repeats.
  const Bytes first = Section(0, 1, 3, true, 0, 1, PatBody({{6, 0x600}}));
  Feed(*pat, Unit(first));
  Feed(*pat, Unit(first));
  EXPECT_EQ(CurrentTable(*pat).complete, 0u);
  Feed(*pat, Unit(Section(0, 1, 3, true, 1, 1, PatBody({{7, 0x700}}))));
  EXPECT_EQ(CurrentTable(*pat).complete, 1u);
  EXPECT_EQ(CurrentTable(*pat).program_count, 2);

  // Only PID 0 carries the association tables.
  EXPECT_EQ(MakeRef<PsiSectionParser>(0, 0x100)->Association(), nullptr);
}

TEST(MapSections, FirstCompleteMapStaysAndLongOnesAreRefused) {
  Ref<PsiSectionParser> pmt = MakeRef<PsiSectionParser>(0, 0x100);
  Feed(*pmt, Unit(Section(2, 1, 0, true, 0, 0, PmtBody(2, 2))));
  ASSERT_NE(pmt->Streams(), nullptr);
  EXPECT_EQ(pmt->Streams()->stream_count, 2);
  EXPECT_EQ(pmt->Streams()->elementary_pid[1], 0x102u);
  EXPECT_EQ(pmt->Streams()->map_pid, 0x100u);
  Feed(*pmt, Unit(Section(2, 1, 1, true, 0, 0, PmtBody(3, 4))));
  EXPECT_EQ(pmt->Streams()->stream_count, 2);

  Ref<PsiSectionParser> crafted = MakeRef<PsiSectionParser>(0, 0x100);
  Feed(*crafted, Unit(Section(2, 1, 0, true, 0, 0, PmtBody(300, 2))));
  EXPECT_EQ(crafted->Streams(), nullptr);
}

// A packet of the null PID in front, so that even one packet of tables is detected.
Bytes WithNullPacket(const Bytes& packets) {
  Bytes null = {0x47, 0x1F, 0xFF, 0x10};
  null.resize(188, 0xFF);
  return Join({null, packets});
}

// Feeds a whole transport stream through a manager's chain in pieces, ends it and
// returns the manager.
Ref<ParserManager> ParseTransport(const Bytes& ts, size_t piece) {
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  uint32_t type = 0;
  EXPECT_EQ(manager->Detect(ts.data(), static_cast<int32_t>(ts.size()), &type, 0,
                            static_cast<int64_t>(ts.size()) - 1),
            kParseOk);
  EXPECT_EQ(type, TransportStreamParser::kTransportType);
  manager->SetParseType(1);
  manager->SetStartPosition(0);
  for (size_t at = 0; at < ts.size();) {
    int32_t consumed = 0;
    const size_t size = std::min(piece, ts.size() - at);
    EXPECT_EQ(manager->Parse(ts.data() + at, static_cast<int32_t>(size), &consumed), kParseOk);
    if (consumed <= 0) break;
    at += static_cast<size_t>(consumed);
  }
  manager->EndOfData();
  return manager;
}

TEST(CraftedTables, DamagedSectionsAreRefusedWithinTheirTables) {
  const Bytes pat = Packets(0, Section(0, 1, 0, true, 0, 0, PatBody({{1, 0x100}})));
  const struct {
    const char* name;
    Bytes stream;
    uint16_t programs;
  } cases[] = {
      {"good tables", Join({pat, Packets(0x100, Section(2, 1, 0, true, 0, 0, PmtBody(2, 2)))}), 1},
      {"map of 300 streams",
       Join({pat, Packets(0x100, Section(2, 1, 0, true, 0, 0, PmtBody(300, 2)))}), 0},
      {"association table longer than its syntax allows",
       Packets(0, Section(0, 1, 0, true, 0, 0, Bytes(4082, 0x11), 4095)), 0},
      {"section length past the bytes",
       Join({Packets(0, Section(0, 1, 0, true, 0, 0, PatBody({{1, 0x100}}), 1000))}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<ParserManager> manager = ParseTransport(WithNullPacket(c.stream), 188);
    uint16_t programs = 99;
    manager->GetProgramCount(&programs);
    EXPECT_EQ(programs, c.programs);
  }
}

TEST(TransportProbe, NeedsTwoSyncBytesAPacketApart) {
  Bytes bytes(3 * 188, 0x00);
  bytes[0] = bytes[188] = 0x47;
  const struct {
    const char* name;
    int32_t length;
    size_t first;  // where the two sync bytes start
    bool found;
  } cases[] = {{"376 bytes", 376, 0, true},
               {"375 bytes", 375, 0, false},
               {"last start tried", 3 * 188, 188, true},
               {"one byte further", 3 * 188, 189, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(bytes.size(), 0x00);
    data[c.first] = data[c.first + 188] = 0x47;
    TransportStreamParser parser(0, 0);
    uint32_t type = 99;
    EXPECT_EQ(parser.Probe(data.data(), c.length, &type) == kParseOk, c.found);
    EXPECT_EQ(type, c.found ? TransportStreamParser::kTransportType : 0u);
  }
}

// The elementary streams of the first program, taken on a second pass.
std::vector<Bytes> StreamsOf(const Bytes& ts, size_t piece) {
  Ref<ParserManager> manager = ParseTransport(ts, piece);
  EXPECT_EQ(manager->SelectProgram(0), kParseOk);
  uint16_t count = 0;
  manager->GetStreamCount(&count);
  manager->Reset();
  std::vector<Bytes> streams(count);
  auto take = [&] {
    for (uint16_t i = 0; i < count; ++i) {
      StartCodeParser* stream = manager->GetElementaryStream(i);
      if (stream == nullptr) continue;
      StreamOutput& output = *stream->GetStreamOutput();
      const StreamUnitEntry* unit = nullptr;
      int64_t sequence = 0;
      bool last = false;
      while (output.GetUnit(&unit, &sequence, &last) == kParseOk) {
        streams[i].insert(streams[i].end(), unit->data, unit->data + unit->length);
        output.ReleaseUnit();
      }
    }
  };
  for (uint16_t i = 0; i < count; ++i)
    manager->GetElementaryStream(i)->GetStreamOutput()->Open(StreamOutput::kUnitPerEntry, 1 << 20,
                                                             0);
  for (size_t at = 0; at < ts.size();) {
    int32_t consumed = 0;
    const size_t size = std::min(piece, ts.size() - at);
    manager->Parse(ts.data() + at, static_cast<int32_t>(size), &consumed);
    if (consumed <= 0) break;
    at += static_cast<size_t>(consumed);
    take();
  }
  manager->EndOfData();
  take();
  return streams;
}

class FfmpegTransport : public testing::Test {
 protected:
  Bytes Make(const std::string& arguments, const std::string& file) {
    path_ = (dir_ / file).string();
    return MakeStream(
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
        "-f lavfi -i sine=frequency=440:duration=1 " +
            arguments,
        path_);
  }

  venc::fixture::TempDir dir_;
  std::string path_;
};

// Packets cut at any byte give the same streams; a packet sent twice with the same
// continuity_counter gives its payload once.
TEST_F(FfmpegTransport, PiecesAndRepeatedPackets) {
  const Bytes ts = Make("-c:v mpeg2video -c:a mp2 -f mpegts", "a.ts");
  ASSERT_FALSE(ts.empty());
  const std::vector<Bytes> whole = StreamsOf(ts, 16384);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_FALSE(whole[0].empty());
  for (size_t piece : {1, 5, 187, 189}) EXPECT_TRUE(StreamsOf(ts, piece) == whole) << piece;

  // The first video packet after the one that starts its first unit, sent twice.
  Bytes repeated;
  bool started = false, done = false;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint16_t pid = static_cast<uint16_t>(((ts[at + 1] & 0x1F) << 8) | ts[at + 2]);
    const bool start = (ts[at + 1] & 0x40) != 0;
    repeated.insert(repeated.end(), ts.begin() + static_cast<ptrdiff_t>(at),
                    ts.begin() + static_cast<ptrdiff_t>(at + 188));
    if (pid != 0x100 || done) continue;
    if (started && !start) {
      repeated.insert(repeated.end(), ts.begin() + static_cast<ptrdiff_t>(at),
                      ts.begin() + static_cast<ptrdiff_t>(at + 188));
      done = true;
    }
    started = started || start;
  }
  ASSERT_TRUE(done);
  EXPECT_TRUE(StreamsOf(repeated, 16384) == whole);
}

// 50 bytes cut out of one video packet, from its sync byte on (the packet before it, not
// followed by a sync byte, is whole all the same) or from its middle (its 188 bytes would
// take the next packet's first 50): the streams are those of the file without that packet,
// whatever pieces the bytes come in, so that every judgement meets the end of a piece.
TEST_F(FfmpegTransport, ACutCostsTheCutPacketOnlyInAnyPieces) {
  const Bytes ts = Make("-c:v mpeg2video -b:v 2M -c:a mp2 -f mpegts", "a.ts");
  size_t at = ts.size() / 2 / 188 * 188;
  // A video packet of payload only, its successor in step.
  while (at + 3 * 188 < ts.size() && !(ts[at] == 0x47 && (ts[at + 1] & 0x5F) == 0x01 &&
                                       ts[at + 2] == 0x00 && (ts[at + 3] & 0x30) == 0x10))
    at += 188;
  ASSERT_LT(at + 3 * 188, ts.size());
  Bytes without(ts.begin(), ts.begin() + static_cast<ptrdiff_t>(at));
  without.insert(without.end(), ts.begin() + static_cast<ptrdiff_t>(at + 188), ts.end());
  const std::vector<Bytes> expected = StreamsOf(without, 16384);
  ASSERT_EQ(expected.size(), 2u);
  for (const size_t cutFrom : {0, 100}) {
    Bytes cut(ts.begin(), ts.begin() + static_cast<ptrdiff_t>(at + cutFrom));
    cut.insert(cut.end(), ts.begin() + static_cast<ptrdiff_t>(at + cutFrom + 50), ts.end());
    for (size_t piece : {1, 5, 187, 189, 300, 16384}) {
      EXPECT_TRUE(StreamsOf(cut, piece) == expected)
          << "cut from " << cutFrom << ", pieces of " << piece;
    }
  }
}

// ffprobe's programs: map PIDs and elementary PIDs.
struct ProbedProgram {
  uint32_t mapPid = 0;
  std::vector<uint32_t> pids;
};
std::vector<ProbedProgram> ProbePrograms(const std::string& path) {
  const auto probed = venc::fixture::Run(
      "ffprobe -v error -show_entries program=pmt_pid:program_stream=id -of flat '" + path + "'");
  std::vector<ProbedProgram> programs;
  std::istringstream lines(probed.output);
  for (std::string line; std::getline(lines, line);) {
    unsigned index = 0;
    char value[32] = {};
    if (std::sscanf(line.c_str(), "programs.program.%u.pmt_pid=%31s", &index, value) == 2) {
      programs.resize(index + 1);
      programs[index].mapPid = static_cast<uint32_t>(std::stoul(value));
    } else if (std::sscanf(line.c_str(), "programs.program.%u.streams.stream.%*u.id=\"%31[^\"]",
                           &index, value) == 2 &&
               index < programs.size()) {
      programs[index].pids.push_back(static_cast<uint32_t>(std::stoul(value, nullptr, 16)));
    }
  }
  return programs;
}

TEST_F(FfmpegTransport, ProgramsAndPidsAsFfprobeSeesThem) {
  const Bytes ts = Make(
      "-map 0:v -map 1:a -map 0:v -map 1:a -c:v mpeg2video -c:a mp2 "
      "-program title=A:st=0:st=1 -program title=B:st=2:st=3 -f mpegts",
      "two.ts");
  ASSERT_FALSE(ts.empty());
  const std::vector<ProbedProgram> probed = ProbePrograms(path_);
  ASSERT_EQ(probed.size(), 2u);
  Ref<ParserManager> manager = ParseTransport(ts, 16384);
  uint16_t programs = 0;
  manager->GetProgramCount(&programs);
  ASSERT_EQ(programs, probed.size());
  auto& detector = dynamic_cast<TsProgramDetector&>(*manager->GetSecondParser());
  for (uint16_t k = 0; k < programs; ++k) {
    SCOPED_TRACE(k);
    uint16_t mapPid = 0;
    ASSERT_EQ(detector.FindProgramMapPid(k, &mapPid), kParseOk);
    EXPECT_EQ(mapPid, probed[k].mapPid);
    ASSERT_EQ(manager->SelectProgram(k), kParseOk);
    uint16_t count = 0;
    manager->GetStreamCount(&count);
    std::vector<uint32_t> pids;
    for (uint16_t i = 0; i < count; ++i) pids.push_back(manager->GetStream(i)->SecondIdentifier());
    EXPECT_EQ(pids, probed[k].pids);
  }
  EXPECT_EQ(manager->SelectProgram(programs), kParseFailed);
}

// Every kind of input gets its code from the probes (a video CD is told apart from
// other system streams by its detector only).
TEST_F(FfmpegTransport, DetectionCodesOfEveryKind) {
  const struct {
    const char* name;
    std::string arguments;
    const char* file;
    uint32_t code;
  } cases[] = {
      {"MPEG-1 video", "-map 0:v -c:v mpeg1video -f mpeg1video", "v.m1v", 4},
      {"MPEG-2 video", "-map 0:v -c:v mpeg2video -f mpeg2video", "v.m2v", 9},
      {"MPEG audio", "-map 1:a -c:a mp2 -f mp2", "a.mp2", 10},
      {"AC-3", "-map 1:a -c:a ac3 -f ac3", "a.ac3", 11},
      {"MPEG-1 system", "-c:v mpeg1video -c:a mp2 -f mpeg", "s.mpg", 1},
      {"video CD", "-target pal-vcd -s 176x144", "vcd.mpg", 1},
      {"program stream", "-c:v mpeg2video -c:a mp2 -f vob", "p.vob", 8},
      {"transport stream", "-c:v mpeg2video -c:a mp2 -f mpegts", "t.ts", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Make(c.arguments, c.file);
    ASSERT_FALSE(bytes.empty());
    Ref<ParserManager> manager = MakeRef<ParserManager>();
    uint32_t type = 0;
    const auto length = static_cast<int32_t>(std::min<size_t>(bytes.size(), 16384));
    EXPECT_EQ(manager->Detect(bytes.data(), length, &type, 0, 0), kParseOk);
    EXPECT_EQ(type, c.code);
  }
}

}  // namespace
}  // namespace kalem::test
