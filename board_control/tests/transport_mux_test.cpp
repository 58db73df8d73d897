// The transport multiplexing component, made through the registry as a host
// makes it, fed coded video and audio in packets as the encoding components
// feed it, with the transport-stream library found beside the component
// library. ffmpeg, ffprobe and tstools judge the stream it delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "board_control/tsmux_sdk/tests/ts_test_helpers.h"
#include "com/activation.h"
#include "com/ptr.h"
#include "framework/class_ids.h"
#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"
#include "framework/x_int.h"
#include "host/host_class_ids.h"
#include "host/tests/event_log_texts.h"
#include "media_files/stop_deadline.h"
#include "media_files/tests/stop_by_hand.h"

namespace {

using audio_test::RunCommand;

constexpr size_t kPoolPacketBytes = 16384;

// Keeps each delivered packet whole.
class CTsSink : public CTestComponent {
 public:
  HRESULT ProcessPacket(LONG, IStreamPacket* packet) override {
    BYTE* data = nullptr;
    LONG length = 0;
    packet->get_Pointer(&data);
    packet->get_ActualDataLength(&length);
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.emplace_back(data, data + length);
    return S_OK;
  }
  std::vector<std::vector<uint8_t>> Packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<uint8_t> Stream() {
    std::vector<uint8_t> all;
    for (const auto& p : Packets()) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> packets_;
};

// Pieces of a stream, the last one shorter.
std::vector<std::vector<uint8_t>> Pieces(const std::vector<uint8_t>& bytes, size_t size) {
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < bytes.size(); at += size)
    pieces.emplace_back(bytes.begin() + long(at),
                        bytes.begin() + long(std::min(bytes.size(), at + size)));
  return pieces;
}

class TransportMuxComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KR4_REGISTRY", dir_.Path("registry").c_str(), 1);
    const std::string command = std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR +
                                "/libKR4Control.so " + KR4_LIB_DIR +
                                "/libkr4host_objects.so > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(CoCreateInstance(CLSID_TransportMux, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IBaseComponent, reinterpret_cast<void**>(&mux_)),
              S_OK);
    Kr4CreateComObject<CTsSink>(nullptr, IID_IBaseComponent,
                                reinterpret_cast<void**>(&sinkHolder_));
    sink_ = static_cast<CTsSink*>(sinkHolder_.Get());
    ASSERT_EQ(mux_->Initialize(nullptr), S_OK);
    ASSERT_EQ(mux_->Connect(0, sink_, 0), S_OK);
    ASSERT_EQ(log_.CoCreateInstance(CLSID_Kr4EventLog), S_OK);
    KLM_CONTROL_COMMAND setLog = TestCommand(CMD_SET_EVENT_LOG, u"All");
    setLog.llParameter = static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(log_.Get()));
    ASSERT_EQ(mux_->Command(&setLog, 1), S_OK);
  }
  void TearDown() override {
    if (mux_) mux_->UnInitialize(nullptr);
    mux_.Release();
    unsetenv("KR4_REGISTRY");
  }

  void Set(const char16_t* name, LONG value) {
    Kr4ComPtr<IBaseParameter> parameters;
    ASSERT_EQ(mux_->QueryInterface(IID_IBaseParameter, reinterpret_cast<void**>(&parameters)),
              S_OK);
    X_INT given(nullptr, name, nullptr, value, value, 0, 65535);
    parameters->put_Parameter(&given);
  }

  void Send(LONG stream, const std::vector<uint8_t>& bytes) {
    auto* packet = new CStreamPacket();
    packet->put_Pointer(const_cast<BYTE*>(bytes.data()));
    packet->put_ActualDataLength(LONG(bytes.size()));
    EXPECT_EQ(mux_->Receive(stream, packet), S_OK);
    packet->Release();
  }

  // Video in pieces of about a picture, audio in pieces that keep pace with it.
  void Feed(const tstest::Streams& s) {
    const auto video = Pieces(s.video, 20000);
    const auto audio = Pieces(s.audio, s.audio.size() / video.size() + 1);
    for (size_t i = 0; i < video.size(); ++i) {
      if (i < audio.size()) Send(1, audio[i]);
      Send(0, video[i]);
    }
    for (size_t i = video.size(); i < audio.size(); ++i) Send(1, audio[i]);
  }

  std::string Write() {
    audio_test::WriteFile(dir_.Path("out.ts"), sink_->Stream());
    return dir_.Path("out.ts");
  }

  std::vector<std::string> Errors() { return EventLogTexts(log_.Get(), ELT_ERROR); }

  audio_test::TempDir dir_;
  Kr4ComPtr<IEventLog> log_;
  Kr4ComPtr<IBaseComponent> mux_, sinkHolder_;
  CTsSink* sink_ = nullptr;
};

struct CodecCase {
  const char* name;
  const char* video;
  const char* audio;
};
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class TransportMuxStreams : public TransportMuxComponent,
                            public ::testing::WithParamInterface<CodecCase> {};

// The program as configured, continuous counters, whole packets, PCRs no
// further apart than the period, streams that ffmpeg decodes and copies out
// byte for byte, and pool packets that are full but for the last.
TEST_P(TransportMuxStreams, OutsideToolsSeeTheConfiguredProgram) {
  const CodecCase c = GetParam();
  const tstest::Streams streams = tstest::MakeStreams(dir_.Path(""), c.video, c.audio);
  ASSERT_FALSE(streams.video.empty() || streams.audio.empty());
  for (const auto& [name, value] :
       std::vector<std::pair<const char16_t*, LONG>>{{u"Video PID", 0x101},
                                                     {u"Audio PID", 0x102},
                                                     {u"PCR PID", 0x1F0},
                                                     {u"PMT PID", 0x100},
                                                     {u"Program Number", 7},
                                                     {u"PCR period (ms)", 40}})
    Set(name, value);
  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  Feed(streams);
  ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
  const std::string out = Write();

  const auto packets = sink_->Packets();
  ASSERT_GT(packets.size(), 1u);
  for (size_t i = 0; i + 1 < packets.size(); ++i) EXPECT_EQ(packets[i].size(), kPoolPacketBytes);
  EXPECT_LT(packets.back().size(), kPoolPacketBytes);
  EXPECT_EQ(sink_->Stream().size() % 188, 0u);

  const auto program = RunCommand(
      "ffprobe -v error -show_entries program=program_num,pmt_pid,pcr_pid:stream=id,codec_name "
      "-of compact=p=0:nk=1 " +
      out);
  EXPECT_NE(program.output.find("7|256|496"), std::string::npos) << program.output;
  EXPECT_NE(program.output.find(std::string(c.video) + "|0x101"), std::string::npos)
      << program.output;
  EXPECT_NE(program.output.find(std::string(c.audio) + "|0x102"), std::string::npos)
      << program.output;
  const auto continuity = RunCommand("ffmpeg -v debug -i " + out +
                                     " -f null - 2>&1 | grep -c 'Continuity check failed'");
  EXPECT_EQ(continuity.output, "0\n");
  const auto decode = RunCommand("ffmpeg -v error -i " + out + " -f null -");
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.output, "");

  const tstest::Streams copied = tstest::CopyOut(out, c.video, c.audio);
  EXPECT_TRUE(copied.video == streams.video)
      << copied.video.size() << " of " << streams.video.size();
  EXPECT_TRUE(copied.audio == streams.audio)
      << copied.audio.size() << " of " << streams.audio.size();
  const std::vector<int64_t> gaps = tstest::PcrGaps(out);
  EXPECT_GT(gaps.size(), 40u);
  for (const int64_t gap : gaps) EXPECT_LE(gap, 40 * 27000);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TransportMuxStreams,
                         ::testing::Values(CodecCase{"Mpeg2VideoLayer2", "mpeg2video", "mp2"},
                                           CodecCase{"Mpeg1VideoAc3", "mpeg1video", "ac3"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                           return std::string(info.param.name);
                         });

// The presentation and decoding times of the video packets ffprobe finds, in file order.
struct VideoTimes {
  std::vector<int64_t> pts, dts;
};
VideoTimes ProbeVideoTimes(const std::string& file) {
  std::istringstream lines(
      RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of csv=p=0 " +
                 file)
          .output);
  VideoTimes times;
  long long pts = 0, dts = 0;
  for (std::string line; std::getline(lines, line);) {
    if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &dts) != 2) continue;  // side data
    times.pts.push_back(pts);
    times.dts.push_back(dts);
  }
  return times;
}

int CountPictures(const std::string& file) {
  return std::atoi(RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=nb_read_frames -of default=nw=1:nk=1 " +
                              file)
                       .output.c_str());
}

// The file holds all its pictures and both streams byte for byte.
void ExpectWhole(const std::string& file, const tstest::Streams& streams, int pictures) {
  EXPECT_EQ(CountPictures(file), pictures);
  const tstest::Streams copied = tstest::CopyOut(file, "mpeg2video", "mp2");
  EXPECT_TRUE(copied.video == streams.video)
      << copied.video.size() << " of " << streams.video.size();
  EXPECT_TRUE(copied.audio == streams.audio)
      << copied.audio.size() << " of " << streams.audio.size();
}

// Sixteen seconds at the capture example's 6 Mbit/s, fed in pieces of under a
// picture with the sound that goes with them: the library keeps up with its
// input, so the rings never overflow, every picture arrives, in decoding
// order, and the last is shown at the stream's end.
TEST_F(TransportMuxComponent, ALongRunKeepsEveryPictureToTheEnd) {
  constexpr int kSeconds = 16;
  const tstest::Streams streams =
      tstest::MakeStreams(dir_.Path(""), "mpeg2video", "mp2", kSeconds, 6000);
  const int pictures = CountPictures(dir_.Path("in.video"));
  ASSERT_EQ(pictures, kSeconds * 25);
  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  Feed(streams);
  ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
  const std::string out = Write();

  EXPECT_EQ(CountPictures(out), pictures);
  const VideoTimes times = ProbeVideoTimes(out);
  ASSERT_EQ(times.pts.size(), size_t(pictures));
  for (size_t i = 1; i < times.dts.size(); ++i)
    EXPECT_GT(times.dts[i], times.dts[i - 1]) << "picture " << i;
  const auto [first, last] = std::minmax_element(times.pts.begin(), times.pts.end());
  EXPECT_EQ(*last - *first, (pictures - 1) * 3600);
}

// A capture that fell behind delivers the pictures of its late periods (repeats at the constant
// rate) before their sound: twelve seconds of pictures, then their sound. The library waits for
// the sound, and every picture is kept for it.
TEST_F(TransportMuxComponent, PicturesAheadOfTheirSoundAreKept) {
  constexpr int kSeconds = 12;
  const tstest::Streams streams =
      tstest::MakeStreams(dir_.Path(""), "mpeg2video", "mp2", kSeconds, 6000);
  ASSERT_GT(streams.video.size(), 4u << 20) << "more than the rings start with";
  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  for (const auto& piece : Pieces(streams.video, 30000)) Send(0, piece);
  for (const auto& piece : Pieces(streams.audio, 4000)) Send(1, piece);
  ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
  ExpectWhole(Write(), streams, kSeconds * 25);
}

// A starved capture catching up at its stop: six seconds in step, then the sound of the last six
// and after it their pictures, each a whole picture at the constant rate. The pictures are
// multiplexed as they come, not left to the stop: before it, all but the last second's have left.
TEST_F(TransportMuxComponent, ACaptureCatchingUpIsMultiplexedAsItsPicturesCome) {
  constexpr int kSeconds = 12;
  const tstest::Streams streams =
      tstest::MakeStreams(dir_.Path(""), "mpeg2video", "mp2", kSeconds, 6000);
  const auto video = Pieces(streams.video, 30000);
  const auto audio = Pieces(streams.audio, 1344);  // two Layer II frames at 224 kbit/s
  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  size_t sound = 0;
  for (size_t i = 0; i < video.size() / 2; ++i) {
    for (; sound < (i + 1) * audio.size() / video.size(); ++sound) Send(1, audio[sound]);
    Send(0, video[i]);
  }
  for (; sound < audio.size(); ++sound) Send(1, audio[sound]);
  for (size_t i = video.size() / 2; i < video.size(); ++i) Send(0, video[i]);

  std::vector<uint8_t> before = sink_->Stream();
  before.resize(before.size() / 188 * 188);
  audio_test::WriteFile(dir_.Path("before.ts"), before);
  EXPECT_GE(CountPictures(dir_.Path("before.ts")), (kSeconds - 1) * 25);

  ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
  ExpectWhole(Write(), streams, kSeconds * 25);
  EXPECT_TRUE(Errors().empty());
}

// A stop whose deadline has passed drains nothing more: the pictures still in the rings and in
// the library's own buffers are lost, and an error names the bytes of each stream missing from
// the file.
TEST_F(TransportMuxComponent, TheStopsDrainEndsAtTheStopsDeadline) {
  const tstest::Streams streams = tstest::MakeStreams(dir_.Path(""), "mpeg2video", "mp2", 12, 6000);
  constexpr size_t kAudioSent = 20000;
  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  for (const auto& piece : Pieces(streams.video, 30000)) Send(0, piece);
  Send(1, std::vector<uint8_t>(streams.audio.begin(), streams.audio.begin() + kAudioSent));
  {
    const media_test::StopByHand stop(std::chrono::steady_clock::now() - media::kStopWait);
    ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
  }
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  const std::string out = Write();
  EXPECT_LT(CountPictures(out), 25);
  const tstest::Streams copied = tstest::CopyOut(out, "mpeg2video", "mp2");
  EXPECT_EQ(errors[0], std::to_string(streams.video.size() - copied.video.size()) + " video and " +
                           std::to_string(kAudioSent - copied.audio.size()) +
                           " audio bytes not multiplexed by the stop's deadline are lost");
}

// Until four video packets with more than 60,000 bytes of video and 5,000
// bytes of audio have come, the library is not set up, and a stop gives nothing
// but a warning naming the bytes of each stream it held.
TEST_F(TransportMuxComponent, NothingLeavesBeforeTheSetUpAmounts) {
  const tstest::Streams streams = tstest::MakeStreams(dir_.Path(""), "mpeg2video", "mp2");
  struct Case {
    const char* what;
    size_t videoPackets, videoPacketBytes, audioBytes;
    bool output;
  };
  size_t delivered = 0, unstarted = 0;
  for (const Case& c : {Case{"three video packets", 3, 21000, 6000, false},
                        Case{"60,000 bytes of video", 4, 15000, 6000, false},
                        Case{"5,000 bytes of audio", 4, 21000, 5000, false},
                        Case{"enough of both", 4, 21000, 6000, true}}) {
    ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
    Send(1,
         std::vector<uint8_t>(streams.audio.begin(), streams.audio.begin() + long(c.audioBytes)));
    const auto video = Pieces(streams.video, c.videoPacketBytes);
    for (size_t i = 0; i < c.videoPackets; ++i) Send(0, video[i]);
    ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
    EXPECT_EQ(sink_->Packets().size() > delivered, c.output) << c.what;
    delivered = sink_->Packets().size();
    const std::vector<std::string> warnings = EventLogTexts(log_.Get(), ELT_WARNING);
    if (!c.output) ++unstarted;
    EXPECT_EQ(warnings.size(), unstarted) << c.what;
    if (!c.output && !warnings.empty())
      EXPECT_EQ(warnings.back(),
                std::to_string(c.videoPackets * c.videoPacketBytes) + " video and " +
                    std::to_string(c.audioBytes) +
                    " audio bytes lost: the stop came before enough of both streams to start "
                    "the transport stream");
  }
}

// A run that stopped before set-up leaves its input in the rings, and a video
// packet larger than the ring may grow to cannot go in: neither reaches the
// next run's stream.
TEST_F(TransportMuxComponent, InputThatMustNotReachTheStream) {
  const tstest::Streams streams = tstest::MakeStreams(dir_.Path(""), "mpeg2video", "mp2");
  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  Send(0, std::vector<uint8_t>(streams.video.begin(), streams.video.begin() + 30000));
  Send(1, std::vector<uint8_t>(streams.audio.begin(), streams.audio.begin() + 3000));
  ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
  EXPECT_TRUE(sink_->Packets().empty());

  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  std::vector<uint8_t> oversized((32u << 20) + 1, 0);
  std::copy(streams.video.begin(), streams.video.begin() + 1000, oversized.begin());
  Send(0, oversized);
  Feed(streams);
  ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
  const tstest::Streams copied = tstest::CopyOut(Write(), "mpeg2video", "mp2");
  EXPECT_TRUE(copied.video == streams.video)
      << copied.video.size() << " of " << streams.video.size();
  EXPECT_TRUE(copied.audio == streams.audio)
      << copied.audio.size() << " of " << streams.audio.size();
}

}  // namespace
