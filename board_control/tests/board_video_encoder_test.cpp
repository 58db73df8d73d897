// The video encoding component driven as the device control drives it: board-layout
// 4:2:2 frames from a source component, coded packets into a recorder, the
// elementary stream judged by ffmpeg.
#include "board_control/video_encoding/board_video_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board_control/postprocess/post_processor.h"
#include "board_control/stream_formats.h"
#include "com/activation.h"
#include "com/ptr.h"
#include "framework/class_ids.h"
#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "framework/x_bool.h"
#include "framework/x_int.h"
#include "media_files/board_layout.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace {

using venc::fixture::Frame;

constexpr LONGLONG kPalFrame = 400000;

// An upstream that offers 4:2:2 frames of its size and delivers them as the
// capture thread does: one frame per packet, times in 100-ns units, media times in frames.
class CFrameSource : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CFrameSource)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION*, IStreamPacket** ppFormatPacket) override {
    auto* packet = new CStreamPacket();
    Describe(packet, 0, 1);
    *ppFormatPacket = packet;
    return S_OK;
  }
  // Fits the proposal to its own size and hands it on, as the device control does;
  // keeps the downstream's answer.
  STDMETHODIMP TryOutputFormat(KLM_CONNECTION* pConnection, IStreamPacket* pFormatPacket) override {
    BYTE* format = nullptr;
    pFormatPacket->get_Format(&format);
    const boardctl::VideoFormatBlock block = boardctl::MakeVideoFormat(width, height);
    std::memcpy(format, &block, sizeof block);
    proposals.push_back(pConnection->pComponent->NotifyFormat(pConnection, pFormatPacket));
    return proposals.back();
  }

  // Frames first .. first + frames - 1, the picture of the last one in data (none: all missing).
  HRESULT Send(std::vector<std::uint8_t>* data, LONGLONG first, LONGLONG frames = 1) {
    auto* packet = new CStreamPacket();
    Describe(packet, first, frames);
    if (data) {
      packet->put_Pointer(data->data());
      packet->put_ActualDataLength(LONG(data->size()));
    }
    HRESULT hr;
    {
      CBothMutexes lock(*this);
      hr = Deliver(packet);
    }
    packet->Release();
    return hr;
  }

  int width = 720;
  int height = 576;
  LONGLONG frameTime = kPalFrame;
  std::vector<HRESULT> proposals;

 private:
  void Describe(IStreamPacket* packet, LONGLONG first, LONGLONG frames) {
    const boardctl::VideoFormatBlock block = boardctl::MakeVideoFormat(width, height);
    LONGLONG start = first * frameTime, stop = (first + frames) * frameTime;
    LONGLONG mediaStart = first, mediaStop = first + frames;
    packet->put_Time(&start, &stop);
    packet->put_MediaTime(&mediaStart, &mediaStop);
    packet->put_Format(reinterpret_cast<BYTE*>(const_cast<boardctl::VideoFormatBlock*>(&block)),
                       sizeof block);
  }
};

struct RecordedPacket {
  LONGLONG start = 0, stop = 0, mediaStart = 0, mediaStop = 0;
  LONG syncPoint = 0;
  int pictures = 0;
};

// Keeps every coded byte and each packet's times.
class CVideoRecorder : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CVideoRecorder)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  HRESULT ProcessPacket(LONG, IStreamPacket* packet) override {
    BYTE* data = nullptr;
    LONG length = 0;
    packet->get_Pointer(&data);
    packet->get_ActualDataLength(&length);
    RecordedPacket record;
    packet->get_Time(&record.start, &record.stop);
    packet->get_MediaTime(&record.mediaStart, &record.mediaStop);
    packet->get_SyncPointFlag(&record.syncPoint);
    record.pictures = boardctl::CountPictureHeaders(data, length);
    packets.push_back(record);
    stream.insert(stream.end(), data, data + length);
    return S_OK;
  }

  std::vector<std::uint8_t> stream;
  std::vector<RecordedPacket> packets;
};

// A timer that reports a fixed processor speed and never runs.
class StubChrono final : public venc::LimitedChrono {
 public:
  void Start() override { ++starts; }
  std::uint64_t ElapsedMicroseconds() override { return 0; }
  std::uint32_t TicksPerMicrosecond() override { return 3000; }
  int starts = 0;
};

// The component with its adaptive-size choices in reach.
class TestVideoEncoder : public CVideoEncoder {
 public:
  using CVideoEncoder::m_AdaptiveSize;
  using CVideoEncoder::m_ForcedSizeChoice;
  using CVideoEncoder::m_pTiming;
};

// A frame in the board layout: a moving ramp, a flat grey top-left corner where the
// logo goes, and the frame number burnt in as eight black or white squares.
constexpr int kNumberTop = 448;
constexpr int kNumberLeft = 64;
constexpr int kNumberCell = 32;

std::vector<std::uint8_t> BoardFrame(int number, int width = 720, int height = 576) {
  media::Picture422 picture;
  picture.Resize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool corner = x < 96 && y < 64;
      std::uint8_t luma = corner ? 128 : std::uint8_t(40 + (x + 2 * y + 6 * number) % 160);
      const int bit = (x - kNumberLeft) / kNumberCell;
      if (y >= kNumberTop && y < kNumberTop + kNumberCell && x >= kNumberLeft && bit < 8)
        luma = (number >> bit) & 1 ? 220 : 30;
      picture.y[size_t(y) * size_t(width) + size_t(x)] = luma;
    }
  std::vector<std::uint8_t> board(media::BoardPictureBytes(width, height));
  media::PackBoardLayout(picture.y.data(), picture.cb.data(), picture.cr.data(), width, height,
                         media::BoardFieldsApart(height), board.data());
  return board;
}

double MeanLuma(const Frame& frame, int left, int top, int size) {
  double sum = 0;
  for (int y = top; y < top + size; ++y)
    for (int x = left; x < left + size; ++x) sum += frame.y.At(x, y);
  return sum / (size * size);
}

int BurntInNumber(const Frame& frame) {
  int number = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (MeanLuma(frame, kNumberLeft + bit * kNumberCell + 8, kNumberTop + 8, 16) > 125)
      number |= 1 << bit;
  return number;
}

// Packets leave in coding order, each at the time of its first picture: from 0, one
// frame further per picture, every packet after the one before.
void ExpectPictureTimes(const std::vector<RecordedPacket>& packets) {
  LONGLONG expected = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(packets[i].start, expected);
    EXPECT_EQ(packets[i].stop, expected + kPalFrame);
    EXPECT_EQ(packets[i].mediaStart, LONGLONG(i));
    ASSERT_GT(packets[i].pictures, 0);
    expected += packets[i].pictures * kPalFrame;
  }
}

class VideoEncoderTest : public ::testing::Test {
 protected:
  VideoEncoderTest()
      : folder_(std::filesystem::temp_directory_path() / ("kr4venc-" + std::to_string(getpid()))) {
    // The packet pool (and, for the logo, the component library) come from a registry of the test's
    // own.
    std::filesystem::create_directories(folder_);
    setenv("KR4_REGISTRY", (folder_ / "registry").c_str(), 1);
    const std::string command = std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR +
                                "/libKR4Control.so " + KR4_LIB_DIR +
                                "/libkr4host_objects.so > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    Kr4CreateComObject<CFrameSource>(nullptr, IID_IBaseComponent,
                                     reinterpret_cast<void**>(&sourceHolder_));
    Kr4CreateComObject<CVideoRecorder>(nullptr, IID_IBaseComponent,
                                       reinterpret_cast<void**>(&recorderHolder_));
    source_ = static_cast<CFrameSource*>(sourceHolder_.Get());
    recorder_ = static_cast<CVideoRecorder*>(recorderHolder_.Get());
  }
  ~VideoEncoderTest() override {
    if (encoder_) encoder_->UnInitialize(nullptr);
    encoder_.Release();
    unsetenv("KR4_REGISTRY");
    std::filesystem::remove_all(folder_);
  }

  // The component of this process, with a stub timer and a forced size choice.
  TestVideoEncoder* MakeLocal(std::uint8_t forcedSizeChoice) {
    Kr4CreateComObject<TestVideoEncoder>(nullptr, IID_IBaseComponent,
                                         reinterpret_cast<void**>(&encoder_));
    auto* encoder = static_cast<TestVideoEncoder*>(encoder_.Get());
    encoder->m_pTiming = &chrono_;
    encoder->m_ForcedSizeChoice = forcedSizeChoice;
    return encoder;
  }
  // The registered class, as a host creates it.
  void MakeRegistered() {
    ASSERT_EQ(CoCreateInstance(CLSID_VideoEncoder, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IBaseComponent, reinterpret_cast<void**>(&encoder_)),
              S_OK);
  }
  void Set(X_PARAMETER* parameter) {
    Kr4ComPtr<IBaseParameter> parameters;
    ASSERT_EQ(encoder_->QueryInterface(IID_IBaseParameter, reinterpret_cast<void**>(&parameters)),
              S_OK);
    parameters->put_Parameter(parameter);
  }
  void Connect() {
    ASSERT_EQ(encoder_->Initialize(nullptr), S_OK);
    ASSERT_EQ(source_->Connect(0, encoder_.Get(), 0), S_OK);
    ASSERT_EQ(encoder_->Connect(0, recorderHolder_.Get(), 0), S_OK);
  }
  void Start() { ASSERT_EQ(sourceHolder_->Start(0, nullptr), S_OK); }
  void Stop() { sourceHolder_->Stop(0, nullptr); }
  // Frames first .. first + count - 1, one per packet.
  void SendFrames(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      std::vector<std::uint8_t> frame = BoardFrame(i);
      EXPECT_EQ(source_->Send(&frame, i), S_OK);
    }
  }
  // The picture of frame `picture` after the frames from `first` on that the capture missed.
  void SendAfterMissed(int first, int picture) {
    std::vector<std::uint8_t> frame = BoardFrame(picture);
    EXPECT_EQ(source_->Send(&frame, first, picture - first + 1), S_OK);
  }
  // Stops, and gives the numbers of the pictures in the stream; the packet times are on the grid.
  std::vector<int> StopAndNumberPictures() {
    Stop();
    std::vector<int> numbers;
    for (const Frame& frame : Decode(720, 576)) numbers.push_back(BurntInNumber(frame));
    ExpectPictureTimes(recorder_->packets);
    return numbers;
  }
  std::vector<Frame> Decode(int width, int height) {
    const std::filesystem::path file = folder_ / "video.m2v";
    venc::fixture::WriteFile(file, recorder_->stream);
    std::string errors;
    std::vector<Frame> frames = venc::fixture::DecodeWithFfmpeg(file, width, height, false, errors);
    EXPECT_EQ(errors, "");
    return frames;
  }
  std::string Probe(const std::string& entries) {
    const std::filesystem::path file = folder_ / "probe.m2v";
    venc::fixture::WriteFile(file, recorder_->stream);
    return venc::fixture::Run(
               "ffprobe -v error -select_streams v:0 -show_entries stream=" + entries +
               " -of default=noprint_wrappers=1:nokey=1 '" + file.string() + "'")
        .output;
  }

  std::filesystem::path folder_;
  StubChrono chrono_;
  Kr4ComPtr<IBaseComponent> sourceHolder_, recorderHolder_, encoder_;
  CFrameSource* source_ = nullptr;
  CVideoRecorder* recorder_ = nullptr;
};

struct SizeChoiceCase {
  std::uint8_t choice;
  int width, height;
};
void PrintTo(const SizeChoiceCase& c, std::ostream* out) {
  *out << "choice " << int(c.choice) << " delivers " << c.width << "x" << c.height;
}

class VideoEncoderSizeChoiceTest : public VideoEncoderTest,
                                   public ::testing::WithParamInterface<SizeChoiceCase> {};

// The encoder opened with adaptive size delivers the size of its choice (the picture
// decimated or cut to its first field), and the sequence stays coded at the full size
// with every picture's content in place.
TEST_P(VideoEncoderSizeChoiceTest, ForcedChoiceGivesItsDeliveredSizeAndAFullSizeStream) {
  TestVideoEncoder* encoder = MakeLocal(GetParam().choice);
  Connect();
  Start();
  EXPECT_EQ(chrono_.starts, 1);
  EXPECT_EQ(encoder->m_AdaptiveSize.width, GetParam().width);
  EXPECT_EQ(encoder->m_AdaptiveSize.height, GetParam().height);
  SendFrames(0, 8);
  Stop();
  EXPECT_EQ(Probe("width,height"), "720\n576\n");
  std::vector<int> numbers;
  for (const Frame& frame : Decode(720, 576)) numbers.push_back(BurntInNumber(frame));
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  ExpectPictureTimes(recorder_->packets);
}

INSTANTIATE_TEST_SUITE_P(Choices, VideoEncoderSizeChoiceTest,
                         ::testing::Values(SizeChoiceCase{1, 720, 576}, SizeChoiceCase{2, 720, 288},
                                           SizeChoiceCase{3, 352, 576},
                                           SizeChoiceCase{4, 352, 288}),
                         [](const auto& info) {
                           return "Choice" + std::to_string(info.param.choice) + "_" +
                                  std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

struct ResolutionCase {
  const char* name;
  LONG resolution;
  int width, height;
};
void PrintTo(const ResolutionCase& c, std::ostream* out) { *out << c.name; }

class VideoEncoderResolutionTest : public VideoEncoderTest,
                                   public ::testing::WithParamInterface<ResolutionCase> {};

// Each output resolution is coded at its size from the captured 720 x 576 frames.
TEST_P(VideoEncoderResolutionTest, StreamIsCodedAtTheResolutionsSize) {
  MakeLocal(0);
  X_ENUM resolution(nullptr, u"Output Resolution", nullptr, GetParam().resolution, 0,
                    {{0, u"FD1 (720)"},
                     {5, u"FD1 (704)"},
                     {1, u"2/3 D1"},
                     {2, u"HD1"},
                     {3, u"SIF"},
                     {4, u"QSIF"}});
  Set(&resolution);
  Connect();
  Start();
  SendFrames(0, 4);
  Stop();
  EXPECT_EQ(Probe("width,height"),
            std::to_string(GetParam().width) + "\n" + std::to_string(GetParam().height) + "\n");
  EXPECT_EQ(Decode(GetParam().width, GetParam().height).size(), 4u);
  ExpectPictureTimes(recorder_->packets);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, VideoEncoderResolutionTest,
                         ::testing::Values(ResolutionCase{"Fd1_704", 5, 704, 576},
                                           ResolutionCase{"TwoThirdsD1", 1, 480, 576},
                                           ResolutionCase{"Hd1", 2, 352, 576},
                                           ResolutionCase{"Sif", 3, 352, 288},
                                           ResolutionCase{"Qsif", 4, 176, 144}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames the capture missed become repeats of the picture before them, so the
// stream keeps one picture per frame and the packet times stay on the frame grid.
TEST_F(VideoEncoderTest, MissedFramesAreCodedAsRepeatedPictures) {
  MakeLocal(1);
  Connect();
  Start();
  SendFrames(0, 4);
  SendAfterMissed(4, 6);                       // frames 4 and 5 missing
  EXPECT_EQ(source_->Send(nullptr, 7), S_OK);  // frame 7 missing, no picture at all
  SendFrames(8, 3);
  EXPECT_EQ(StopAndNumberPictures(), (std::vector<int>{0, 1, 2, 3, 3, 3, 6, 6, 8, 9, 10}));
}

// A run whose first frames the capture missed: its first picture stands in their place, so the
// stream still begins with the run's first frame and each later picture keeps its place.
TEST_F(VideoEncoderTest, FramesMissedBeforeTheFirstAreRepeatsOfIt) {
  MakeLocal(1);
  Connect();
  Start();
  SendAfterMissed(0, 3);  // frames 0 to 2 missing
  SendFrames(4, 2);
  EXPECT_EQ(StopAndNumberPictures(), (std::vector<int>{3, 3, 3, 3, 4, 5}));
}

// A capture that missed four seconds of frames: all of them are repeats, and the pictures
// after them are coded, however long the run of repeats.
TEST_F(VideoEncoderTest, SecondsOfMissedFramesAreRepeatedAndCodingGoesOn) {
  MakeLocal(1);
  Connect();
  Start();
  SendFrames(0, 2);
  SendAfterMissed(2, 102);  // frames 2 to 101 missing
  SendFrames(103, 2);
  std::vector<int> expected{0, 1};
  expected.insert(expected.end(), 100, 1);
  expected.insert(expected.end(), {102, 103, 104});
  EXPECT_EQ(StopAndNumberPictures(), expected);
}

// With a distance of 3 and "Drop", only every third frame is coded.
TEST_F(VideoEncoderTest, EncodedImageDistanceWithDropCodesEveryThirdFrame) {
  MakeLocal(1);
  X_INT distance(nullptr, u"Encoded Image Distance", nullptr, 3, 1, 1, 10);
  Set(&distance);
  X_ENUM drop(nullptr, u"Skip Or Drop", nullptr, 1, 0, {{0, u"Encode Skipped"}, {1, u"Drop"}});
  Set(&drop);
  Connect();
  Start();
  SendFrames(0, 12);
  Stop();
  std::vector<int> numbers;
  for (const Frame& frame : Decode(720, 576)) numbers.push_back(BurntInNumber(frame));
  EXPECT_EQ(numbers, (std::vector<int>{2, 5, 8, 11}));
}

struct LogoCase {
  const char* name;
  bool registered;  // created through the registry, so loaded beside the library
  bool useLogo;
  bool logoSeen;
};
void PrintTo(const LogoCase& c, std::ostream* out) { *out << c.name; }

class VideoEncoderLogoTest : public VideoEncoderTest,
                             public ::testing::WithParamInterface<LogoCase> {};

// The post-processing library is found next to the component library and blends its
// logo into the top-left corner; without "Use Logo Insertion", or with no library
// beside the loading program, the corner stays grey and the stream is coded as ever.
TEST_P(VideoEncoderLogoTest, LogoFollowsUseLogoInsertionAndTheLibrary) {
  if (GetParam().registered) MakeRegistered();
  else MakeLocal(0);
  X_BOOL logo(nullptr, u"Use Logo Insertion", GetParam().useLogo ? 1 : 0, 0);
  Set(&logo);
  Connect();
  Start();
  SendFrames(0, 3);
  Stop();
  const std::vector<Frame> frames = Decode(720, 576);
  ASSERT_EQ(frames.size(), 3u);
  double lit = 0, unlit = 0;
  int litCells = 0, unlitCells = 0;
  for (int row = 0; row < kr4pp::kLogoRows; ++row)
    for (int column = 0; column < kr4pp::kLogoColumns; ++column) {
      const double mean =
          MeanLuma(frames[0], kr4pp::kLogoLeft + column * kr4pp::kLogoCell + 2,
                   kr4pp::kLogoTop + row * kr4pp::kLogoCell + 2, kr4pp::kLogoCell - 4);
      (kr4pp::LogoCellLit(column, row) ? lit : unlit) += mean;
      ++(kr4pp::LogoCellLit(column, row) ? litCells : unlitCells);
    }
  lit /= litCells;
  unlit /= unlitCells;
  if (GetParam().logoSeen) {
    EXPECT_GT(lit, 180);
    EXPECT_LT(unlit, 70);
  } else {
    EXPECT_NEAR(lit, 128, 6);
    EXPECT_NEAR(unlit, 128, 6);
  }
}

INSTANTIATE_TEST_SUITE_P(Logo, VideoEncoderLogoTest,
                         ::testing::Values(LogoCase{"On", true, true, true},
                                           LogoCase{"Off", true, false, false},
                                           LogoCase{"OnWithoutLibrary", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture format larger than the work buffer is refused when it is set, and a
// packet of that size is not copied.
TEST_F(VideoEncoderTest, OversizedInputFormatIsRefused) {
  MakeLocal(1);
  source_->width = 1024;
  source_->height = 768;
  Connect();
  ASSERT_FALSE(source_->proposals.empty());
  EXPECT_EQ(source_->proposals.back(), E_FAIL);
  Start();
  std::vector<std::uint8_t> small(64);
  auto* packet = new CStreamPacket();
  const boardctl::VideoFormatBlock block = boardctl::MakeVideoFormat(1024, 768);
  LONGLONG start = 0, stop = kPalFrame, mediaStart = 0, mediaStop = 1;
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&mediaStart, &mediaStop);
  packet->put_Format(reinterpret_cast<BYTE*>(const_cast<boardctl::VideoFormatBlock*>(&block)),
                     sizeof block);
  packet->put_Pointer(small.data());
  packet->put_ActualDataLength(LONG(small.size()));
  EXPECT_EQ(encoder_->Receive(0, packet), E_FAIL);
  packet->Release();
  Stop();
  EXPECT_TRUE(recorder_->packets.empty());
}

struct CodedSizeCase {
  long resolution, aspect, standard;
  int width, height;
};

// Coded sizes by resolution: 4:3 or PAL widths, square-pixel NTSC widths, and 16 x 16
// for a value outside the table.
TEST(VideoEncoderArithmetic, CodedSizesFollowResolutionAspectAndStandard) {
  using namespace boardctl;
  const CodedSizeCase cases[] = {
      {0, kAspect4By3, kStandardPal, 720, 576},    {5, kAspect4By3, kStandardPal, 704, 576},
      {1, kAspectSquare, kStandardPal, 480, 576},  {2, kAspectSquare, kStandardPal, 352, 576},
      {3, kAspect4By3, kStandardNtsc, 352, 240},   {4, kAspect4By3, kStandardNtsc, 176, 120},
      {0, kAspectSquare, kStandardNtsc, 640, 480}, {3, kAspectSquare, 258, 320, 240},
      {4, kAspectSquare, kStandardNtsc, 160, 120}, {9, kAspect4By3, kStandardPal, 16, 16}};
  for (const CodedSizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.resolution) + "/" + std::to_string(c.aspect) + "/" +
                 std::to_string(c.standard));
    const PictureSize size = CodedSize(c.resolution, c.aspect, c.standard);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
  EXPECT_EQ(StandardOfSpans(400000, 1), kStandardPal);
  EXPECT_EQ(StandardOfSpans(333666, 1), kStandardNtsc);
  EXPECT_EQ(StandardOfSpans(1200000, 3), kStandardPal);
  EXPECT_EQ(OffsetsOf(352, 720).luma, -8);
  EXPECT_EQ(OffsetsOf(720, 704).chroma, 8);
}

// The format asked of the component describes the coded stream but reports E_FAIL;
// another output stream gets no packet.
TEST_F(VideoEncoderTest, OutputFormatIsFilledYetReportedAsFailure) {
  MakeLocal(0);
  Connect();
  KLM_CONNECTION connection = {0, recorderHolder_.Get(), 0};
  IStreamPacket* packet = nullptr;
  EXPECT_EQ(encoder_->QueryOutputFormat(&connection, &packet), E_FAIL);
  ASSERT_NE(packet, nullptr);
  BYTE* format = nullptr;
  packet->get_Format(&format);
  boardctl::VideoFormatBlock block;
  std::memcpy(&block, format, sizeof block);
  EXPECT_EQ(block.bitmap.width, 720);
  EXPECT_EQ(block.bitmap.height, 576);
  EXPECT_EQ(block.bitmap.compression, 4096u);
  EXPECT_EQ(block.bitRate, 5000000u);
  EXPECT_EQ(block.bitErrorRate, 8500000u);  // the maximum of a variable rate
  packet->Release();
  connection.lOutputStreamId = 1;
  packet = reinterpret_cast<IStreamPacket*>(1);
  EXPECT_EQ(encoder_->QueryOutputFormat(&connection, &packet), E_FAIL);
  EXPECT_EQ(packet, nullptr);
  CScopedBstr info;
  encoder_->get_Info(&info);
  EXPECT_EQ(std::u16string(info), u"\r\n\tMPEG2, FD1 (720), 5000000 Kbps, Variable");
}

// An upstream of 29.97 frames a second makes the stream NTSC: 480 lines at 30000/1001,
// and time codes count dropped frames.
TEST_F(VideoEncoderTest, NtscUpstreamGivesNtscStreamAndTimeCodes) {
  MakeLocal(1);
  source_->height = 480;
  source_->frameTime = 333667;
  Connect();
  Start();
  for (int i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> frame = BoardFrame(i, 720, 480);
    EXPECT_EQ(source_->Send(&frame, i), S_OK);
  }
  Stop();
  EXPECT_EQ(Probe("width,height,r_frame_rate"), "720\n480\n30000/1001\n");
  Kr4ComPtr<IAuxTime> time;
  ASSERT_EQ(encoder_->QueryInterface(IID_IAuxTime, reinterpret_cast<void**>(&time)), S_OK);
  const std::pair<LONGLONG, LONGLONG> codes[] = {{1798, 0x5929}, {1799, 0x10002}, {1800, 0x10003}};
  for (const auto& [frames, code] : codes) {
    LONGLONG timeCode = 0, back = 0;
    time->FramesToTimeCode(frames, &timeCode);
    EXPECT_EQ(timeCode, code);
    time->TimeCodeToFrames(timeCode, &back);
    EXPECT_EQ(back, frames);
  }
  LONGLONG frameNumber = 0;
  time->put_FrameNumber(99);
  time->get_FrameNumber(&frameNumber);
  EXPECT_EQ(frameNumber, LONGLONG(recorder_->packets.size()));
}

// Picture start codes counted wherever they lie: at either end of a packet, after long zero
// stuffing, beside other start codes, and not where a code lacks its leading zeros or its end.
TEST(CountPictureHeaders, FindsEachPictureStartCode) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    int pictures;
  };
  std::vector<std::uint8_t> stuffed(30000, 0);
  stuffed.insert(stuffed.end(), {0, 0, 1, 0, 0x10, 0, 0, 1, 0xB3});
  stuffed.insert(stuffed.end(), 20000, 0);
  stuffed.insert(stuffed.end(), {1, 0});
  const Case cases[] = {{{}, 0},
                        {{0, 0, 1}, 0},
                        {{0, 0, 1, 0}, 1},
                        {{1, 0, 0, 1, 0, 0, 0, 1, 0}, 2},
                        {{0, 1, 0, 0, 1, 0xB3, 1, 0}, 0},
                        {{0xFF, 0, 0, 1, 0x01, 0, 0, 1, 0}, 1},
                        {stuffed, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(boardctl::CountPictureHeaders(c.bytes.data(), std::int32_t(c.bytes.size())),
              c.pictures)
        << c.bytes.size() << " bytes";
}

}  // namespace
