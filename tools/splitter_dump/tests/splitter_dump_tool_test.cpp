// splitter_dump as a tool, on joined files and film: the durations it reports, its errors
// and refusals, and the pin files it writes.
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

// Two video elementary streams joined: the measuring pass, jumping ten megabytes before the
// end into the second, measures the second's time codes, half the whole; with no stop set,
// every picture of both still comes out, the last one timed after the first stream's end.
TEST(SplitterJoined, EveryPictureOfJoinedStreamsComesOutWithoutAStop) {
  TempDir dir;
  // Two slices a picture: in one, ffmpeg cannot stuff a picture to the constant rate (on
  // one processor it makes one).
  const auto one = MakeStream(
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=20 -c:v mpeg2video -slices 2 -b:v 5M "
      "-minrate 5M -maxrate 5M -bufsize 1M -bf 2 -f mpeg2video",
      (dir / "one.m2v").string());
  ASSERT_GT(one.size(), 10'500'000u);
  std::vector<uint8_t> joined = one;
  joined.insert(joined.end(), one.begin(), one.end());
  const std::string input = (dir / "joined.m2v").string();
  venc::fixture::WriteFile(input, joined);
  const std::filesystem::path out = dir / "out";
  const auto ran = RunDump(dir, input, out);
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_TRUE(ReadFileBytes((out / "1-video.bin").string()) == joined);
  const auto samples = ReadSamples((out / "1-video.samples").string());
  EXPECT_GT(LastStop(samples), 200'000'000);  // past the first stream's 20 s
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
    const auto ran = RunDump(dir, input, out);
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
      ExpectLastStop(samples, firstLasts + (secondEnd - firstStart[1]) * 1000 / 9, frame);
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
    const auto ran = RunDump(dir, input, out);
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
    const auto seek = RunDump(dir, input, sought, "--seek 15");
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
    const auto ran = RunDump(dir, input, dir / name);
    ASSERT_EQ(ran.status, 0) << ran.output;
    for (const auto& [stem, map] : {std::pair{"1-video", "0:v:0"}, std::pair{"2-audio", "0:a:0"}})
      EXPECT_NEAR(PrintedDuration(ran.output, stem), JoinedLength(parts, map), 400000) << stem;
  }
}

// A file that yields no stream is an error with one line and code 2, whether no parser
// takes it, the stream taken holds no frame, it connects without a pin, or it is no MPEG
// stream though some of its bytes look like one.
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
  // 30 s of music in a WAV file: no MPEG stream, though its samples hold sync words enough.
  const auto music = MakeStream(kalem::test::kMusicWav, (dir / "music.wav").string());
  ASSERT_FALSE(music.empty());
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {
      {"zeros.bin", std::vector<uint8_t>(40000, 0)},
      {"random.bin", random},
      {"lone.bin", lone},
      {"lpcm.vob", lpcm},
      {"vcd.bin", image},
      {"music.wav", music}};
  for (const auto& [name, content] : inputs) {
    SCOPED_TRACE(name);
    const std::string input = (dir / name).string();
    venc::fixture::WriteFile(input, content);
    const auto ran = RunTool(dir, input, dir / "out");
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
  const auto ran = RunTool(dir, input, dir / "out", "--streaming --seek 1");
  EXPECT_EQ(WEXITSTATUS(ran.status), 1) << ran.output;
  EXPECT_EQ(ran.output, "splitter_dump: cannot seek in " + input + "\n");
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
  for (int i = 0; i < 2; ++i) ASSERT_EQ(RunTool(dir, input, out).status, 0);
  const auto copy = MakeStream("-i '" + input + "' -c copy -f mp2", (dir / "copy.mp2").string());
  EXPECT_EQ(ReadFileBytes((out / "1-audio.bin").string()), copy);

  const std::filesystem::path bin = out / "1-audio.bin";
  std::filesystem::remove(bin);
  std::filesystem::create_symlink("/dev/full", bin);
  const auto full = RunTool(dir, input, out);
  EXPECT_EQ(WEXITSTATUS(full.status), 1) << full.output;
  EXPECT_NE(full.output.find("splitter_dump: cannot write " + (out / "1-audio").string() +
                             ".bin: No space left on device\n"),
            std::string::npos)
      << full.output;
}

TEST(SplitterDumpTool, RefusesBadUsageAndUnreadableInput) {
  TempDir dir;
  EXPECT_EQ(WEXITSTATUS(Shell(KR4_BIN_DIR "/splitter_dump").status), 2);
  const std::string out = (dir / "out").string();
  EXPECT_EQ(WEXITSTATUS(Shell(KR4_BIN_DIR "/splitter_dump /nonexistent.mpg '" + out + "'").status),
            2);
  venc::fixture::WriteFile(dir / "noise.bin", std::vector<uint8_t>(5000, 0x55));
  EXPECT_EQ(WEXITSTATUS(RunTool(dir, (dir / "noise.bin").string(), out).status), 2);
}

}  // namespace
