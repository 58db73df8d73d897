// The chips' settings through the board: what the capture delivers after a
// standard, level or input change, and the variant's video encoder fed by the
// device control. Pictures and sound are judged by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "board_control/stream_formats.h"
#include "board_variant/kr4t9_video_encoder.h"
#include "board_variant/tests/variant_fixture.h"
#include "framework/x_int.h"
#include "media_files/board_layout.h"
#include "media_files/wav.h"
#include "media_files/y4m.h"

namespace {

using kr4t9test::WaitUntil;

constexpr LONG kCoded = 9;  // the keeper's input for the encoder's output

// Keeps a copy of what reaches it: per input stream the packets' bytes, picture size
// and times. Stream 7 only counts frames: its bytes are not kept.
class CKeeper : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CKeeper)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  struct Kept {
    // The keeper's own input number. Keep() uses the same number on both sides, so it also names
    // the control's output; only kCoded packets come from the encoder instead.
    LONG stream;
    // Both stay 0 when the packet carries no video format block, so a comparison of heights passes
    // over such packets.
    int32_t width, height;
    LONGLONG start, stop;
    std::vector<uint8_t> bytes;
  };

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  HRESULT ProcessPacket(LONG stream, IStreamPacket* packet) override {
    Kept kept{stream, 0, 0, 0, 0, {}};
    BYTE* data = nullptr;
    LONG length = 0;
    packet->get_Pointer(&data);
    packet->get_ActualDataLength(&length);
    packet->get_Time(&kept.start, &kept.stop);
    if (const BYTE* format = boardctl::FormatOf(packet, sizeof(boardctl::VideoFormatBlock))) {
      boardctl::VideoFormatBlock block;
      // Copied into a local block rather than cast, because a plain byte pointer promises no
      // alignment.
      std::memcpy(&block, format, sizeof block);
      kept.width = block.bitmap.width;
      kept.height = block.bitmap.height;
    }
    // A packet without data is still recorded, with empty bytes: Count() includes it, and a test
    // that needs pictures has to filter it out.
    if (data && length > 0 && stream != 7) kept.bytes.assign(data, data + length);
    std::lock_guard<std::mutex> guard(lock_);
    packets_.push_back(std::move(kept));
    return S_OK;
  }
  // Returns copies made under the lock, so a test can read them while further packets arrive.
  std::vector<Kept> Packets(LONG stream) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Kept> kept;
    for (const Kept& k : packets_)
      if (k.stream == stream) kept.push_back(k);
    return kept;
  }
  size_t Count(LONG stream) {
    std::lock_guard<std::mutex> guard(lock_);
    return size_t(std::count_if(packets_.begin(), packets_.end(),
                                [stream](const Kept& k) { return k.stream == stream; }));
  }
  // Searches from the newest packet back. The result is 0 when nothing has arrived on the stream
  // or when its newest packet had no format.
  int32_t LastHeight(LONG stream) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto k = packets_.rbegin(); k != packets_.rend(); ++k)
      if (k->stream == stream) return k->height;
    return 0;
  }
  // Every byte of a stream so far.
  std::vector<uint8_t> Bytes(LONG stream) {
    std::vector<uint8_t> all;
    // Takes no lock itself: Packets() does, and a std::mutex must not be locked twice by the same
    // thread.
    for (const Kept& k : Packets(stream)) all.insert(all.end(), k.bytes.begin(), k.bytes.end());
    return all;
  }

 private:
  std::mutex lock_;
  std::vector<Kept> packets_;
};

class ProbedEncoder : public CKr4t9VideoEncoder {
 public:
  using CKr4t9VideoEncoder::m_Encoder;
};

std::string Output(const std::string& command) {
  std::string out;
  // ffmpeg reports on stderr, volumedetect's figures included, so stderr is merged into what is
  // read. The exit status is dropped; a failed tool shows only as text the caller does not find.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

// A figure of ffmpeg's volumedetect report ("mean_volume: -20.3 dB").
double Decibels(const std::string& report, const std::string& what) {
  const size_t at = report.find(what + ": ");
  // Skips the name and the two characters ": ". For "mean_volume: -20.3 dB" that is 11 + 2
  // characters, and stod stops at the blank, giving -20.3. A missing figure counts as 0.0.
  return at == std::string::npos ? 0.0 : std::stod(report.substr(at + what.size() + 2));
}

class ThroughBoardTest : public kr4t9test::VariantTest {
 protected:
  // The control is uninitialised before the keeper's reference goes, since the keeper is connected
  // to it. The base class destroys the control itself only after this body.
  ~ThroughBoardTest() override {
    control_->UnInitialize(nullptr);
    Component(keeper_)->Release();
  }
  static IBaseComponent* Component(CKeeper* keeper) { return static_cast<IBaseComponent*>(keeper); }

  // Has to run before Keep() and Start(). The reference taken here is the one the destructor
  // releases.
  void Open() {
    RegisterLibrary();
    StartBoard();
    ASSERT_EQ(control_->Initialize(nullptr), S_OK);
    Component(keeper_)->AddRef();
    Component(keeper_)->Start(0, nullptr);
  }
  void Keep(LONG stream) { ASSERT_EQ(control_->Connect(stream, Component(keeper_), stream), S_OK); }
  // Waits for a first frame, so Keep(7) must come before it: without stream 7 the count never
  // grows and the step times out.
  void Start() {
    ASSERT_EQ(control_->Start(0, nullptr), S_OK);
    Step(1);
  }
  void Stop() {
    ASSERT_EQ(control_->Stop(0, nullptr), S_OK);
    // Waits until the capture flag has dropped, so that the tests evaluate the kept packets after
    // the capture has ended.
    ASSERT_TRUE(WaitUntil([&] { return !control_->CaptureRunning(); }));
  }
  // Steps frames one by one, each waited for on stream 7.
  void Step(size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
      const size_t before = keeper_->Count(7);
      ASSERT_TRUE(WaitUntil([&] {
        // The clock is manual, so time moves only here. Each poll steps the board again until
        // stream 7 grows, which means one counted step may advance the board by more than one
        // frame.
        Board().stepFrames(1);
        return keeper_->Count(7) > before;
      }));
    }
  }
  void ChangeLevel(const char16_t* name, LONG value) {
    X_INT given(nullptr, name, nullptr, value, 0, 0, 255);
    EXPECT_TRUE(SUCCEEDED(Change<IAudioInput>(given)));
  }
  std::string Write(const std::string& name, const std::vector<int16_t>& pcm) {
    const std::string path = (folder_ / name).string();
    uint8_t header[media::kWavHeaderBytes];
    media::MakeWavHeader(48000, 2, uint32_t(pcm.size() * 2), header);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    return path;
  }
  // Cuts a byte range out of the sound on stream 2. The end is clamped to what has arrived, so
  // SIZE_MAX means "to the end"; fromByte must not lie beyond the received bytes, as the
  // subtraction is unsigned.
  std::vector<int16_t> Pcm(size_t fromByte, size_t toByte) {
    const std::vector<uint8_t> bytes = keeper_->Bytes(2);
    std::vector<int16_t> pcm((std::min(toByte, bytes.size()) - fromByte) / 2);
    std::memcpy(pcm.data(), bytes.data() + fromByte, pcm.size() * 2);
    return pcm;
  }

  CKeeper* keeper_ = new Kr4ComObject<CKeeper>();
};

// The frames' rate from their times: NTSC frames last 333666 or 333667 units. A frame
// after a skipped one spans both periods, so the shortest frame gives the rate.
std::string RateOf(const std::vector<CKeeper::Kept>& frames) {
  LONGLONG duration = frames.front().stop - frames.front().start;
  for (const CKeeper::Kept& frame : frames) duration = std::min(duration, frame.stop - frame.start);
  // Dividing by 10 maps both 333666 and 333667 to 33366. Other durations are written as a fraction
  // of 10000000: 400000 becomes F10000000:400000, which is 25 frames a second.
  return duration / 10 == 33366 ? "F30000:1001" : "F10000000:" + std::to_string(duration);
}

TEST_F(ThroughBoardTest, NtscOnTheInputResynchronisesCaptureAndTheOutputFollows) {
  Open();
  Keep(7);
  Keep(0);
  Start();
  Step(3);
  ASSERT_EQ(Chip<IVideoInput>()->put_Standard(256), S_OK);
  // The change takes effect some frames later, so the board is stepped until the newest packet on
  // stream 0 is 480 lines high.
  ASSERT_TRUE(WaitUntil(
      [&] {
        Step(1);
        return keeper_->LastHeight(0) == 480;
      },
      20000));
  Step(3);
  Stop();
  // Lowest byte of the subcarrier value, which is written low byte first from 0x63 on.
  EXPECT_EQ(Board().encoder().reg(0x63), 0x1F);  // the NTSC subcarrier
  EXPECT_EQ(Board().decoder().reg(0x08) & 0x40, 0x40);

  // The NTSC frames as a 4:2:2 Y4M, size and rate as delivered.
  std::vector<CKeeper::Kept> frames = keeper_->Packets(0);
  // Drops everything ahead of the first 480-line frame, since a Y4M file has one picture size for
  // all its frames.
  frames.erase(frames.begin(), std::find_if(frames.begin(), frames.end(),
                                            [](const auto& f) { return f.height == 480; }));
  // A packet without data stands for periods the board dropped (a busy machine's): no picture.
  std::erase_if(frames, [](const CKeeper::Kept& f) { return f.bytes.empty(); });
  ASSERT_GE(frames.size(), 3u);
  const CKeeper::Kept& last = frames.back();
  const std::string path = (folder_ / "ntsc.y4m").string();
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << last.width << " H" << last.height << " " << RateOf(frames)
      << " It C422\n";
  // In 4:2:2 each chroma plane has half the luma's samples. At 720x480 that is 345600 + 2 * 172800
  // = 691200 bytes, the 2 * luma demanded of each frame.
  const size_t luma = size_t(last.width) * size_t(last.height);
  std::vector<uint8_t> y(luma), cb(luma / 2), cr(luma / 2);
  for (const CKeeper::Kept& frame : frames) {
    ASSERT_EQ(frame.bytes.size(), 2 * luma);
    media::UnpackBoardLayout(frame.bytes.data(), frame.width, frame.height, true, y.data(),
                             cb.data(), cr.data());
    out << "FRAME\n";
    for (const auto* plane : {&y, &cb, &cr})
      out.write(reinterpret_cast<const char*>(plane->data()), std::streamsize(plane->size()));
  }
  // Closed explicitly so that the whole file is on disk before ffprobe opens it.
  out.close();
  const std::string probe = Output(
      "ffprobe -v error -show_entries stream=width,height,r_frame_rate "
      "-of default=nw=1 " +
      path);
  EXPECT_NE(probe.find("width=720\nheight=480\nr_frame_rate=30000/1001"), std::string::npos)
      << probe;
}

TEST_F(ThroughBoardTest, LineLevelsOf120Are12DbBelow184AndTheMicIsSilent) {
  Open();
  Keep(7);
  Keep(2);
  Start();
  // At 25 frames a second 30 frames give 1.2 seconds of sound, enough for the full second measured
  // before the change.
  Step(30);
  const size_t full = keeper_->Bytes(2).size();
  ChangeLevel(u"Volume Left", 120);
  ChangeLevel(u"Volume Right", 120);
  // These frames let sound from before the change run out; measuring starts only at the offset
  // taken after them.
  Step(10);
  const size_t lowered = keeper_->Bytes(2).size();
  Step(25);
  const size_t end = keeper_->Bytes(2).size();
  ASSERT_EQ(Chip<IAudioInput>()->put_Input(257), S_OK);
  Step(10);
  const size_t mic = keeper_->Bytes(2).size();
  Step(10);
  Stop();

  // 48000 sample pairs of 4 bytes each, 192000 bytes.
  const size_t second = 48000 * 4;
  ASSERT_GE(full, second);
  const std::string loud =
      Output("ffmpeg -v info -i " + Write("184.wav", Pcm(full - second, full)) +
             " -af volumedetect -f null -");
  const std::string soft = Output("ffmpeg -v info -i " + Write("120.wav", Pcm(lowered, end)) +
                                  " -af volumedetect -f null -");
  // A difference of two means in dB does not depend on how loud the source is: -20.3 against -32.3
  // gives 12.0.
  const double drop = Decibels(loud, "mean_volume") - Decibels(soft, "mean_volume");
  EXPECT_NEAR(drop, 12.0, 0.5) << loud << soft;
  const std::vector<int16_t> silence = Pcm(mic, SIZE_MAX);
  // all_of is true for an empty range, so silence has to be shown to contain samples first.
  ASSERT_FALSE(silence.empty());
  EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(ThroughBoardTest, TheVideoEncoderOffersSixKindsAndStartsA422ValueAsMpeg2) {
  Open();
  auto* encoder = new Kr4ComObject<ProbedEncoder>();
  IBaseComponent* component = static_cast<IBaseComponent*>(encoder);
  component->AddRef();
  std::vector<LONG> offered;
  LONG value = 0;
  for (HRESULT hr = encoder->m_Encoder.get_xFirstValue(&value); hr == S_OK;
       hr = encoder->m_Encoder.get_xNextValue(&value))
    offered.push_back(value);
  EXPECT_EQ(offered, (std::vector<LONG>{4096, 16, 4352, 4608, 18, 17}));

  ASSERT_EQ(component->Initialize(nullptr), S_OK);
  // The value is not among the six offered. After Start the parameter reads 4096, which is 0x1000,
  // the value's low 16 bits.
  encoder->m_Encoder.put_xValue(0x101000);  // as a stored list from elsewhere would
  Keep(7);
  ASSERT_EQ(control_->Connect(0, component, 0), S_OK);
  ASSERT_EQ(component->Connect(0, Component(keeper_), kCoded), S_OK);
  // The encoder is started before the control and stopped after it, so it is running whenever the
  // control feeds it.
  ASSERT_EQ(component->Start(0, nullptr), S_OK);
  EXPECT_EQ(LONG(encoder->m_Encoder), 4096);
  Start();
  Step(8);
  Stop();
  component->Stop(0, nullptr);
  const std::vector<uint8_t> coded = keeper_->Bytes(kCoded);
  ASSERT_FALSE(coded.empty());
  const std::string path = (folder_ / "coded.m2v").string();
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // ffprobe reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(coded.data()), std::streamsize(coded.size()));
  const std::string probe =
      Output("ffprobe -v error -show_entries stream=codec_name,pix_fmt -of default=nw=1 " + path);
  EXPECT_NE(probe.find("codec_name=mpeg2video\npix_fmt=yuv420p"), std::string::npos) << probe;
  // The connection to the keeper is cut before the encoder is uninitialised and the test's own
  // reference to it is released.
  component->DisconnectAll();
  component->UnInitialize(nullptr);
  component->Release();
}

}  // namespace
