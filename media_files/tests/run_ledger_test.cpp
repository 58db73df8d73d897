// The run's ledger: what a file holds read from its bytes, and the judgement of an output against
// the run's span.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media_files/run_ledger.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr int kVideo = static_cast<int>(StreamKind::kVideo);
constexpr int kAudio = static_cast<int>(StreamKind::kAudio);

// A PES packet of `id` stamped `pts` (90 kHz), MPEG-2 syntax, with a few payload bytes that look
// like a start code (which a reader must skip).
Bytes Pes(std::uint8_t id, std::int64_t pts) {
  Bytes pes = {0, 0, 1, id, 0, 13, 0x80, 0x80, 5};
  pes.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  pes.push_back(static_cast<std::uint8_t>(pts >> 22));
  pes.push_back(static_cast<std::uint8_t>(((pts >> 14) & 0xFE) | 1));
  pes.push_back(static_cast<std::uint8_t>(pts >> 7));
  pes.push_back(static_cast<std::uint8_t>(((pts << 1) & 0xFE) | 1));
  for (std::uint8_t b : {0, 0, 1, 0xBA}) pes.push_back(b);
  return pes;
}

// A program stream: a pack header before each PES packet.
Bytes ProgramStream(const std::vector<Bytes>& packets) {
  Bytes stream;
  for (const Bytes& pes : packets) {
    const Bytes pack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    stream.insert(stream.end(), pack.begin(), pack.end());
    stream.insert(stream.end(), pes.begin(), pes.end());
  }
  return stream;
}

// A transport stream: each PES packet opens a 188-byte packet of its PID, padded by an
// adaptation field.
Bytes TransportStream(const std::vector<std::pair<int, Bytes>>& packets) {
  Bytes stream;
  for (const auto& [pid, pes] : packets) {
    Bytes packet = {0x47, static_cast<std::uint8_t>(0x40 | (pid >> 8)),
                    static_cast<std::uint8_t>(pid), 0x30};
    const std::size_t stuffing = 188 - 4 - 1 - pes.size();
    packet.push_back(static_cast<std::uint8_t>(stuffing));
    if (stuffing > 0) packet.push_back(0);
    packet.resize(5 + stuffing, 0xFF);
    packet.insert(packet.end(), pes.begin(), pes.end());
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  return stream;
}

void Box(Bytes& out, const char* type, const Bytes& payload) {
  const std::uint32_t size = static_cast<std::uint32_t>(8 + payload.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(size >> shift));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
}

// An MP4 whose one track of `handler` lasts `units` of a 1000 Hz scale; no index when
// `indexed` is false (a writing that never finished).
Bytes Mp4(const char* handler, std::uint32_t units, bool indexed) {
  Bytes file, mdhd(20, 0), hdlr(12, 0), mdia, trak, moov;
  Box(file, "ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0});
  Box(file, "mdat", Bytes(64, 0));
  if (!indexed) return file;
  mdhd[14] = 0x03, mdhd[15] = 0xE8;  // scale 1000
  for (int i = 0; i < 4; ++i) mdhd[16 + i] = static_cast<std::uint8_t>(units >> (24 - 8 * i));
  std::copy(handler, handler + 4, hdlr.begin() + 8);
  Box(mdia, "mdhd", mdhd);
  Box(mdia, "hdlr", hdlr);
  Box(trak, "mdia", mdia);
  Box(moov, "trak", trak);
  Box(file, "moov", moov);
  return file;
}

Bytes Wav(std::uint32_t dataBytes) {
  Bytes file = {'R', 'I',  'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V',  'E',  'f', 'm',
                't', ' ',  16,  0,   0, 0, 1,  0, 2,   0,   0x80, 0xBB, 0,   0,
                0,   0xEE, 2,   0,   4, 0, 16, 0, 'd', 'a', 't',  'a'};
  for (int shift : {0, 8, 16, 24}) file.push_back(static_cast<std::uint8_t>(dataBytes >> shift));
  file.resize(file.size() + dataBytes, 0);
  return file;
}

TEST(RunLedger, ReadsWhatEachFormatHolds) {
  const std::int64_t frame = 3600, second = 90000;
  const struct {
    const char* name;
    Bytes bytes;
    double video, audio;  // -1: no such stream
  } cases[] = {
      // B pictures come before their reference in the file: the span is the least to the most.
      {"program stream",
       ProgramStream({Pes(0xE0, second + 2 * frame), Pes(0xC0, second), Pes(0xE0, second),
                      Pes(0xE0, second + frame), Pes(0xC0, second + 2160),
                      Pes(0xE0, second + 24 * frame)}),
       25 * 0.04, 2 * 0.024},
      {"program stream without sound", ProgramStream({Pes(0xE0, 0), Pes(0xE0, frame)}), 2 * 0.04,
       -1},
      {"transport stream",
       TransportStream({{0x100, Pes(0xE0, second)},
                        {0x101, Pes(0xBD, second)},
                        {0x100, Pes(0xE0, second + frame)},
                        {0x101, Pes(0xBD, second + 2880)},
                        {0x101, Pes(0xBD, second + 5760)}}),
       2 * 0.04, 3 * 0.032},
      {"MP4", Mp4("soun", 12500, true), -1, 12.5},
      {"MP4 never finished", Mp4("vide", 12500, false), -1, -1},
      {"WAV", Wav(192000 / 2), -1, 0.5},
      {"an empty file", {}, -1, -1},
  };
  const fs::path path =
      fs::temp_directory_path() / ("kr4_ledger_" + std::to_string(getpid()) + ".out");
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    const FileHolding held = SurveyFile(path);
    EXPECT_TRUE(held.exists && held.surveyed) << c.name;
    EXPECT_EQ(held.bytes, c.bytes.size()) << c.name;
    EXPECT_NEAR(held.seconds[kVideo], c.video, 1e-9) << c.name;
    EXPECT_NEAR(held.seconds[kAudio], c.audio, 1e-9) << c.name;
  }
  fs::remove(path);
  EXPECT_FALSE(SurveyFile(path).exists);
}

// A long file is read at its head and its tail: a stream in both spans from the one to the
// other; one that ends in the middle is found there, by the whole file.
TEST(RunLedger, ReadsALongFilesStreamsToTheirEnds) {
  const std::int64_t second = 90000, frame = 3600, sound = 2160;
  // Some 20 MB between the head and the middle, and the middle and the tail: padding packets,
  // null transport packets.
  Bytes padding = {0, 0, 1, 0xBE, 0xFF, 0xF9};
  padding.resize(6 + 0xFFF9, 0xFF);
  const Bytes paddedProgram = ProgramStream(std::vector<Bytes>(300, padding));
  Bytes nullPacket = {0x47, 0x1F, 0xFF, 0x10};
  nullPacket.resize(188, 0xFF);
  Bytes paddedTransport(110000 * nullPacket.size());
  for (size_t at = 0; at < paddedTransport.size(); at += nullPacket.size())
    std::copy(nullPacket.begin(), nullPacket.end(), paddedTransport.begin() + at);
  // Each PES packet in its container: the transport stream's video on PID 0x100, sound on 0x101.
  auto wrap = [](bool transport, std::vector<Bytes> packets) {
    if (!transport) return ProgramStream(packets);
    std::vector<std::pair<int, Bytes>> withPids;
    for (Bytes& pes : packets) withPids.emplace_back(pes[3] == 0xE0 ? 0x100 : 0x101, pes);
    return TransportStream(withPids);
  };
  const fs::path path =
      fs::temp_directory_path() / ("kr4_ledger_long_" + std::to_string(getpid()) + ".mpg");
  for (const bool transport : {false, true}) {
    for (const bool videoToTheEnd : {true, false}) {
      std::ofstream out(path, std::ios::binary);
      auto write = [&out](const Bytes& bytes) {
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
      };
      const Bytes& padded = transport ? paddedTransport : paddedProgram;
      write(wrap(transport, {Pes(0xE0, second), Pes(0xE0, second + frame), Pes(0xC0, second),
                             Pes(0xC0, second + sound)}));
      write(padded);
      write(wrap(transport, {Pes(0xE0, 20 * second)}));
      write(padded);
      write(wrap(transport, {Pes(0xC0, 60 * second - sound)}));
      if (videoToTheEnd) write(wrap(transport, {Pes(0xE0, 60 * second - frame)}));
      out.close();
      const FileHolding held = SurveyFile(path);
      SCOPED_TRACE(std::string(transport ? "transport" : "program") +
                   (videoToTheEnd ? ", video to the end" : ", video ends in the middle"));
      EXPECT_NEAR(held.seconds[kVideo], videoToTheEnd ? 59 : 19.04, 1e-9);
      EXPECT_NEAR(held.seconds[kAudio], 59, 1e-9);
    }
  }
  fs::remove(path);
}

TEST(RunLedger, JudgesEachOutputAgainstTheRunsSpan) {
  auto output = [](const char* path, double video, double audio) {
    LedgerOutput o{path, {true, true}, {}};
    o.holds = {true, true, 1000, {video, audio}};
    return o;
  };
  LedgerOutput missing{"capture.mp4", {true, true}, {}};
  LedgerOutput image{"still.jpg", {true, false}, {true, false, 500, {-1, -1}}};
  LedgerOutput empty{"dvd.vob", {true, true}, {true, true, 0, {-1, -1}}};
  LedgerOutput soundOnly = output("capture.wav", -1, 59.95);
  soundOnly.wants[kVideo] = false;
  const struct {
    const char* name;
    LedgerOutput output;
    const char* lack;  // "" when it holds the run
  } cases[] = {
      {"all good", output("dvd.vob", 60.0, 59.93), ""},
      {"a stream missing", output("dvd.vob", -1, 8.18),
       "dvd.vob lacks the run: it holds no video stream, 8.2 s of audio of the run's 60.0 s"},
      {"a short span", output("capture.ts", 59.5, 60.0),
       "capture.ts lacks the run: it holds 59.5 s of video of the run's 60.0 s"},
      {"a missing file", missing, "capture.mp4 lacks the run: it was not written"},
      {"an empty file", empty, "dvd.vob lacks the run: it holds no video stream, no audio stream"},
      {"a stream it is not to hold", soundOnly, ""},
      {"a format not read: it exists", image, ""},
  };
  for (const auto& c : cases) {
    RunLedger ledger{60.0, true, 1500, 0, {c.output}};
    const std::vector<std::string> lacks = Lacks(ledger);
    EXPECT_EQ(lacks.empty() ? "" : lacks.front(), c.lack) << c.name;
  }
  RunLedger ledger{60.0, true, 0, 1500, {output("dvd.vob", -1, 8.18), missing}};
  EXPECT_EQ(Lacks(ledger).size(), 2u);
  EXPECT_EQ(LedgerLine(ledger),
            "ran 60.0 s; pictures 0 captured, 1500 dropped; dvd.vob: audio 8.2 s (1000 bytes); "
            "capture.mp4: none");
}

}  // namespace
}  // namespace media
