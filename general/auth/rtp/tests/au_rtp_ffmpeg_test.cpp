// ffmpeg as the real receiver: it reads a hand-written SDP, receives our packets and
// lists every unit it got with its MD5; the list must be ours, unit for unit.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "general/auth/rtp/au_rtp_session.h"
#include "general/auth/rtp/tests/rtp_test_helpers.h"
#include "general/os/tests/os_test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Unit {
  Bytes bytes;
  int64_t cts;
  int64_t dts;
  bool sync;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

bool StartCodeAt(const Bytes& b, size_t i) {
  return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// MPEG-4 Visual elementary stream: a unit runs from the first start code after a VOP
// (headers go with the VOP they precede) to the end of its own VOP; 3600 ticks a frame,
// B-VOPs shown before the anchor decoded ahead of them.
std::vector<Unit> SplitVideoObjectPlanes(const Bytes& es, Bytes* headers) {
  std::vector<size_t> starts, vops;
  bool afterVop = true;
  for (size_t i = 0; i + 4 < es.size(); ++i) {
    if (!StartCodeAt(es, i)) continue;
    if (afterVop) starts.push_back(i);
    afterVop = es[i + 3] == 0xB6;
    if (afterVop) vops.push_back(i);
  }
  headers->assign(es.begin(), es.begin() + vops[0]);
  auto type = [&](size_t k) { return es[vops[k] + 4] >> 6; };  // 0 I, 1 P, 2 B
  std::vector<Unit> units;
  for (size_t k = 0; k < vops.size(); ++k) {
    size_t to = k + 1 < starts.size() ? starts[k + 1] : es.size();
    size_t following = 0;
    while (type(k) != 2 && k + 1 + following < vops.size() && type(k + 1 + following) == 2) {
      ++following;
    }
    int64_t shown = type(k) == 2 ? int64_t(k) : int64_t(k + 1 + following);
    units.push_back({Bytes(es.begin() + starts[k], es.begin() + to), shown * 3600,
                     int64_t(k) * 3600, type(k) == 0});
  }
  return units;
}

// The NAL units of an access unit each behind a four-byte start code, as ffmpeg's
// depacketiser hands them on (a start code's length does not travel over RTP).
Bytes WithLongStartCodes(const Bytes& unit) {
  Bytes out;
  for (size_t i = 0; i < unit.size();) {
    if (StartCodeAt(unit, i)) {
      while (!out.empty() && out.back() == 0) out.pop_back();
      out.insert(out.end(), {0, 0, 0, 1});
      i += 3;
    } else {
      out.push_back(unit[i++]);
    }
  }
  return out;
}

// H.264 byte stream: an access unit ends with its (single) slice NAL unit.
std::vector<Unit> SplitH264(const Bytes& es) {
  std::vector<Unit> units;
  size_t unitStart = 0;
  for (size_t i = 0; i < es.size(); ++i) {
    if (!StartCodeAt(es, i)) continue;
    uint8_t type = es[i + 3] & 0x1F;
    if (type != 1 && type != 5) continue;
    size_t next = i + 3;
    while (next < es.size() && !StartCodeAt(es, next)) ++next;
    while (next < es.size() && next > i + 3 && es[next - 1] == 0) --next;
    int64_t time = int64_t(units.size()) * 3600;
    units.push_back({Bytes(es.begin() + unitStart, es.begin() + next), time, time, type == 5});
    unitStart = next;
    i = next - 1;
  }
  return units;
}

std::vector<Unit> SplitAdts(const Bytes& es) {
  std::vector<Unit> units;
  for (size_t at = 0; at + 7 <= es.size();) {
    size_t length = size_t(es[at + 3] & 3) << 11 | size_t(es[at + 4]) << 3 | es[at + 5] >> 5;
    int64_t time = int64_t(units.size()) * 1024;
    units.push_back({Bytes(es.begin() + at, es.begin() + at + length), time, time, true});
    at += length;
  }
  return units;
}

// The MD5 of each unit as ffmpeg would print it; ADTS headers are not part of the unit.
std::vector<std::string> Md5s(const ostest::TempFolder& folder, const std::vector<Unit>& units,
                              size_t skip) {
  std::string names;
  for (size_t i = 0; i < units.size(); ++i) {
    char name[32];
    snprintf(name, sizeof name, "u%05zu.bin", i);
    std::ofstream out(folder.File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(units[i].bytes.data() + skip),
              std::streamsize(units[i].bytes.size() - skip));
    names += std::string(" ") + name;
  }
  int status = -1;
  std::istringstream lines(
      ostest::RunCommand("cd " + folder.Path().string() + " && md5sum" + names, &status));
  std::vector<std::string> sums;
  std::string sum, name;
  while (lines >> sum >> name) sums.push_back(sum);
  return sums;
}

// The packet's hash is a line's sixth field; side data may follow it (a packet after an
// RTCP sender report carries the sender's reference time, hashed at the line's end).
std::vector<std::string> FrameMd5s(const std::string& text) {
  std::vector<std::string> sums;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6; ++i) std::getline(fields, field, ',');
    field.erase(0, field.find_first_not_of(' '));
    sums.push_back(field);
  }
  return sums;
}

void ExpectSameUnits(const std::vector<std::string>& received, const std::vector<std::string>& sent,
                     const std::string& listing) {
  EXPECT_EQ(received.size(), sent.size()) << listing;
  for (size_t i = 0; i < std::min(received.size(), sent.size()); ++i) {
    EXPECT_EQ(received[i], sent[i]) << "unit " << i;
  }
}

struct Media {
  std::string rtpmap;
  std::string fmtp;
  const char* kind;
};

// Starts ffmpeg on the SDP, sends the units through an RTP session and answers what
// ffmpeg listed once our goodbye ended its input. The first port ffmpeg tries is held, as
// another program could hold it. `stalledAtTheEnd`: ffmpeg is stopped (SIGSTOP) before the last
// unit is written and the session closed, and goes on kStallMs later, as a receiver held off a
// busy machine's processors as the session ends.
constexpr int kStallMs = 150;
std::string SendToFfmpeg(const ostest::TempFolder& folder, const Media& media,
                         AU_DecoderConfig config, const std::vector<Unit>& units, uint32_t profile,
                         uint32_t maxPacketSize = 1448, bool stalledAtTheEnd = false) {
  const std::string sdp = folder.File("stream.sdp");
  const std::string listing = folder.File("received.txt");
  const std::string pidFile = folder.File("ffmpeg.pid");
  rtptest::Receiving receiving;
  {
    const rtptest::Receiver squatter;
    rtptest::StartReceiving(
        {squatter.port()},
        [&](const std::vector<uint16_t>& ports) {
          ostest::WriteText(sdp,
                            "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=kr4\r\nc=IN IP4 127.0.0.1\r\n"
                            "t=0 0\r\nm=" +
                                std::string(media.kind) + " " + std::to_string(ports[0]) +
                                " RTP/AVP 96\r\na=rtpmap:96 " + media.rtpmap + "\r\na=fmtp:96 " +
                                media.fmtp + "\r\n");
          return "timeout 120 sh -c 'echo $$ > " + pidFile +
                 "; exec ffmpeg -hide_banner -loglevel error -protocol_whitelist file,udp,rtp "
                 "-i " +
                 sdp + " -c copy -f framemd5 -y " + listing + "'";
        },
        &receiving);
  }
  if (testing::Test::HasFatalFailure()) return "";
  const uint16_t port = receiving.ports[0];
  {
    AU_RTPOutputSession session("127.0.0.1");
    session.setStreamingProfile(profile);
    session.setMaxPacketSize(maxPacketSize);
    session.setLocalBasePort(rtptest::FreePortPair());
    EXPECT_EQ(session.open(), 0);
    AU_StreamInfo info{};
    info.rtpPort = port;
    info.payloadType = 96;
    info.esId = 1;
    info.config = &config;
    AU_OutputStream* stream = nullptr;
    EXPECT_EQ(session.createStream(&info, &stream), 0);
    EXPECT_EQ(stream->open(&config), 0);
    auto write = [stream](const Unit& unit) {
      AU_AccessUnit au{unit.cts,
                       unit.dts,
                       uint16_t(unit.sync ? 1 : 0),
                       const_cast<uint8_t*>(unit.bytes.data()),
                       uint32_t(unit.bytes.size()),
                       0};
      EXPECT_EQ(stream->writeAU(&au), 0);
    };
    const size_t beforeTheEnd = stalledAtTheEnd ? units.size() - 1 : units.size();
    for (size_t i = 0; i < beforeTheEnd; ++i) write(units[i]);
    rtptest::AwaitReceived(*session.scheduler(), {port});
    std::thread resume;
    if (stalledAtTheEnd) {
      const pid_t ffmpeg = std::atoi(ostest::ReadText(pidFile).c_str());
      EXPECT_EQ(kill(ffmpeg, SIGSTOP), 0);
      write(units.back());
      resume = std::thread([ffmpeg] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
        kill(ffmpeg, SIGCONT);
      });
    }
    EXPECT_EQ(session.close(), 0);
    if (resume.joinable()) resume.join();
  }
  receiving.ffmpeg->Join();
  return ostest::ReadText(listing);
}

std::string Make(const ostest::TempFolder& folder, const std::string& arguments,
                 const std::string& name) {
  int status = -1;
  std::string out = ostest::RunCommand("timeout 60 ffmpeg -hide_banner -loglevel error -y " +
                                           arguments + " " + folder.File(name) + " 2>&1",
                                       &status);
  EXPECT_EQ(status, 0) << out;
  return folder.File(name);
}

TEST(FfmpegReceiver, Mpeg4VisualWithBFrames) {
  ostest::TempFolder folder;
  Bytes es = ReadFile(Make(folder,
                           "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v mpeg4 -bf 1 "
                           "-b:v 300k -f m4v",
                           "video.m4v"));
  Bytes headers;
  std::vector<Unit> units = SplitVideoObjectPlanes(es, &headers);
  ASSERT_GE(units.size(), 20u);
  AU_DecoderConfig config{
      90000, 0, 0, 0x20, 4, 0, 40000, 600000, 300000, headers.data(), uint32_t(headers.size())};
  std::string listing =
      SendToFfmpeg(folder, {"MP4V-ES/90000", "profile-level-id=1;config=" + Hex(headers), "video"},
                   config, units, 0);
  ExpectSameUnits(FrameMd5s(listing), Md5s(folder, units, 0), listing);
}

// ADTS input (the stream drops the headers) as mpeg4-generic and, in a 3GPP streaming
// profile, as LATM; AudioSpecificConfig 11 88: AAC-LC, 48 kHz, mono. Noise at 256 kbit/s
// gives units of about 680 bytes, which the smaller packet sizes cut into fragments.
struct AacCase {
  const char* name;
  uint32_t profile;
  const char* rtpmap;
  const char* fmtp;
  const char* source;
  int32_t bitrate;
  uint32_t maxPacketSize;
};

constexpr const char* kTone = "sine=frequency=440";
constexpr const char* kNoise = "anoisesrc=amplitude=0.5";
constexpr const char* kAacHbr =
    "streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1188;SizeLength=13;IndexLength=3;"
    "IndexDeltaLength=3";

void PrintTo(const AacCase& c, std::ostream* out) { *out << c.name; }

class FfmpegAac : public testing::TestWithParam<AacCase> {};

TEST_P(FfmpegAac, ReceivesEveryFrame) {
  ostest::TempFolder folder;
  const AacCase& c = GetParam();
  Bytes es = ReadFile(Make(folder,
                           "-f lavfi -i " + std::string(c.source) +
                               ":sample_rate=48000:duration=1 -ac 1 -c:a aac -b:a " +
                               std::to_string(c.bitrate) + " -f adts",
                           "audio.aac"));
  std::vector<Unit> units = SplitAdts(es);
  ASSERT_GE(units.size(), 40u);
  Bytes asc = {0x11, 0x88};
  AU_DecoderConfig config{
      48000, 0, 0, 0xCA, 5, 0, 6144, uint32_t(c.bitrate), uint32_t(c.bitrate), asc.data(), 2};
  std::string listing =
      SendToFfmpeg(folder, {c.rtpmap, c.fmtp, "audio"}, config, units, c.profile, c.maxPacketSize);
  ExpectSameUnits(FrameMd5s(listing), Md5s(folder, units, 7), listing);
}

// A receiver that reads its control socket first takes a goodbye waiting there before the data
// waiting beside it: one held off the processor as the session ends must find the last packets
// alone when it goes on.
TEST(FfmpegReceiver, AReceiverStalledAsTheSessionEndsGetsTheLastUnits) {
  ostest::TempFolder folder;
  Bytes es = ReadFile(Make(
      folder, "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 1 -c:a aac -f adts",
      "audio.aac"));
  std::vector<Unit> units = SplitAdts(es);
  ASSERT_GE(units.size(), 40u);
  Bytes asc = {0x11, 0x88};
  AU_DecoderConfig config{48000, 0, 0, 0xCA, 5, 0, 6144, 128000, 128000, asc.data(), 2};
  std::string listing = SendToFfmpeg(folder, {"mpeg4-generic/48000/1", kAacHbr, "audio"}, config,
                                     units, 0, 1448, true);
  ExpectSameUnits(FrameMd5s(listing), Md5s(folder, units, 7), listing);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FfmpegAac,
    testing::Values(
        AacCase{"Mpeg4Generic", 0, "mpeg4-generic/48000/1", kAacHbr, kTone, 64000, 1448},
        AacCase{"Mpeg4GenericMtu576", 0, "mpeg4-generic/48000/1", kAacHbr, kNoise, 256000, 576},
        AacCase{"Mpeg4GenericMtu300", 0, "mpeg4-generic/48000/1", kAacHbr, kNoise, 256000, 300},
        AacCase{"Latm", 4, "MP4A-LATM/48000/1",
                "profile-level-id=15;object=2;cpresent=0;config=400023103FC0", kTone, 64000, 1448}),
    [](const testing::TestParamInfo<AacCase>& info) { return std::string(info.param.name); });

TEST(FfmpegReceiver, H264Baseline) {
  ostest::TempFolder folder;
  Bytes es =
      ReadFile(Make(folder,
                    "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v libx264 "
                    "-pix_fmt yuv420p -profile:v baseline -x264-params slices=1 -g 10 -f h264",
                    "video.h264"));
  std::vector<Unit> units = SplitH264(es);
  ASSERT_GE(units.size(), 20u);
  AU_DecoderConfig config{90000, 0, 0, 0x21, 4, 0, 40000, 0, 300000, nullptr, 0};
  std::string listing =
      SendToFfmpeg(folder, {"H264/90000", "packetization-mode=1", "video"}, config, units, 0);
  for (Unit& unit : units) unit.bytes = WithLongStartCodes(unit.bytes);
  ExpectSameUnits(FrameMd5s(listing), Md5s(folder, units, 0), listing);
}

// AMR-NB frames made here: 12.2 kbit/s, a header byte and 31 bytes each, 20 ms apart.
// ffmpeg hands on each packet's ten frames together, headers restored.
TEST(FfmpegReceiver, AmrNarrowbandFrames) {
  ostest::TempFolder folder;
  std::vector<Unit> units;
  for (int i = 0; i < 60; ++i) {
    Bytes frame(32);
    frame[0] = 0x3C;
    for (int k = 1; k < 32; ++k) frame[k] = uint8_t(i * 31 + k * 17);
    units.push_back({frame, int64_t(i) * 160, int64_t(i) * 160, true});
  }
  AU_DecoderConfig config{8000, 0, 0, 0xC7, 5, 0, 0, 12200, 12200, nullptr, 0};
  std::string listing =
      SendToFfmpeg(folder, {"AMR/8000/1", "octet-align=1", "audio"}, config, units, 0);
  std::vector<Unit> packets(units.size() / 10);
  for (size_t i = 0; i < units.size(); ++i) {
    Bytes& joined = packets[i / 10].bytes;
    joined.insert(joined.end(), units[i].bytes.begin(), units[i].bytes.end());
  }
  ExpectSameUnits(FrameMd5s(listing), Md5s(folder, packets, 0), listing);
}

}  // namespace
