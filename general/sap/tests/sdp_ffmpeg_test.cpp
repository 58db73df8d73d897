// ffmpeg as the receiver of our RTP streams, told about them only by the SDP file this
// side writes: it must take every unit, and ffprobe on what it recorded must find the
// codecs, picture size, sample rate and channels the description gave. In a network
// namespace of the test's own, ffprobe reads our SAP announcement and our listener
// hears ffmpeg's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "general/auth/rtp/au_rtp_session.h"
#include "general/auth/rtp/tests/rtp_test_helpers.h"
#include "general/auth/sdp/au_sdp_session.h"
#include "general/mp4/tests/mp4_test_helpers.h"
#include "general/os/tests/os_test_helpers.h"
#include "general/sap/sap_broadcaster.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Source {
  AU_DecoderConfig config;
  Bytes info;
  std::vector<AU_AccessUnit> units;
  std::vector<Bytes> data;
  uint32_t width = 0, height = 0;
};

// The units of a file's stream, re-timed to the clock rate.
Source FromFile(const std::string& path, const char* selector, uint32_t rate, uint32_t objectType,
                uint32_t streamType) {
  const mp4test::Stream s = mp4test::Probe(path, selector);
  Source src;
  src.info = s.extradata;
  for (const mp4test::Unit& u : s.units) {
    src.data.push_back(u.data);
    src.units.push_back({u.pts * rate / s.timeScale, u.dts * rate / s.timeScale,
                         uint16_t(u.key ? 1 : 0), nullptr, uint32_t(u.data.size()), 0});
  }
  src.config = {rate, 0, 0, objectType, streamType, 0, 20000, 400000, 200000, nullptr, 0};
  return src;
}

// AMR-NB frames at 12.2 kbit/s: a header byte and 31 bytes each, 160 ticks apart.
Source AmrFrames() {
  Source src;
  for (int i = 0; i < 50; ++i) {
    Bytes frame(32);
    frame[0] = 0x3C;
    for (int k = 1; k < 32; ++k) frame[k] = uint8_t(i * 31 + k * 17);
    src.data.push_back(frame);
    src.units.push_back({i * 160, i * 160, 1, nullptr, 32, 0});
  }
  src.config = {8000, 0, 0, 0xC7, 5, 0, 0, 12200, 12200, nullptr, 0};
  return src;
}

void Bind(Source& s) {
  s.config.decoderSpecificInfo = s.info.empty() ? nullptr : s.info.data();
  s.config.decoderSpecificInfoSize = uint32_t(s.info.size());
  for (size_t i = 0; i < s.units.size(); ++i) s.units[i].data = s.data[i].data();
}

// The SDP of the sources on 127.0.0.1 at the ports given.
void MakeSdp(std::vector<Source>& sources, const std::vector<uint16_t>& ports, int profile,
             std::string* text) {
  AU_SDPSession session;
  session.setSessionName("kr4 loopback");
  session.setConnectionAddress("127.0.0.1");
  session.setFileFormat(profile);
  ASSERT_EQ(session.open(), 0);
  std::vector<AU_OutputStream*> streams;
  for (size_t i = 0; i < sources.size(); ++i) {
    AU_StreamInfo info{};
    info.rtpPort = ports[i];
    info.width = sources[i].width;
    info.height = sources[i].height;
    info.config = &sources[i].config;
    AU_OutputStream* stream = nullptr;
    ASSERT_EQ(session.createStream(&info, &stream), 0);
    ASSERT_EQ(stream->open(&sources[i].config), 0);
    streams.push_back(stream);
  }
  session.setDuration(0);
  for (AU_OutputStream* s : streams) ASSERT_EQ(s->close(), 0);
  ASSERT_EQ(session.generateSDP(true), 0);
  *text = session.getSDP();
  session.close();
}

// Sends every source through one RTP session, payload types in the SDP session's order.
void Send(std::vector<Source>& sources, const std::vector<uint16_t>& ports, uint32_t profile) {
  AU_RTPOutputSession session("127.0.0.1");
  session.setStreamingProfile(profile);
  session.setLocalBasePort(rtptest::FreePortPair());
  ASSERT_EQ(session.open(), 0);
  std::vector<AU_OutputStream*> streams;
  for (size_t i = 0; i < sources.size(); ++i) {
    AU_StreamInfo info{};
    info.rtpPort = ports[i];
    info.payloadType = uint32_t(96 + i);
    info.esId = uint32_t(i + 1);
    info.config = &sources[i].config;
    AU_OutputStream* stream = nullptr;
    ASSERT_EQ(session.createStream(&info, &stream), 0);
    ASSERT_EQ(stream->open(&sources[i].config), 0);
    streams.push_back(stream);
  }
  // Interleaved by decoding time, as the encoder threads would write them.
  std::vector<size_t> next(sources.size(), 0);
  for (;;) {
    int pick = -1;
    double earliest = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
      if (next[i] == sources[i].units.size()) continue;
      const double t = double(sources[i].units[next[i]].dts) / sources[i].config.timeScale;
      if (pick < 0 || t < earliest) pick = int(i), earliest = t;
    }
    if (pick < 0) break;
    EXPECT_EQ(streams[pick]->writeAU(&sources[pick].units[next[pick]++]), 0);
  }
  rtptest::AwaitReceived(*session.scheduler(), ports);
  EXPECT_EQ(session.close(), 0);
}

// Media made once for every case: a second of MPEG-4 video and of stereo AAC.
class Media {
 public:
  static const Media& Get() {
    static const Media media;
    return media;
  }
  // Sources by kind: "video", "aac" or "amr", ready to send.
  std::vector<Source> Sources(const std::vector<const char*>& kinds) const {
    std::vector<Source> sources;
    for (const std::string k : kinds) {
      if (k == "video") {
        sources.push_back(FromFile(folder_.File("v.mp4"), "v", 90000, 0x20, 4));
        sources.back().width = 176;
        sources.back().height = 144;
      } else if (k == "aac") {
        sources.push_back(FromFile(folder_.File("a.mp4"), "a", 48000, 0x40, 5));
      } else {
        sources.push_back(AmrFrames());
      }
    }
    for (Source& s : sources) Bind(s);
    return sources;
  }

 private:
  Media() {
    EXPECT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v mpeg4 -b:v 300k -g 10",
        folder_.File("v.mp4")));
    EXPECT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac -b:a 96k",
        folder_.File("a.mp4")));
  }
  ostest::TempFolder folder_;
};

// Whether a receiver holds every port, waiting for it up to a limit only a hang reaches.
bool Bound(const std::vector<uint16_t>& ports) {
  return rtptest::Await([&] {
    return std::all_of(ports.begin(), ports.end(),
                       [](uint16_t p) { return rtptest::PortTaken(p); });
  });
}

struct FfmpegCase {
  const char* name;
  uint32_t profile;
  std::vector<const char*> kinds;     // "video", "aac" or "amr"
  std::vector<std::string> expected;  // ffprobe stream entries, in stream order
};

void PrintTo(const FfmpegCase& c, std::ostream* os) { *os << c.name; }

class SdpFfmpeg : public testing::TestWithParam<FfmpegCase> {};

// Starts ffmpeg recording what arrives at the ports of a description of the sources.
// `squatter` holds the ports of the first try, as another program could.
void Record(std::vector<Source>& sources, int profile, const std::string& sdp,
            const std::string& recorded, const rtptest::Receiver& squatter, rtptest::Receiving* r,
            std::string* text) {
  rtptest::StartReceiving(
      std::vector<uint16_t>(sources.size(), squatter.port()),
      [&](const std::vector<uint16_t>& ports) -> std::string {
        MakeSdp(sources, ports, profile, text);
        if (testing::Test::HasFatalFailure() || AU_WriteSDPFile(sdp.c_str(), *text) != 0) return "";
        return "timeout 120 ffmpeg -hide_banner -loglevel error -protocol_whitelist "
               "file,udp,rtp -i " +
               sdp + " -c copy -y " + recorded;
      },
      r);
}

TEST_P(SdpFfmpeg, ReceivesEveryUnitFromOurDescription) {
  const FfmpegCase& c = GetParam();
  std::vector<Source> sources = Media::Get().Sources(c.kinds);
  ostest::TempFolder run;
  const std::string sdp = run.File("out.sdp"), recorded = run.File("out.mkv");
  rtptest::Receiving recording;
  std::string text;
  {
    const rtptest::Receiver squatter;
    Record(sources, int(c.profile), sdp, recorded, squatter, &recording, &text);
  }
  if (HasFatalFailure()) return;
  Send(sources, recording.ports, c.profile);
  const std::string log = recording.ffmpeg->Join();
  const std::string entries = mp4test::ProbeEntries(
      recorded,
      "stream=codec_name,width,height,sample_rate,channels,nb_read_packets -count_packets");
  SCOPED_TRACE(text + entries + log);
  for (const std::string& e : c.expected) EXPECT_NE(entries.find(e), std::string::npos) << e;
  std::vector<size_t> counts;
  std::istringstream lines(entries);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("nb_read_packets=", 0) == 0) counts.push_back(std::stoul(line.substr(16)));
  }
  ASSERT_EQ(counts.size(), sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    // ffmpeg hands on a packet of ten AMR frames as one unit.
    const size_t units =
        c.kinds[i] == std::string("amr") ? sources[i].units.size() / 10 : sources[i].units.size();
    EXPECT_EQ(counts[i], units) << "stream " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SdpFfmpeg,
    testing::Values(FfmpegCase{"Mpeg4VideoAndAac",
                               0,
                               {"video", "aac"},
                               {"codec_name=mpeg4", "width=176", "height=144", "codec_name=aac",
                                "sample_rate=48000", "channels=2"}},
                    FfmpegCase{"Latm", 4, {"aac"}, {"codec_name=aac", "channels=2"}},
                    FfmpegCase{"Amr", 0, {"amr"}, {"codec_name=amr_nb", "sample_rate=8000"}}),
    testing::PrintToStringParamName());

// SAP on a multicast group happens only inside a network namespace that the test makes
// itself, with multicast on its loopback: the test runs again in one and passes when
// that run passes.
constexpr const char* kInsideNamespace = "KR4_SAP_NAMESPACE";

bool InsideNamespace() { return std::getenv(kInsideNamespace) != nullptr; }

void RunInNamespace() {
  int status = -1;
  ostest::RunCommand("unshare -n true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "no network namespace can be made here (unshare -n): skipped";
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string output = ostest::RunCommand(
      std::string(kInsideNamespace) +
          "=1 unshare -n sh -c 'ip link set lo up && ip link set lo multicast on && "
          "ip route add 224.0.0.0/4 dev lo && exec " +
          self + " --gtest_filter=" + test->test_suite_name() + "." + test->name() + "' 2>&1",
      &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(SapNamespace, FfprobeListsTheStreamsWeAnnounce) {
  if (!InsideNamespace()) return RunInNamespace();
  std::vector<Source> sources = Media::Get().Sources({"video", "aac"});
  const std::vector<uint16_t> ports = rtptest::DistinctPorts(sources.size());
  std::string text;
  MakeSdp(sources, ports, 0, &text);
  int rc = -1;
  sap::Broadcaster broadcaster(nullptr, &rc);
  ASSERT_EQ(rc, 0);
  broadcaster.setTTL(1);
  ASSERT_EQ(broadcaster.setSDP(text.data(), text.size()), 0);
  rtptest::Background probe(
      "timeout 120 ffprobe -v error -show_entries "
      "stream=codec_name,width,height,sample_rate,channels -of compact "
      "sap://224.2.127.254");
  ASSERT_EQ(broadcaster.start(), 0);
  // ffprobe opens the streams once it has heard the announcement.
  EXPECT_TRUE(Bound(ports)) << "ffprobe opened no stream of the announcement";
  Send(sources, ports, 0);
  broadcaster.stop();
  const std::string listed = probe.Join();
  SCOPED_TRACE(text);
  for (const char* e : {"codec_name=mpeg4", "width=176", "height=144", "codec_name=aac",
                        "sample_rate=48000", "channels=2"}) {
    EXPECT_NE(listed.find(e), std::string::npos) << e << "\n" << listed;
  }
}

TEST(SapNamespace, OurListenerHearsFfmpegAnnounceAndDelete) {
  if (!InsideNamespace()) return RunInNamespace();
  int rc = -1;
  sap::Listener listener(nullptr, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(listener.start(), 0);
  rtptest::Background announcer(
      "timeout 120 ffmpeg -v error -re -f lavfi "
      "-i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg4 "
      "-f sap sap://224.1.2.3:5004");
  EXPECT_TRUE(rtptest::Await([&] { return listener.count() == 1; }));
  const std::string log = announcer.Join();
  EXPECT_TRUE(rtptest::Await([&] { return listener.count() == 0; })) << log;
  listener.stop();
}

}  // namespace
