// splitter_dump on damaged and rearranged streams: junk before a program stream, cut and
// damaged packets, relabelled start codes, and stream ids that switch or pause.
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

#include "tools/splitter_dump/dump.h"
#include "tools/splitter_dump/tests/splitter_dump_fixture.h"

namespace {

using namespace splitter_test;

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
  const auto ran = RunDump(dir, input, out);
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
    const auto ran = RunDump(dir, input, out);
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

class SplitterDamage : public SuiteFolder<SplitterDamage, DamageCase> {
 public:
  static bool Make() {
    const std::string made =
        std::string(kTwentySeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -muxrate 5M ";
    gops_ = MakeStream(made + "-f mpegts", Path("gops.ts"));
    single_ = MakeStream(made + "-g 1000 -f mpegts", Path("single.ts"));
    return !gops_.empty() && !single_.empty();
  }

 protected:
  static inline std::vector<uint8_t> gops_, single_;
};

TEST_P(SplitterDamage, CostsOnlyTheDamagedStream) {
  const DamageCase& c = GetParam();
  std::vector<uint8_t> ts = c.singleGop ? single_ : gops_;
  ASSERT_FALSE(ts.empty()) << "ffmpeg could not make the input";
  ASSERT_TRUE(DestroyPesHeader(ts, c.pid, c.packet, c.payloadLeft));
  const std::string input = (*dir_ / (std::string(c.name) + ".ts")).string();
  venc::fixture::WriteFile(input, ts);
  const std::filesystem::path out = *dir_ / (std::string(c.name) + "-out");
  const auto ran = RunDump(*dir_, input, out);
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
    const long long unit = UnitDuration(pin.samplesPerFrame, type);
    long long end = -1;
    for (const ProbedPacket& packet : packets[i])
      end = std::max(end, packet.time + packet.duration);
    ExpectLastStop(samples, ToReferenceTime(end, base, TimeBase{}), unit);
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
    const auto seek = RunDump(*dir_, input, sought, "--seek 5");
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
  // Each pin gives all of its stream, as ffmpeg copies it out of the undamaged file: the damage
  // is in no stream's packet. (ffmpeg's own copy of the damaged file may lose what a made-up
  // packet's length spans, as it does in the file its encoder makes on one processor.)
  bool whole = false;
};
void PrintTo(const DamagedProgramCase& c, std::ostream* os) { *os << c.name; }

class SplitterDamagedProgram : public SuiteFolder<SplitterDamagedProgram, DamagedProgramCase> {
 public:
  // One ffmpeg run makes every source, as its start costs more than a tone: the CIF
  // pictures both mpeg2enc runs read, the tones twolame reads and ffmpeg's own DVD.
  static bool Make() {
    const std::vector<std::string> steps = {
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=25:duration=20 "
        "-f lavfi -i sine=frequency=440:beep_factor=4:duration=20 "
        "-f lavfi -i testsrc2=size=720x576:rate=25:duration=20 "
        "-map 0:v -pix_fmt yuv420p -f yuv4mpegpipe " +
            Path("cif.y4m") + " -map 1:a -ac 2 -ar 48000 " + Path("a48.wav") +
            " -map 1:a -ac 2 -ar 44100 " + Path("a44.wav") +
            " -map 2:v -map 1:a -ac 2 -c:v mpeg2video -b:v 6M -bf 2 -c:a mp2 " +
            "-ar 48000 -f vob " + Path("dvd.vob"),
        "mpeg2enc -v 0 -f 8 -o " + Path("dvd.m2v") + " < " + Path("cif.y4m"),
        "mpeg2enc -v 0 -f 1 -o " + Path("vcd.m1v") + " < " + Path("cif.y4m"),
        "rm " + Path("cif.y4m"),
        "twolame " + Path("a48.wav") + " " + Path("a48.mp2"),
        "twolame -b 224 " + Path("a44.wav") + " " + Path("a44.mp2"),
        "mplex -v 0 -f 8 -o " + Path("dvd.mpg") + " " + Path("dvd.m2v") + " " + Path("a48.mp2"),
        "mplex -v 0 -f 1 -o " + Path("vcd.mpg") + " " + Path("vcd.m1v") + " " + Path("a44.mp2"),
        "cat " + Path("dvd.m2v") + " " + Path("dvd.m2v") + " > " + Path("joined.m2v")};
    return std::all_of(steps.begin(), steps.end(),
                       [](const std::string& step) { return Shell(step).status == 0; });
  }
};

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
  const auto ran = RunDump(*dir_, input, out);
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find(": " + std::to_string(c.pins.size()) + " pins\n"), std::string::npos)
      << ran.output;
  const std::filesystem::path sought = *dir_ / (std::string(c.name) + "-sought");
  const auto seek = RunDump(*dir_, input, sought, "--seek 12");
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
  // The undamaged file's copy, made once for the cases that damage the same file.
  const auto undamaged = [&] {
    return CopyOut(Path(c.source), MapsOf(c.pins), Path(std::string(c.source) + "-copy"));
  };
  std::string maps;
  for (const std::string& map : MapsOf(c.pins)) maps += " " + map;
  const auto& streams =
      c.whole ? venc::fixture::KeptPerFile(Path(c.source), "copies of" + maps, undamaged) : copies;
  for (size_t i = 0; i < c.pins.size(); ++i) {
    const PinExpectation& pin = c.pins[i];
    SCOPED_TRACE(pin.stem);
    const std::string stem = (out / pin.stem).string();
    const auto& copy = copies[i];
    const auto delivered = ReadFileBytes(stem + ".bin");
    if (c.from == 0 || c.whole) {
      EXPECT_TRUE(delivered == streams[i]) << delivered.size() << " bytes of " << streams[i].size();
    }
    EXPECT_GE(delivered.size(), copy.size() * 95 / 100) << "of " << copy.size();
    const auto samples = ReadSamples(stem + ".samples");
    const size_t probed = Entries(Probe(input, pin.map).genpts, "size").size();
    EXPECT_GE(samples.size(), probed * 95 / 100) << "of " << probed;
    const auto type = ReadFields(stem + ".type");
    const long long unit = UnitDuration(pin.samplesPerFrame, type);
    const TimeBase tb = ParseTimeBase(ProbeStream(input, pin.map).at("time_base"));
    ExpectLastStop(samples, ToReferenceTime(spans[i].second, base, tb), unit);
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

// One damaged header or time stamp in a DVD, a video CD or a transport stream from ffmpeg,
// 40 % into it: a flipped bit in one video or audio packet's PTS (bit 19, 5.8 s) leaves every
// other sample's time as in the undamaged file; a pack start code read as a system header's
// (whose length then comes from the clock bytes), and a pack whose stuffing length runs past
// its stuffing, cost no packet: each pin delivers the undamaged file's bytes, at least what
// ffmpeg copies out of the damaged one, and the run says it passed damage over.
struct DamagedHeaderCase {
  const char* name;
  const char* source;  // made by Make
  enum Damage { kPts, kPackCode, kStuffing } damage;
  uint8_t streamId;  // whose PTS
};
void PrintTo(const DamagedHeaderCase& c, std::ostream* os) { *os << c.name; }

// The first pack, or packet of `streamId` with a PTS, at or after `from`: its place, and
// that of its PTS (-1 when none).
std::pair<size_t, size_t> HeaderFrom(const std::vector<uint8_t>& bytes, size_t from, uint8_t code) {
  const uint8_t prefix[] = {0, 0, 1, code};
  for (auto at = bytes.begin() + static_cast<ptrdiff_t>(from);
       (at = std::search(at, bytes.end(), prefix, prefix + 4)) < bytes.end() - 20; ++at) {
    const size_t place = static_cast<size_t>(at - bytes.begin());
    if (code == 0xBA) return {place, 0};
    size_t b = place + 6;
    if ((bytes[b] & 0xC0) == 0x80) {  // MPEG-2 PES header
      if (bytes[b + 1] & 0x80) return {place, b + 3};
      continue;
    }
    while (bytes[b] == 0xFF) ++b;
    if ((bytes[b] & 0xC0) == 0x40) b += 2;
    if ((bytes[b] & 0xE0) == 0x20) return {place, b};
  }
  return {bytes.size(), 0};
}

class SplitterDamagedHeader : public SuiteFolder<SplitterDamagedHeader, DamagedHeaderCase> {
 public:
  static bool Make() {
    const std::string sources[][2] = {
        {"dvd.vob", "-target pal-dvd -s 352x288 -b:v 2M -c:a mp2 -b:a 192k"},
        {"vcd.mpg", "-target pal-vcd"},
        {"ts.ts", "-c:v mpeg2video -b:v 2M -c:a mp2 -threads 1 -f mpegts"}};
    for (const auto& [name, arguments] : sources) {
      if (MakeStream(std::string(kTwentySeconds) + arguments, Path(name)).empty()) return false;
      if (RunDump(*dir_, Path(name), Path(std::string(name) + "-out")).status != 0) return false;
    }
    return true;
  }
};

TEST_P(SplitterDamagedHeader, CostsNoMoreThanItsOwnBytes) {
  const DamagedHeaderCase& c = GetParam();
  ASSERT_TRUE(made_) << "ffmpeg could not make the inputs";
  std::vector<uint8_t> bytes = ReadFileBytes(Path(c.source));
  const auto [at, pts] =
      HeaderFrom(bytes, bytes.size() * 2 / 5, c.damage == c.kPts ? c.streamId : 0xBA);
  ASSERT_LT(at, bytes.size());
  if (c.damage == c.kPts) bytes[pts + 2] ^= 0x20;  // PTS bit 19
  if (c.damage == c.kPackCode) bytes[at + 3] = 0xBB;
  if (c.damage == c.kStuffing) {
    ASSERT_EQ(bytes[at + 13] & 7, 0) << "a pack with stuffing";
    bytes[at + 13] |= 7;
  }
  const std::string input = Path(c.name + std::filesystem::path(c.source).extension().string());
  venc::fixture::WriteFile(input, bytes);
  const std::filesystem::path out = *dir_ / (std::string(c.name) + "-out");
  const auto ran = RunDump(*dir_, input, out);
  ASSERT_EQ(ran.status, 0) << ran.output;
  const std::filesystem::path undamaged = Path(std::string(c.source) + "-out");
  const std::string said =
      "damaged headers passed over: 1, the first at byte " + std::to_string(at);
  EXPECT_EQ(ran.output.find(c.damage == c.kPts ? "damaged headers" : said) != std::string::npos,
            c.damage != c.kPts)
      << ran.output;
  const auto copies = CopyOut(input, MapsOf(kVideoAudio), Path(std::string(c.name) + "-copy"));
  for (size_t i = 0; i < kVideoAudio.size(); ++i) {
    const std::string stem = kVideoAudio[i].stem;
    SCOPED_TRACE(stem);
    const auto delivered = ReadFileBytes((out / (stem + ".bin")).string());
    EXPECT_TRUE(delivered == ReadFileBytes((undamaged / (stem + ".bin")).string()));
    EXPECT_GE(delivered.size(), copies[i].size());
    const auto samples = ReadSamples(out / (stem + ".samples"));
    const auto expected = ReadSamples(undamaged / (stem + ".samples"));
    ASSERT_EQ(samples.size(), expected.size());
    size_t unlike = 0;
    for (size_t k = 0; k < samples.size(); ++k)
      unlike += samples[k].timed != expected[k].timed || samples[k].start != expected[k].start ||
                samples[k].stop != expected[k].stop ||
                samples[k].discontinuity != expected[k].discontinuity;
    EXPECT_LE(unlike, c.damage == c.kPts ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, SplitterDamagedHeader,
    testing::Values(DamagedHeaderCase{"dvd_video_pts", "dvd.vob", DamagedHeaderCase::kPts, 0xE0},
                    DamagedHeaderCase{"dvd_audio_pts", "dvd.vob", DamagedHeaderCase::kPts, 0xC0},
                    DamagedHeaderCase{"vcd_video_pts", "vcd.mpg", DamagedHeaderCase::kPts, 0xE0},
                    DamagedHeaderCase{"vcd_audio_pts", "vcd.mpg", DamagedHeaderCase::kPts, 0xC0},
                    DamagedHeaderCase{"ts_video_pts", "ts.ts", DamagedHeaderCase::kPts, 0xE0},
                    DamagedHeaderCase{"ts_audio_pts", "ts.ts", DamagedHeaderCase::kPts, 0xC0},
                    DamagedHeaderCase{"dvd_pack_code", "dvd.vob", DamagedHeaderCase::kPackCode, 0},
                    DamagedHeaderCase{"vcd_pack_code", "vcd.mpg", DamagedHeaderCase::kPackCode, 0},
                    DamagedHeaderCase{"dvd_stuffing_length", "dvd.vob",
                                      DamagedHeaderCase::kStuffing, 0}),
    [](const testing::TestParamInfo<DamagedHeaderCase>& info) {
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
  splitter_dump::Options options;
  options.seekSeconds = seconds;
  const DumpRun run = DumpInProcess(input, out, options);
  return {run.code, run.report};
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

// 150 s DVD program streams in `dir` as ffmpeg ("ffmpeg.vob") and mplex ("mplex.mpg", ffmpeg's
// pictures and twolame's sound) make them, made once for all the tests that switch or pause a
// stream id.
bool MakePeerDvds(const TempDir& dir) {
  const std::string source = "-f lavfi -i testsrc2=size=352x288:rate=25:duration=150 ";
  const std::string tone = "-f lavfi -i sine=frequency=440:beep_factor=4:duration=150 ";
  const std::string ffmpeg = "ffmpeg -nostdin -v error " + source + tone +
                             "-target pal-dvd -s 352x288 -b:v 2M -c:a mp2 -b:a 192k ";
  const auto path = [&dir](const char* name) { return (dir / name).string(); };
  const std::vector<std::string> mplex = {
      "ffmpeg -nostdin -v error " + source + "-c:v mpeg2video -b:v 2M -f mpeg2video " +
          path("a.m2v"),
      "ffmpeg -nostdin -v error " + tone + "-ac 2 -ar 48000 " + path("a.wav"),
      "twolame " + path("a.wav") + " " + path("a.mp2"),
      "mplex -v 0 -f 8 -o " + path("mplex.mpg") + " " + path("a.m2v") + " " + path("a.mp2")};
  // The mplex recipe: its steps, less the folder they run in.
  const std::string folder = (dir / "").string();
  std::string steps;
  for (std::string step : mplex) {
    for (size_t at; (at = step.find(folder)) != std::string::npos;) step.erase(at, folder.size());
    steps += step + '\n';
  }
  const auto run = [](const std::string& step) { return Shell(step + " 2>&1").status == 0; };
  return venc::fixture::MadeOnce(ffmpeg, dir / "ffmpeg.vob",
                                 [&] { return run(ffmpeg + path("ffmpeg.vob")); }) &&
         venc::fixture::MadeOnce(steps, dir / "mplex.mpg",
                                 [&] { return std::all_of(mplex.begin(), mplex.end(), run); });
}

// A program stream ended at the first pack at or after byte `at`, with an end code.
std::vector<uint8_t> EndedAtPack(const std::vector<uint8_t>& ps, size_t at) {
  for (const size_t start : PieceStarts(ps))
    if (start >= at && ps[start + 3] == 0xBA) {
      std::vector<uint8_t> ended(ps.begin(), ps.begin() + static_cast<long>(start));
      ended.insert(ended.end(), {0, 0, 1, 0xB9});
      return ended;
    }
  return ps;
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
  // The first 60 s of the 150 s recordings.
  ASSERT_TRUE(MakePeerDvds(dir));
  for (const char* file : {"ffmpeg.vob", "mplex.mpg"}) {
    const std::vector<uint8_t> bytes = ReadFileBytes((dir / file).string());
    venc::fixture::WriteFile(dir / file, EndedAtPack(bytes, bytes.size() * 2 / 5));
  }
  struct Switch {
    uint8_t from, to;
    const char* stem;   // the unswitched file's pin, also the earlier id's
    const char* later;  // the later id's pin
    const char* other;  // the pin of the stream not switched
    const char* map;
  };
  const Switch switches[] = {{0xC0, 0xC1, "2-audio", "3-audio", "1-video", "0:a:0"},
                             {0xE0, 0xE1, "1-video", "3-video", "2-audio", "0:v:0"}};
  for (const char* file : {"ffmpeg.vob", "mplex.mpg"}) {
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

class SplitterPausedStream : public SuiteFolder<SplitterPausedStream, PausedStreamCase> {
 public:
  static bool Make() { return MakePeerDvds(*dir_); }

 protected:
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
};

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
