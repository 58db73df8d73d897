// The stream information page driven by a splitter that opened an ffmpeg-made DVD
// program stream: what it draws for the whole input and for each output pin.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/task_memory.h"
#include "dshow/tests/test_filters.h"
#include "gui/internal/gui.h"
#include "gui/tests/gui_helpers.h"
#include "kalemspl/info_page/tests/page_session_helpers.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"
#include "kalemspl/splitter/splitter_filter.h"
#include "kalemspl/splitter/stream_info_page.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "registry/tests/temp_registry.h"

namespace {

using kalem::test::MakeStream;
using pagetest::Pump;
using pagetest::Texts;

// The page with its dialog in reach.
class OpenPage : public StreamInfoPage {
 public:
  OpenPage() : StreamInfoPage(nullptr) {}
  // Session needs the window handle to read the page's pixels, which works only between Activate
  // and Deactivate.
  HWND Dialog() const { return m_Dlg; }
};

// The system header's fields read straight from the file's first one.
struct SystemHeaderBits {
  // A rateBound still at -1 means that no system header was found.
  int rateBound = -1, audioBound = 0, csps = 0, audioLock = 0, videoLock = 0, videoBound = 0;
};
// Looks for the start code 00 00 01 BB and skips the two length bytes after it, so b points at the
// first field. The loop bound keeps b[4], at i + 10, inside the buffer.
SystemHeaderBits FirstSystemHeader(const std::vector<uint8_t>& bytes) {
  SystemHeaderBits h;
  for (size_t i = 0; i + 12 < bytes.size(); ++i) {
    if (bytes[i] || bytes[i + 1] || bytes[i + 2] != 1 || bytes[i + 3] != 0xBB) continue;
    const uint8_t* b = &bytes[i + 6];
    // The 22 bits lie between two marker bits: seven in b[0], eight in b[1] and seven in b[2].
    // Bytes 80 C4 E1 give 0 | 25088 | 112 = 25200.
    h.rateBound = ((b[0] & 0x7F) << 15) | (b[1] << 7) | (b[2] >> 1);
    h.audioBound = b[3] >> 2;
    h.csps = b[3] & 1;
    // For b[4] = E1 both lock flags are 1 and the video bound, its low five bits, is 1.
    h.audioLock = b[4] >> 7;
    h.videoLock = (b[4] >> 6) & 1;
    h.videoBound = b[4] & 0x1F;
    break;
  }
  return h;
}

class StreamInfoPageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // dir_ is assigned inside the expression, so the directory exists before the path is built
    // from it.
    file_ = new std::string((dir_ = new venc::fixture::TempDir)->operator/("dvd.vob").string());
    bytes_ = new std::vector<uint8_t>(MakeStream(
        "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
        "-t 1 -c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k -ar 48000 -ac 2 -f vob",
        *file_));
  }
  static void TearDownTestSuite() {
    delete bytes_;
    delete file_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_FALSE(bytes_->empty()) << "ffmpeg could not make the DVD program stream";
    Kr4CreateFilterGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&graph_));
    source_ = dshowtest::AsyncFileSource::Create(*file_, MEDIASUBTYPE_MPEG2_PROGRAM);
    ASSERT_EQ(graph_->AddFilter(source_, nullptr), S_OK);
    HRESULT hr = S_OK;
    splitter_ = static_cast<MpegSplitterFilter*>(MpegSplitterFilter::CreateInstance(nullptr, &hr));
    IBaseFilter* filter = nullptr;
    splitter_->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    ASSERT_EQ(graph_->AddFilter(filter, nullptr), S_OK);
    // The graph holds its own references from AddFilter, so the local ones are given up here.
    // splitter_ and source_ stay usable as plain pointers only while graph_ lives.
    filter->Release();
    source_->Release();
    ASSERT_EQ(graph_->ConnectDirect(source_->Output(), splitter_->GetPin(0), nullptr), S_OK);
    // The input, then video as pin 1 and audio as pin 2; the pin tests rely on this order.
    ASSERT_EQ(splitter_->GetPinCount(), 3);
    host_ = gui_test::MakeWindow(0, 0, 400, 280);
  }
  void TearDown() override {
    DestroyWindow(host_);
    // graph_ is still null when SetUp stopped at its first assertion.
    if (graph_) graph_->Release();
  }

  // Connects a page to the object, shows it and lets it paint; what it drew.
  std::vector<Kr4DrawnText> Session(IUnknown* object, const std::string& png = "") {
    OpenPage page;
    // The page lives on the stack. This reference is never released, so paired calls during the
    // session cannot bring the count to zero and delete it.
    page.NonDelegatingAddRef();
    EXPECT_EQ(page.SetObjects(1, &object), S_OK);
    EXPECT_EQ(page.Activate(host_, nullptr, FALSE), S_OK);
    EXPECT_EQ(page.Show(SW_SHOW), S_OK);
    // Discards text recorded before this point, so the list taken after Pump holds only what this
    // page painted.
    Kr4TakeDrawnText();
    Pump();
    std::vector<Kr4DrawnText> drawn = Kr4TakeDrawnText();
    if (!png.empty()) {
      Kr4Pixels pixels;
      EXPECT_TRUE(Kr4ReadWindow(page.Dialog(), &pixels));
      EXPECT_TRUE(Kr4WritePng((*dir_ / png).c_str(), pixels));
      // Pixels hold red in the high byte, as 0xFF0000, while a COLORREF holds it in the low byte,
      // as 0x0000FF.
      EXPECT_TRUE(std::count(pixels.bgrx.begin(), pixels.bgrx.end(), 0xFF0000u) > 0)
          << "no red heading";
    }
    EXPECT_EQ(page.Deactivate(), S_OK);
    // Detaches the page from the object before the page goes out of scope.
    EXPECT_EQ(page.SetObjects(0, nullptr), S_OK);
    return drawn;
  }
  IUnknown* PinUnknown(int index) { return static_cast<IPin*>(splitter_->GetPin(index)); }

  static venc::fixture::TempDir* dir_;
  static std::string* file_;
  static std::vector<uint8_t>* bytes_;
  // Constructed before SetUp and destroyed after TearDown, so it covers the splitter's whole life,
  // including the settings written at its end.
  TempRegistry registry_;
  IGraphBuilder* graph_ = nullptr;
  dshowtest::AsyncFileSource* source_ = nullptr;
  MpegSplitterFilter* splitter_ = nullptr;
  HWND host_ = 0;
};
venc::fixture::TempDir* StreamInfoPageTest::dir_ = nullptr;
std::string* StreamInfoPageTest::file_ = nullptr;
std::vector<uint8_t>* StreamInfoPageTest::bytes_ = nullptr;

TEST_F(StreamInfoPageTest, TheFilterPageShowsTheSystemHeaderOfTheProgramStream) {
  const SystemHeaderBits h = FirstSystemHeader(*bytes_);
  ASSERT_GE(h.rateBound, 0);
  IUnknown* filter = static_cast<IBaseFilter*>(splitter_);
  const std::vector<Kr4DrawnText> drawn = Session(filter, "program.png");
  // The rate bound counts units of 50 bytes per second, or 400 bits, so 25200 is shown as 10080.
  // The labels must match the page's spelling letter for letter.
  const std::vector<std::string> expected = {
      "MPEG Program",
      "Mux rate: " + std::to_string(h.rateBound * 400 / 1000) + " KBites/s",
      "Audio Bound: " + std::to_string(h.audioBound),
      "Video Bound: " + std::to_string(h.videoBound),
      "CSCP flag: " + std::to_string(h.csps),
      "Audio lock: " + std::to_string(h.audioLock),
      "Video lock: " + std::to_string(h.videoLock)};
  // Stops the test on a mismatch, since the indexing below relies on exactly seven lines.
  ASSERT_EQ(Texts(drawn), expected);
  EXPECT_EQ(drawn[0].color, COLORREF(0x0000FF));
  // Entry 0 stands for the heading and is not compared, as the loop starts at 1. DT_LEFT is 0, so
  // masking a left-aligned format with DT_RIGHT yields it.
  const UINT sides[] = {DT_LEFT, DT_LEFT, DT_RIGHT, DT_LEFT, DT_RIGHT, DT_RIGHT, DT_RIGHT};
  for (size_t i = 1; i < drawn.size(); ++i) {
    SCOPED_TRACE(drawn[i].text);
    EXPECT_EQ(drawn[i].color, COLORREF(0));
    EXPECT_EQ(drawn[i].format & DT_RIGHT, sides[i]);
    EXPECT_GE(drawn[i].rect.top, drawn[i - 1].rect.bottom);  // every line on its own row
  }
  // At least seven pixels separate the heading from the lines under it.
  EXPECT_GE(drawn[1].rect.top, drawn[0].rect.bottom + 7);
}

TEST_F(StreamInfoPageTest, TheVideoPinPageShowsTheSequenceAndItsExtension) {
  const std::vector<Kr4DrawnText> drawn = Session(PinUnknown(1), "video.png");
  const std::vector<std::string> texts = Texts(drawn);
  ASSERT_EQ(texts.size(), 15u) << testing::PrintToString(texts);
  EXPECT_EQ(texts[0], "MPEG-2 Video");
  EXPECT_EQ(texts[1], "Horizontal size: 720");
  EXPECT_EQ(texts[2], "Vertical size: 576");
  EXPECT_EQ(texts[3], "Picture rate: 25.00 pict/sec");
  // Only the label is checked, not the ratio itself.
  EXPECT_EQ(texts[4].rfind("Aspect ratio: ", 0), 0u);
  EXPECT_EQ(drawn[4].color, COLORREF(0xFF0000));
  EXPECT_EQ(drawn[2].rect.top, drawn[1].rect.top);  // sizes on one row
  EXPECT_EQ(drawn[2].format & DT_RIGHT, DT_RIGHT);
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 10, texts.end()),
            (std::vector<std::string>{"Profile: Main", "Level: Main", "Progressive sequence: 1",
                                      "Chromat Format: 4:2:0", "Low delay: 0"}));
  EXPECT_GE(drawn[10].rect.top, drawn[9].rect.bottom + 7);
}

TEST_F(StreamInfoPageTest, TheAudioPinPageShowsTheFrameHeader) {
  const std::vector<std::string> texts = Texts(Session(PinUnknown(2)));
  ASSERT_EQ(texts.size(), 10u) << testing::PrintToString(texts);
  // Either heading is accepted; the lines after it must match exactly.
  EXPECT_TRUE(texts[0] == "MPEG-1 Audio" || texts[0] == "MPEG-2 Audio") << texts[0];
  EXPECT_EQ(
      std::vector<std::string>(texts.begin() + 1, texts.end()),
      (std::vector<std::string>{"Layer: 2", "Frame size: 1152", "Bitrate: 192 KBits/s",
                                "Sampling Frequency: 48000", "Mode: Stereo", "Protection bit: 1",
                                "Copyright: 0", "Original: 1", "Emphasis: 0"}));
}

TEST_F(StreamInfoPageTest, AnObjectWithoutStreamFactsIsRefusedAndItsPageStaysEmpty) {
  OpenPage page;
  page.NonDelegatingAddRef();
  IUnknown* graph = graph_;
  // The graph is a valid COM object but does not offer the interface the page asks for, so
  // connecting fails with the query's error.
  EXPECT_EQ(page.SetObjects(1, &graph), E_NOINTERFACE);
  EXPECT_EQ(page.IsPageDirty(), S_FALSE);
  PROPPAGEINFO info;
  ASSERT_EQ(page.GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.pszTitle)),
            u"Source Information");
  // The title was allocated with the COM task allocator and belongs to the caller of GetPageInfo.
  CoTaskMemFree(info.pszTitle);
}

}  // namespace
