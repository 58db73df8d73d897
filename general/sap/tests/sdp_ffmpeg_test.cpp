// ffmpeg as the receiver of our RTP streams, told about them only by the SDP file this
// side writes: it must take every unit, and ffprobe on what it recorded must find the
// codecs, picture size, sample rate and channels the description gave.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "general/auth/rtp/au_rtp_session.h"
#include "general/auth/rtp/tests/rtp_test_helpers.h"
#include "general/mp4/tests/mp4_test_helpers.h"
#include "general/os/tests/os_test_helpers.h"
#include "general/sap/au_sdp_session.h"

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

// The SDP of the sources on 127.0.0.1 at the ports given, written to path.
void WriteSdp(const std::string& path, std::vector<Source>& sources,
              const std::vector<uint16_t>& ports, int profile) {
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
  ASSERT_EQ(AU_WriteSDPFile(path.c_str(), session.getSDP()), 0);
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
  for (int i = 0; i < 100 && !session.scheduler()->drain(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(session.close(), 0);
}

struct FfmpegCase {
  const char* name;
  uint32_t profile;
  std::vector<const char*> kinds;     // "video", "aac" or "amr"
  std::vector<std::string> expected;  // ffprobe stream entries, in stream order
};

void PrintTo(const FfmpegCase& c, std::ostream* os) { *os << c.name; }

class SdpFfmpeg : public testing::TestWithParam<FfmpegCase> {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ostest::TempFolder;
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v mpeg4 -b:v 300k -g 10",
        folder_->File("v.mp4")));
    ASSERT_TRUE(mp4test::MakeMedia(
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac -b:a 96k",
        folder_->File("a.mp4")));
  }
  static void TearDownTestSuite() { delete folder_; }
  static ostest::TempFolder* folder_;
};
ostest::TempFolder* SdpFfmpeg::folder_ = nullptr;

TEST_P(SdpFfmpeg, ReceivesEveryUnitFromOurDescription) {
  const FfmpegCase& c = GetParam();
  std::vector<Source> sources;
  for (const char* kind : c.kinds) {
    const std::string k = kind;
    if (k == "video") {
      sources.push_back(FromFile(folder_->File("v.mp4"), "v", 90000, 0x20, 4));
      sources.back().width = 176;
      sources.back().height = 144;
    } else if (k == "aac") {
      sources.push_back(FromFile(folder_->File("a.mp4"), "a", 48000, 0x40, 5));
    } else {
      sources.push_back(AmrFrames());
    }
  }
  for (Source& s : sources) Bind(s);
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < sources.size(); ++i) {
    uint16_t port = 0;
    do port = rtptest::FreePortPair();
    while (std::find(ports.begin(), ports.end(), port) != ports.end());
    ports.push_back(port);
  }
  ostest::TempFolder run;
  const std::string sdp = run.File("out.sdp"), recorded = run.File("out.mkv");
  WriteSdp(sdp, sources, ports, int(c.profile));
  std::string log;
  std::thread receiver([&] {
    int status = -1;
    log = ostest::RunCommand(
        "timeout 30 ffmpeg -hide_banner -loglevel error -protocol_whitelist file,udp,rtp -i " +
            sdp + " -c copy -y " + recorded + " 2>&1",
        &status);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // ffmpeg binds its ports
  Send(sources, ports, c.profile);
  receiver.join();
  const std::string entries = mp4test::ProbeEntries(
      recorded,
      "stream=codec_name,width,height,sample_rate,channels,nb_read_packets -count_packets");
  SCOPED_TRACE(ostest::ReadText(sdp) + entries + log);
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

}  // namespace
