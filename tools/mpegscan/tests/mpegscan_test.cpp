// mpegscan end to end: the units it lists are ffprobe's packets, its headers are the
// stream's, and bad input gets one line and exit code 2.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kalemspl/parser/tests/parser_test_helpers.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace {

using kalem::test::MakeStream;
using kalem::test::ProbePackets;
const auto Shell = &venc::fixture::Run;

const std::string kTool = std::string(KR4_BIN_DIR) + "/mpegscan";

std::vector<std::string> Lines(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) lines.push_back(line);
  return lines;
}

TEST(Mpegscan, ListsTheUnitsFfprobeSees) {
  venc::fixture::TempDir dir;
  const std::string path = (dir / "tone.mp2").string();
  ASSERT_FALSE(
      MakeStream("-f lavfi -i sine=frequency=440:duration=1 -ar 44100 -c:a mp2 -f mp2", path)
          .empty());
  const auto scanned = Shell(kTool + " '" + path + "'");
  ASSERT_EQ(scanned.status, 0) << scanned.output;
  const auto units = Lines(scanned.output, "unit ");
  const auto sizes = ProbePackets(path, "size");
  ASSERT_EQ(units.size(), sizes.size());
  for (size_t i = 0; i < units.size(); ++i)
    EXPECT_NE(units[i].find(" size " + std::to_string(static_cast<int>(sizes[i])) + " "),
              std::string::npos)
        << units[i];
  EXPECT_EQ(Lines(scanned.output, "stream: MPEG-1 audio").size(), 1u);
  EXPECT_EQ(Lines(scanned.output, "mpeg_audio_frame at 0: layer=2 id=1 rate=44100").size(), 1u);
  // The fourth frame starts 3 x 1152 samples in: 7053 ticks, 78 ms.
  EXPECT_NE(units[3].find(" pts 7053 dts 7053 ms 78"), std::string::npos) << units[3];
  const auto duration = Lines(scanned.output, "duration: ");
  ASSERT_EQ(duration.size(), 1u);
  EXPECT_NE(duration[0].find(", " + std::to_string(sizes.size()) + " units"), std::string::npos)
      << duration[0];
}

// A program stream: each stream's units, marked with its stream id, as many as
// ffprobe's packets of that stream.
TEST(Mpegscan, ListsEachStreamOfAProgramStream) {
  venc::fixture::TempDir dir;
  const std::string path = (dir / "dvd.vob").string();
  ASSERT_FALSE(MakeStream("-f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
                          "-f lavfi -i sine=frequency=440:duration=1 "
                          "-c:v mpeg2video -c:a mp2 -ar 48000 -f vob",
                          path)
                   .empty());
  const auto scanned = Shell(kTool + " '" + path + "'");
  ASSERT_EQ(scanned.status, 0) << scanned.output;
  EXPECT_EQ(Lines(scanned.output, "stream: MPEG-2 program stream").size(), 1u);
  EXPECT_EQ(Lines(scanned.output, "pack_header at 0: scr=").size(), 1u);
  EXPECT_FALSE(Lines(scanned.output, "pes_header at ").empty());
  // The video stream's first unit holds the sequence header and opens no picture.
  EXPECT_EQ(Lines(scanned.output, "stream 0xE0 unit ").size(),
            ProbePackets(path, "size", "v:0").size() + 1);
  EXPECT_EQ(Lines(scanned.output, "stream 0xC0 unit ").size(),
            ProbePackets(path, "size", "a:0").size());
}

// A transport stream of 20 s whose audio starts a second after the video, lies further
// into the multiplex than the first read, after which the video asks to jump near the
// end, and outlasts the video: every stream is timed before a jump is followed, so the
// audio is measured from its first frame and gives the input's duration, as ffprobe's
// packets do.
TEST(Mpegscan, MeasuresALateStreamFromItsFirstUnit) {
  venc::fixture::TempDir dir;
  const std::string path = (dir / "late.ts").string();
  ASSERT_FALSE(MakeStream("-f lavfi -i testsrc=size=176x144:rate=25:duration=16 -itsoffset 1 "
                          "-f lavfi -i sine=frequency=440:duration=20 "
                          "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -muxrate 5M -f mpegts",
                          path)
                   .empty());
  const auto scanned = Shell(kTool + " '" + path + "'");
  ASSERT_EQ(scanned.status, 0) << scanned.output;
  const auto pts = ProbePackets(path, "pts", "a:0");
  const auto durations = ProbePackets(path, "duration", "a:0");
  ASSERT_GT(pts.size(), 800u);
  EXPECT_EQ(Lines(scanned.output, "stream 0x101 unit ").size(), pts.size());
  const auto duration = Lines(scanned.output, "duration: ");
  ASSERT_EQ(duration.size(), 1u);
  const double ms = (pts.back() + durations.back() - pts.front()) / 90.0;
  EXPECT_NEAR(std::stod(duration[0].substr(10)), ms, 24.0) << duration[0];
}

// Sets the PID of entry `entry` of the program map on PID `mapPid` (in its first packet).
void PatchMapEntry(std::vector<uint8_t>& ts, uint16_t mapPid, int entry, uint16_t pid) {
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* packet = &ts[at];
    if (((packet[1] & 0x1F) << 8 | packet[2]) != mapPid || (packet[1] & 0x40) == 0) continue;
    size_t p = at + 4;
    if (packet[3] & 0x20) p += 1 + ts[p];               // adaptation field
    p += 1 + ts[p];                                     // pointer_field
    p += 12 + ((ts[p + 10] & 0x0F) << 8 | ts[p + 11]);  // section header, program info
    for (int i = 0; i < entry; ++i) p += 5 + ((ts[p + 3] & 0x0F) << 8 | ts[p + 4]);
    ts[p + 1] = static_cast<uint8_t>(0xE0 | pid >> 8);
    ts[p + 2] = static_cast<uint8_t>(pid);
    return;
  }
  ADD_FAILURE() << "no map on PID " << mapPid;
}

// A program map whose audio entry names the PID of a table (the association table, the
// conditional access table, the service table or the map itself): that entry carries no
// units and is passed over; the video is listed whole.
TEST(Mpegscan, MapEntriesOnTablePidsArePassedOver) {
  venc::fixture::TempDir dir;
  const std::string made = (dir / "made.ts").string();
  ASSERT_FALSE(MakeStream("-f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
                          "-f lavfi -i sine=frequency=440:duration=1 "
                          "-c:v mpeg2video -c:a mp2 -mpegts_pmt_start_pid 0x1000 -f mpegts",
                          made)
                   .empty());
  const size_t pictures = ProbePackets(made, "size", "v:0").size();
  ASSERT_GT(pictures, 20u);
  const std::vector<uint8_t> original = kalem::test::ReadFileBytes(made);
  for (const auto& [name, pid] : {std::pair{"association", 0x0000}, std::pair{"access", 0x0001},
                                  std::pair{"service", 0x0011}, std::pair{"own_map", 0x1000}}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> ts = original;
    PatchMapEntry(ts, 0x1000, 1, static_cast<uint16_t>(pid));
    const std::string path = (dir / "patched.ts").string();
    venc::fixture::WriteFile(path, ts);
    const auto scanned = Shell(kTool + " '" + path + "'");
    ASSERT_EQ(scanned.status, 0) << scanned.output;
    // The video's first unit holds the sequence header and opens no picture.
    EXPECT_EQ(Lines(scanned.output, "stream 0x100 unit ").size(), pictures + 1);
    EXPECT_EQ(Lines(scanned.output, "stream 0x").size(), pictures + 1);
  }
}

TEST(Mpegscan, BadInputGetsOneLineAndCodeTwo) {
  venc::fixture::TempDir dir;
  const std::string text = (dir / "text.txt").string();
  venc::fixture::WriteFile(text, std::vector<uint8_t>(2000, 'a'));
  struct Case {
    std::string arguments, says;
  } const cases[] = {
      {"", "needs one FILE"},
      {"'" + text + "'", "is not an MPEG video or audio elementary stream"},
      {std::string("'").append((dir / "missing").string()).append("'"), "cannot read"},
  };
  for (const Case& c : cases) {
    const auto result = Shell(kTool + " " + c.arguments);
    EXPECT_EQ(WEXITSTATUS(result.status), 2) << c.arguments;
    EXPECT_EQ(Lines(result.output, "mpegscan: ").size(), 1u) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
  }
  EXPECT_EQ(Shell(kTool + " --help").status, 0);
}

// Bytes in which no stream is found, whether or not a probe takes them for one (random
// bytes hold audio sync words), end with one line and code 2, never with an empty listing.
TEST(Mpegscan, NoStreamGetsOneLineAndCodeTwo) {
  venc::fixture::TempDir dir;
  std::vector<uint8_t> random(40000);
  uint32_t state = 12345;
  for (uint8_t& byte : random) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  std::vector<uint8_t> lone = random;  // one MPEG audio header in front, no frame
  const uint8_t header[] = {0xFF, 0xFD, 0xA4, 0x40};
  std::copy(header, header + 4, lone.begin());
  for (const auto& [name, content] :
       {std::pair{"zeros.bin", std::vector<uint8_t>(40000, 0)}, std::pair{"random.bin", random},
        std::pair{"lone.bin", lone}}) {
    const std::string path = (dir / name).string();
    venc::fixture::WriteFile(path, content);
    const auto result = Shell(kTool + " '" + path + "'");
    EXPECT_EQ(WEXITSTATUS(result.status), 2) << name;
    EXPECT_EQ(Lines(result.output, "mpegscan: ").size(), 1u) << result.output;
    EXPECT_TRUE(Lines(result.output, "unit ").empty()) << name;
  }
}

// A WAV file of samples is no MPEG stream, though 30 s of music hold sync words enough to be
// listed as a few audio frames: it is refused. One whose format says it carries MPEG audio is
// listed as that stream.
TEST(Mpegscan, RefusesAWavFileOfSamplesAndListsOneOfMpegAudio) {
  venc::fixture::TempDir dir;
  const std::string music = (dir / "music.wav").string(), mp2 = (dir / "mp2.wav").string();
  ASSERT_FALSE(MakeStream(kalem::test::kMusicWav, music).empty());
  const auto refused = Shell(kTool + " '" + music + "'");
  EXPECT_EQ(WEXITSTATUS(refused.status), 2) << refused.output;
  EXPECT_EQ(refused.output,
            "mpegscan: '" + music + "' is not an MPEG video or audio elementary stream\n");
  ASSERT_FALSE(
      MakeStream("-f lavfi -i sine=frequency=440:duration=1 -c:a mp2 -f wav", mp2).empty());
  const auto listed = Shell(kTool + " '" + mp2 + "'");
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(Lines(listed.output, "stream: MPEG-1 audio").size(), 1u) << listed.output;
  EXPECT_EQ(Lines(listed.output, "unit ").size(), ProbePackets(mp2, "size").size());
}

}  // namespace
