// The multiplexing component fed as the encoding components feed it: an MPEG
// video and a Layer II elementary stream from ffmpeg, cut into packets with
// times and delivered from two upstream components, with a recorder
// downstream. Outside tools judge what the recorder got.
#include "board_control/multiplexing/multiplexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "audio_codecs/tests/mux_test_helpers.h"
#include "board_control/multiplexing/mux_settings.h"
#include "board_control/stream_formats.h"
#include "framework/klm_enums.h"
#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"
#include "host/tests/host_registry.h"
#include "win32/debug.h"

namespace {

using audio_test::RunCommand;
using audio_test::TempDir;

constexpr LONGLONG kPicturePeriod = 400000;

// An encoding component's face towards the multiplexer: a format block to ask for.
class CFormatSource : public CTestComponent {
 public:
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION*, IStreamPacket** ppFormatPacket) override {
    if (!ppFormatPacket) return E_FAIL;
    auto* packet = new CStreamPacket();
    packet->put_Format(format.data(), LONG(format.size()));
    LONGLONG start = 0, stop = kPicturePeriod * 1000, mediaStart = 0, mediaStop = 1000;
    packet->put_Time(&start, &stop);
    packet->put_MediaTime(&mediaStart, &mediaStop);
    *ppFormatPacket = packet;
    return E_FAIL;  // as the encoders answer: callers go by the packet
  }
  std::vector<BYTE> format;
};

// Keeps the bytes and start times of what it receives.
class CRecorder : public CTestComponent {
 public:
  HRESULT ProcessPacket(LONG, IStreamPacket* packet) override {
    BYTE* data = nullptr;
    LONG length = 0;
    LONGLONG start = 0, stop = 0;
    packet->get_Pointer(&data);
    packet->get_ActualDataLength(&length);
    packet->get_Time(&start, &stop);
    std::lock_guard<std::mutex> lock(mutex_);
    bytes.insert(bytes.end(), data, data + length);
    sizes.push_back(length);
    times.push_back(start);
    return S_OK;
  }
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes;
  }
  std::vector<uint8_t> bytes;
  std::vector<LONG> sizes;
  std::vector<LONGLONG> times;

 private:
  std::mutex mutex_;
};

template <class Component>
Component* Make(Kr4ComPtr<IBaseComponent>& holder) {
  Kr4CreateComObject<Component>(nullptr, IID_IBaseComponent, reinterpret_cast<void**>(&holder));
  return static_cast<Component*>(holder.Get());
}

std::vector<BYTE> VideoFormat(uint32_t bitRate, uint32_t compression) {
  boardctl::VideoFormatBlock block = boardctl::MakeVideoFormat(720, 576);
  block.bitRate = bitRate;
  block.bitmap.compression = compression;
  std::vector<BYTE> bytes(sizeof block);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

std::vector<BYTE> AudioFormat(uint16_t tag, uint32_t rate, uint32_t bitRate) {
  const boardctl::WaveFormatBlock block = {tag, 2, rate, bitRate / 8, 1};
  std::vector<BYTE> bytes(sizeof block);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

// Cuts a video elementary stream before each picture's headers: a packet
// holds one picture with the sequence and GOP headers that lead it.
std::vector<std::vector<uint8_t>> Pictures(const std::vector<uint8_t>& es) {
  std::vector<size_t> cuts;
  bool headers = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if ((code == 0xB3 || code == 0xB8) && !headers) cuts.push_back(i), headers = true;
    if (code == 0x00) {
      if (!headers) cuts.push_back(i);
      headers = false;
    }
  }
  cuts.push_back(es.size());
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t k = 0; k + 1 < cuts.size(); ++k)
    pictures.emplace_back(es.begin() + long(cuts[k]), es.begin() + long(cuts[k + 1]));
  if (!pictures.empty() && cuts[0] > 0)
    pictures[0].insert(pictures[0].begin(), es.begin(), es.begin() + long(cuts[0]));
  return pictures;
}

struct Form {
  const char* name;
  LONG streamFormat;
  const char* video;  // ffmpeg's source and encoder options
  uint32_t videoBitRate, compression;
  uint32_t sampleRate;
  const char* judge;  // "dvd", "vcd" or "" (ffprobe only)
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class MultiplexerComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(registry_.Result(), S_OK);
    mux_ = Make<CMultiplexer>(muxHolder_);
    video_ = Make<CFormatSource>(videoHolder_);
    audio_ = Make<CFormatSource>(audioHolder_);
    recorder_ = Make<CRecorder>(recorderHolder_);
    ASSERT_EQ(mux_->Initialize(nullptr), S_OK);
    ASSERT_EQ(video_->Connect(0, mux_, 0), S_OK);
    ASSERT_EQ(audio_->Connect(0, mux_, 1), S_OK);
    ASSERT_EQ(mux_->Connect(0, recorder_, 0), S_OK);
  }
  void TearDown() override {
    if (mux_) mux_->UnInitialize(nullptr);
  }

  void SetFormats(const Form& f) {
    video_->format = VideoFormat(f.videoBitRate, f.compression);
    audio_->format = AudioFormat(AUD_MPEG_LAYER_2, f.sampleRate, 224000);
    mux_->put_Multiplexer(f.streamFormat);
  }

  // The elementary streams of a form from ffmpeg, in packets.
  void MakeStreams(const Form& f, double seconds) {
    const std::string ff = "ffmpeg -v error -y -f lavfi ";
    const std::string t = " -t " + std::to_string(seconds) + " ";
    ASSERT_EQ(RunCommand(ff + "-i testsrc=size=" + f.video + t + dir_.Path("v.es")).exitCode, 0);
    ASSERT_EQ(RunCommand(ff + "-i sine=frequency=1000:sample_rate=" + std::to_string(f.sampleRate) +
                         t + "-ac 2 -c:a mp2 -b:a 224k -f mp2 " + dir_.Path("a.mp2"))
                  .exitCode,
              0);
    pictures_ = Pictures(audio_test::ReadFile(dir_.Path("v.es")));
    audioEs_ = audio_test::ReadFile(dir_.Path("a.mp2"));
    ASSERT_GT(pictures_.size(), 10u);
  }

  // Delivers a packet as a source thread does, holding the source's mutexes.
  static HRESULT Send(CTestComponent* from, const std::vector<uint8_t>& bytes, LONGLONG start) {
    auto* packet = new CStreamPacket();  // holds one reference
    packet->put_Pointer(const_cast<BYTE*>(bytes.data()));
    packet->put_ActualDataLength(LONG(bytes.size()));
    packet->put_OriginalStreamId(0);
    LONGLONG stop = start + 1;
    packet->put_Time(&start, &stop);
    const HRESULT hr = from->DeliverLocked(packet);
    packet->Release();
    return hr;
  }

  // Sound of [from, until) held back until the pictures reach `until`.
  struct Hold {
    LONGLONG from, until;
  };

  // Pictures and Layer II frames in time order (frames of 1152 samples); a stream given a lead
  // comes that much earlier, and held sound that much later, as a capture that fell behind
  // delivers one stream's late data.
  void Feed(uint32_t sampleRate, LONGLONG videoLead = 0, LONGLONG audioLead = 0,
            Hold hold = {0, 0}) {
    const size_t frame = size_t(144 * 224000 / sampleRate);
    const LONGLONG framePeriod = LONGLONG(1152) * 10000000 / sampleRate;
    struct Item {
      LONGLONG at;
      bool video;
      size_t index;
    };
    std::vector<Item> order;
    for (size_t p = 0; p < pictures_.size(); ++p)
      order.push_back({LONGLONG(p) * kPicturePeriod - videoLead, true, p});
    const LONGLONG last = LONGLONG(pictures_.size() - 1) * kPicturePeriod;
    for (size_t a = 0; (a + 1) * frame <= audioEs_.size() && LONGLONG(a) * framePeriod <= last;
         ++a) {
      const LONGLONG at = LONGLONG(a) * framePeriod;
      order.push_back({at >= hold.from && at < hold.until ? hold.until : at - audioLead, false, a});
    }
    std::stable_sort(order.begin(), order.end(), [](const Item& x, const Item& y) {
      return x.at != y.at ? x.at < y.at : !x.video && y.video;  // sound first at one time
    });
    for (const Item& s : order) {
      if (s.video) {
        Send(video_, pictures_[s.index], LONGLONG(s.index) * kPicturePeriod);
        continue;
      }
      const auto begin = audioEs_.begin() + long(s.index * frame);
      Send(audio_, std::vector<uint8_t>(begin, begin + long(frame)),
           LONGLONG(s.index) * framePeriod);
    }
  }

  std::string WriteOutput(const std::string& name) {
    audio_test::WriteFile(dir_.Path(name), recorder_->Bytes());
    return dir_.Path(name);
  }

  HostObjectsRegistry registry_;
  TempDir dir_;
  Kr4ComPtr<IBaseComponent> muxHolder_, videoHolder_, audioHolder_, recorderHolder_;
  CMultiplexer* mux_ = nullptr;
  CFormatSource *video_ = nullptr, *audio_ = nullptr;
  CRecorder* recorder_ = nullptr;
  std::vector<std::vector<uint8_t>> pictures_;
  std::vector<uint8_t> audioEs_;
};

class MultiplexerForms : public MultiplexerComponent, public ::testing::WithParamInterface<Form> {};

TEST_P(MultiplexerForms, OutsideToolsTakeTheStream) {
  const Form f = GetParam();
  SetFormats(f);
  MakeStreams(f, 2);
  if (HasFatalFailure()) return;
  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  Feed(f.sampleRate);
  ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
  const std::string out = WriteOutput("out.mpg");
  ASSERT_FALSE(recorder_->sizes.empty());
  for (LONG size : recorder_->sizes) EXPECT_LE(size, 65536);
  EXPECT_EQ(recorder_->times.back(), 1);  // the end, taken at stop

  const auto frames = RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      out);
  EXPECT_EQ(std::stoul(frames.output), pictures_.size()) << frames.output;
  const auto decode = RunCommand("ffmpeg -v error -i " + out + " -f null -");
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.output, "");
  if (std::string(f.judge) == "dvd") {
    const auto author =
        RunCommand("VIDEO_FORMAT=PAL dvdauthor -o " + dir_.Path("dvd") + " -t " + out);
    EXPECT_EQ(author.exitCode, 0) << author.output;
    EXPECT_EQ(author.output.find("WARN"), std::string::npos) << author.output;
    EXPECT_EQ(author.output.find("ERR"), std::string::npos) << author.output;
  } else if (std::string(f.judge) == "vcd") {
    const auto image =
        RunCommand("cd " + dir_.Path("") + " && vcdimager -t vcd2 -c t.cue -b t.bin " + out);
    EXPECT_EQ(image.exitCode, 0) << image.output;
    EXPECT_NE(image.output.find("finished ok"), std::string::npos) << image.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MultiplexerForms,
    ::testing::Values(Form{"ProgramStream", STF_PROGRAM_STREAM,
                           "720x576:rate=25 -c:v mpeg2video -b:v 5000k -f mpeg2video", 5000000,
                           0x1000 | 2, 48000, ""},
                      Form{"SystemStream", STF_SYSTEM_STREAM,
                           "352x288:rate=25 -c:v mpeg1video -b:v 1500k -f mpeg1video", 1500000, 1,
                           48000, ""},
                      Form{"Dvd", STF_VOB,
                           "720x576:rate=25 -c:v mpeg2video -aspect 4:3 -b:v 5000k -minrate 5000k "
                           "-maxrate 5000k -bufsize 1835k "
                           "-bf 2 -g 12 -f mpeg2video",
                           5000000, 0x1000 | 3, 48000, "dvd"},
                      Form{"Vcd", STF_SYSTEM_STREAM_VCD,
                           "352x288:rate=25 -c:v mpeg1video -b:v 1150k -maxrate 1150k -minrate "
                           "1150k -bufsize 320k -bf 2 -g 12 "
                           "-f mpeg1video",
                           1150000, 5, 44100, "vcd"}),
    [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

// A stream the multiplexer refuses fails the start, so that no packet waits
// for a stream that never comes; nothing reaches downstream.
TEST_F(MultiplexerComponent, RefusedStreamFailsTheStart) {
  struct Case {
    const char* what;
    LONG streamFormat;
    uint32_t compression;
    uint16_t audioTag;
  };
  for (const Case& c :
       {Case{"MPEG-2 video in a system stream", STF_SYSTEM_STREAM, 0x1000 | 2, AUD_MPEG_LAYER_2},
        Case{"AC-3 audio", STF_PROGRAM_STREAM, 0x1000 | 2, AUD_AC3},
        Case{"PCM audio", STF_VOB, 0x1000 | 3, AUD_PCM}}) {
    video_->format = VideoFormat(5000000, c.compression);
    audio_->format = AudioFormat(c.audioTag, 48000, 224000);
    mux_->put_Multiplexer(c.streamFormat);
    EXPECT_EQ(mux_->Start(0, nullptr), E_FAIL) << c.what;
    EXPECT_EQ(Send(video_, std::vector<uint8_t>(1000, 0), 0), S_OK) << c.what;
    EXPECT_EQ(mux_->Stop(0, nullptr), S_OK) << c.what;
    EXPECT_TRUE(recorder_->bytes.empty()) << c.what;
  }
}

// A capture that fell behind delivers one stream's late data in a burst ahead of the other's:
// pictures ahead of their sound, or sound ahead of its pictures, by more than the multiplexer's
// input holds. Nothing is dropped: every byte of both streams is in the output in its order, and
// each stream's timestamps go forward.
TEST_F(MultiplexerComponent, AStreamAheadOfTheOtherLosesNothing) {
  const Form f{"",
               STF_VOB,
               "720x576:rate=25 -c:v mpeg2video -aspect 4:3 -b:v 5000k -minrate 5000k -maxrate "
               "5000k -bufsize 1835k -bf 2 -g 12 -f mpeg2video",
               5000000,
               0x1000 | 3,
               48000,
               "dvd"};
  SetFormats(f);
  MakeStreams(f, 12);
  if (HasFatalFailure()) return;
  struct Case {
    const char* what;
    double videoLead, audioLead;  // seconds
  };
  // Five-megabit pictures 4 s ahead are some 2.5 MB; 224 kbit/s sound 10 s ahead some 280 KB.
  for (const Case& c : {Case{"pictures ahead", 4, 0}, Case{"sound ahead", 0, 10}}) {
    recorder_->bytes.clear();
    Kr4DebugCapture debug;
    ASSERT_EQ(mux_->Start(0, nullptr), S_OK) << c.what;
    Feed(f.sampleRate, LONGLONG(c.videoLead * 1e7), LONGLONG(c.audioLead * 1e7));
    ASSERT_EQ(mux_->Stop(0, nullptr), S_OK) << c.what;
    EXPECT_EQ(debug.Text().find("dropped"), std::string::npos) << c.what << "\n" << debug.Text();

    std::vector<uint8_t> ended = recorder_->Bytes();
    ended.insert(ended.end(), {0, 0, 1, 0xB9});  // a DVD has none; the reader wants one
    const muxtest::ProgramStream ps = muxtest::ReadProgramStream(ended);
    ASSERT_TRUE(ps.valid) << c.what << ": " << ps.error;
    std::vector<uint8_t> video;
    for (const auto& picture : pictures_) video.insert(video.end(), picture.begin(), picture.end());
    EXPECT_TRUE(ps.Payload(0xE0) == video) << c.what << ": the pictures";
    const std::vector<uint8_t> audio = ps.Payload(0xC0);
    ASSERT_LE(audio.size(), audioEs_.size()) << c.what;
    EXPECT_GT(audio.size(), audioEs_.size() - 2 * 672) << c.what << ": the sound";
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), audioEs_.begin())) << c.what;
    for (const uint8_t id : {0xE0, 0xC0}) {
      int64_t last = -1;
      for (const muxtest::Packet& packet : ps.packets) {
        const int64_t dts = packet.dts >= 0 ? packet.dts : packet.pts;
        if (packet.id != id || dts < 0) continue;
        EXPECT_GE(dts, last) << c.what << ": stream " << int(id) << " at byte " << packet.offset;
        last = dts;
      }
    }
    const auto frames = RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        WriteOutput("ahead.vob"));
    EXPECT_EQ(std::stoul(frames.output), pictures_.size()) << c.what << ": " << frames.output;
  }
}

// The capture thread delivers video and audio itself: with video ahead by more than its ring
// holds, a picture past the limit is dropped, not held for audio that only the same thread
// could bring. Every packet returns at once, and everything taken before the first dropped
// picture's group is in the output.
TEST_F(MultiplexerComponent, AStreamFarAheadIsDroppedNotHeld) {
  // Noise at a fine quantiser: pictures of some 100 KB, sent again and again.
  const Form f{"",
               STF_PROGRAM_STREAM,
               "720x576:rate=25,noise=alls=100:allf=t -c:v mpeg2video -q:v 2 -f mpeg2video",
               8000000,
               0x1000 | 2,
               48000,
               ""};
  SetFormats(f);
  MakeStreams(f, 4);
  if (HasFatalFailure()) return;
  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  // One frame of audio, then only video: the ring reaches its limit and pictures are dropped.
  Send(audio_, std::vector<uint8_t>(audioEs_.begin(), audioEs_.begin() + 672), 0);
  Kr4DebugCapture debug;
  size_t accepted = 0;
  const size_t sends = 10 * pictures_.size();  // past 32 MB besides the input's megabyte
  auto feeder = std::async(std::launch::async, [&] {
    for (size_t p = 0; p < sends; ++p) {
      EXPECT_EQ(Send(video_, pictures_[p % pictures_.size()], LONGLONG(p) * kPicturePeriod), S_OK);
      if (accepted == p && debug.Text().find("Video buffer is full, a video packet is dropped\n") ==
                               std::string::npos)
        accepted = p + 1;
    }
  });
  // Only a hang waits two minutes.
  constexpr auto kHang = std::chrono::minutes(2);
  ASSERT_EQ(feeder.wait_for(kHang), std::future_status::ready) << "a picture was held";
  ASSERT_LT(accepted, sends) << "no picture was dropped";
  ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);

  // A drop takes back the rest of its group still in the ring: what was taken up to the start
  // of the first dropped picture's group is delivered.
  std::vector<uint8_t> taken;
  size_t kept = 0;
  for (size_t p = 0; p <= accepted; ++p) {
    const auto& picture = pictures_[p % pictures_.size()];
    if (picture[3] == 0xB3 || picture[3] == 0xB8) kept = taken.size();
    if (p < accepted) taken.insert(taken.end(), picture.begin(), picture.end());
  }
  EXPECT_GT(taken.size(), size_t(32) << 20) << "the ring held less than its limit";
  const muxtest::ProgramStream ps = muxtest::ReadProgramStream(recorder_->Bytes());
  ASSERT_TRUE(ps.valid) << ps.error;
  const std::vector<uint8_t> video = ps.Payload(0xE0);
  ASSERT_GE(video.size(), kept);
  EXPECT_TRUE(std::equal(taken.begin(), taken.begin() + long(kept), video.begin()));
}

// The first field of each line of a tool's csv output, -1 for "N/A"; other lines are left out.
std::vector<long long> Column(const audio_test::CommandResult& result) {
  std::vector<long long> numbers;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const std::string field = line.substr(0, line.find(','));
    char* end = nullptr;
    const long long number = std::strtoll(field.c_str(), &end, 10);
    if (field == "N/A") numbers.push_back(-1);
    else if (!field.empty() && *end == 0) numbers.push_back(number);
  }
  return numbers;
}

// The first time (seconds) a line "key=value" of a metadata print's file passes `above`, from the
// frame line "... pts_time:T" before it; -1 when none does.
double FirstAbove(const std::string& printed, const std::string& key, double above) {
  const std::vector<uint8_t> bytes = audio_test::ReadFile(printed);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  double time = -1;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("pts_time:");
    if (at != std::string::npos) time = std::stod(line.substr(at + 9));
    if (line.rfind(key + "=", 0) == 0 && line.find("inf") == std::string::npos &&
        std::stod(line.substr(key.size() + 1)) > above)
      return time;
  }
  return -1;
}

// Sound that lags by more than the video ring holds: the pictures past the ring's limit are
// dropped, then the sound catches up and both go on. What follows the gap plays as the source
// did: every timestamp goes forward, every picture decodes, a flash after the gap comes with its
// click, and a DVD author takes the stream.
TEST_F(MultiplexerComponent, AVideoDropKeepsTheStreamAndItsSync) {
  const Form f{"", STF_VOB, "", 8000000, 0x1000 | 3, 48000, "dvd"};
  SetFormats(f);
  // A flash and a click at 42 s; the pictures' 8 Mbit/s fill the 32 MB ring in some 34 s.
  constexpr double kSeconds = 44, kMark = 42;
  const std::string ff = "ffmpeg -v error -y -f lavfi -i ";
  const std::string mark =
      "between(t," + std::to_string(kMark) + "," + std::to_string(kMark + 0.04) + ")";
  const std::string t = " -t " + std::to_string(kSeconds) + " ";
  ASSERT_EQ(RunCommand(ff + "\"testsrc=size=720x576:rate=25,drawbox=c=white:t=fill:enable='" +
                       mark + "'\"" + t +
                       "-c:v mpeg2video -aspect 4:3 -b:v 8000k -minrate 8000k -maxrate 8000k "
                       "-bufsize 1835k -bf 2 -g 12 -f mpeg2video " +
                       dir_.Path("v.es"))
                .exitCode,
            0);
  const std::string click = "0.8*sin(2*PI*1000*t)*" + mark;
  ASSERT_EQ(RunCommand(ff + "\"aevalsrc=exprs='" + click + "|" + click + "':s=48000\"" + t +
                       "-c:a mp2 -b:a 224k -f mp2 " + dir_.Path("a.mp2"))
                .exitCode,
            0);
  pictures_ = Pictures(audio_test::ReadFile(dir_.Path("v.es")));
  audioEs_ = audio_test::ReadFile(dir_.Path("a.mp2"));
  ASSERT_EQ(pictures_.size(), size_t(kSeconds * 25));

  Kr4DebugCapture debug;
  ASSERT_EQ(mux_->Start(0, nullptr), S_OK);
  Feed(f.sampleRate, 0, 0, {10000000, 400000000});  // the sound of 1 s to 40 s comes at 40 s
  ASSERT_EQ(mux_->Stop(0, nullptr), S_OK);
  ASSERT_NE(debug.Text().find("a video packet is dropped"), std::string::npos)
      << "the ring held every picture";
  const std::string out = WriteOutput("dropped.vob");

  // One decode says its errors and prints each picture's mean brightness (from a quarter of its
  // width and height averaged: the same within a twentieth of a level, at a fifth of the cost)
  // and each sound frame's peak.
  const std::string video = dir_.Path("luma.txt"), audio = dir_.Path("peaks.txt");
  const auto decode = RunCommand("ffmpeg -v error -i " + out +
                                 " -vf scale=iw/4:ih/4:flags=area,signalstats,metadata=print:key="
                                 "lavfi.signalstats.YAVG:"
                                 "file=" +
                                 video +
                                 " -af astats=metadata=1:reset=1,ametadata=print:key="
                                 "lavfi.astats.Overall.Peak_level:file=" +
                                 audio + " -f null -");
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.output, "");
  // Each stream's packets in decoding order, and the pictures as shown.
  for (const char* entries : {"-select_streams v:0 -show_entries packet=dts",
                              "-select_streams a:0 -show_entries packet=dts",
                              "-select_streams v:0 -show_entries frame=best_effort_timestamp"}) {
    const std::vector<long long> times =
        Column(RunCommand(std::string("ffprobe -v error ") + entries + " -of csv=p=0 " + out));
    ASSERT_GT(times.size(), 100u) << entries;
    for (size_t i = 1; i < times.size(); ++i)
      EXPECT_GT(times[i], times[i - 1]) << entries << ": the time went back at " << i;
  }
  const double flash = FirstAbove(video, "lavfi.signalstats.YAVG", 200);
  const double sound = FirstAbove(audio, "lavfi.astats.Overall.Peak_level", -20);
  ASSERT_GE(flash, 0) << "no flash";
  ASSERT_GE(sound, 0) << "no click";
  EXPECT_NEAR(flash, sound, 0.04) << "the flash at " << flash << " s, its click at " << sound;

  const auto author =
      RunCommand("VIDEO_FORMAT=PAL dvdauthor -o " + dir_.Path("dvd") + " -t " + out);
  EXPECT_EQ(author.exitCode, 0) << author.output;
  EXPECT_EQ(author.output.find("WARN"), std::string::npos) << author.output;
  EXPECT_EQ(author.output.find("ERR"), std::string::npos) << author.output;
}

TEST(MultiplexerSettings, KindsAndRatesFollowTheStreams) {
  struct Case {
    const char* what;
    LONG streamFormat;
    muxc::UpstreamFormats formats;
    int32_t kind;
    uint32_t rate;
  };
  const auto streams = [](uint32_t video, bool audio, uint32_t sampleRate, uint32_t audioRate) {
    muxc::UpstreamFormats f;
    f.videoBitRate = video;
    f.audio = audio;
    f.sampleRate = sampleRate;
    f.audioBitRate = audioRate;
    return f;
  };
  for (const Case& c : {
           Case{"VCD rates", STF_SYSTEM_STREAM_VCD, streams(1150000, true, 44100, 224000),
                kMuxKindVcd, 1408400},
           Case{"VCD at 48 kHz", STF_SYSTEM_STREAM_VCD, streams(1150000, true, 48000, 224000),
                kMuxKindSystem, 1408400},
           Case{"XVCD at 2304000", STF_SYSTEM_STREAM_XVCD, streams(2304000, true, 44100, 224000),
                kMuxKindVcd, 2591200},
           Case{"VCD without audio", STF_SYSTEM_STREAM_VCD, streams(1150000, false, 0, 0),
                kMuxKindSystem, 1178800},
           Case{"DVD", STF_VOB, streams(5000000, true, 48000, 224000), kMuxKindDvd, 5354800},
           Case{"SVCD", STF_PROGRAM_STREAM_SVCD, streams(2000000, true, 44100, 224000),
                kMuxKindSvcd, 2279600},
           Case{"unknown format", STF_TRANSPORT_STREAM, streams(0, false, 0, 0), kMuxKindProgram,
                0},
       }) {
    EXPECT_EQ(muxc::MuxKind(c.streamFormat, c.formats), c.kind) << c.what;
    EXPECT_EQ(muxc::MuxRate(c.formats), c.rate) << c.what;
  }
}

}  // namespace
