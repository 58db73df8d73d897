// Scripted sessions of the decoder's three property pages on a decoder in a graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/com.h"
#include "gui/internal/gui.h"
#include "gui/tests/gui_helpers.h"
#include "kalemdec/filter/decoder_info_page.h"
#include "kalemdec/filter/decoder_parameters_page.h"
#include "kalemdec/filter/source_info_page.h"
#include "kalemdec/filter/tests/filter_graph_helpers.h"
#include "kalemdec/filter/video_decoder_filter.h"
#include "kalemspl/info_page/tests/page_session_helpers.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "registry/tests/temp_registry.h"

namespace {

using dshowtest::SampleSource;
using dshowtest::TestRenderer;
using kalemtest::EncodeTestPictures;
using venc::fixture::TempDir;

// Times are in 100-ns units: 400000 is 40 ms, the picture length at the 25 pictures a second that
// EncodeTestPictures asks for.
constexpr REFERENCE_TIME kPageFirst = 0, kPageFrame = 400000;

// A page of type Page with its dialog in reach.
template <class Page>
class Open : public Page {
 public:
  // The page is a local variable, so this reference is never given back: it keeps the count above
  // zero, where a release would otherwise delete an object that lives on the stack.
  Open() : Page(nullptr) { this->NonDelegatingAddRef(); }
  HWND Dialog() const { return this->m_Dlg; }
};

// A site that counts the page's status changes.
class Site : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants because the fixture owns the site as a member; no release may end its
  // life.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    // The comparison adds 1 for exactly PROPPAGESTATUS_DIRTY and 0 for other flags, so a test can
    // tell one notification from two.
    changes += flags == PROPPAGESTATUS_DIRTY;
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(void*) override { return E_NOTIMPL; }
  int changes = 0;
};

std::string ItemText(HWND dialog, int id) {
  char text[128] = {};
  // Text beyond 127 characters is cut. The zeroed buffer gives an empty string when the control
  // has no text.
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

std::vector<std::string> ListItems(HWND dialog, int id) {
  std::vector<std::string> items;
  // CB_GETCOUNT answers -1 on an error; the loop then does not run and the list comes back empty.
  const LRESULT count = SendDlgItemMessageA(dialog, id, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char text[64] = {};
    SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
    items.push_back(text);
  }
  return items;
}

class DecoderPagesTest : public testing::Test {
 protected:
  // source -> decoder -> sink taking what `accept` allows; the pictures run through.
  void Connect(int width, int height, const std::string& options, dshowtest::TypeCheck accept) {
    const std::vector<uint8_t> stream = EncodeTestPictures(dir_, options, width, height, 2);
    source_ = SampleSource::Create(kalemtest::Mpeg2VideoType(stream, width, height),
                                   kalemtest::CutPictures(stream, kPageFirst, kPageFrame));
    HRESULT hr = S_OK;
    decoder_ = static_cast<kalemdec::MpegVideoDecoderFilter*>(
        kalemdec::MpegVideoDecoderFilter::CreateInstance(nullptr, &hr));
    decoder_->NonDelegatingAddRef();
    sink_ = TestRenderer::CreateRecordingSink("", std::move(accept));
    graph_.Add(source_, u"source");
    graph_.Add(decoder_, u"decoder");
    graph_.Add(sink_, u"sink");
    kalemtest::ConnectThrough(graph_, source_->Output(), decoder_, sink_->Input());
  }
  // A test that wants the decoder to have seen a sequence header calls this before it opens the
  // page, because the source page reads the values at connection and not later.
  void RunThrough() {
    LONG code = 0;
    EXPECT_EQ(graph_.RunToEnd(&code), S_OK);
    graph_.control->Stop();
  }
  // Connects and activates the page on the decoder.
  template <class Page>
  void Start(Open<Page>& page) {
    // The cast through IBaseFilter names one interface base of the filter, and with it one
    // IUnknown to hand to the page.
    IUnknown* filter = static_cast<IBaseFilter*>(decoder_);
    // The order is that of a property frame: site, objects, activation, showing. The site is there
    // first so that later status changes reach its counter, and the objects are set before there
    // is a dialog to fill from them.
    ASSERT_EQ(page.SetPageSite(&site_), S_OK);
    ASSERT_EQ(page.SetObjects(1, &filter), S_OK);
    ASSERT_EQ(page.Activate(host_, nullptr, FALSE), S_OK);
    ASSERT_EQ(page.Show(SW_SHOW), S_OK);
    // Whatever was drawn so far is taken and dropped, so the text a test reads next comes from the
    // painting that Pump lets through.
    Kr4TakeDrawnText();
    pagetest::Pump();
  }
  template <class Page>
  void Finish(Open<Page>& page) {
    // Start's steps are undone in the opposite order. Setting no objects disconnects the page,
    // which makes the source page release its settings interface; this has to come before the
    // decoder's last reference goes.
    EXPECT_EQ(page.Deactivate(), S_OK);
    EXPECT_EQ(page.SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page.SetPageSite(nullptr), S_OK);
  }
  // The pages are locals of the test bodies, so they are already destroyed when their parent
  // window goes here.
  void TearDown() override { DestroyWindow(host_); }

  // Members are destroyed from the bottom up: the graph goes before the temporary folder and the
  // registry that its filters may have used.
  TempRegistry registry_;
  TempDir dir_;
  kalemtest::Graph graph_;
  SampleSource* source_ = nullptr;
  kalemdec::MpegVideoDecoderFilter* decoder_ = nullptr;
  TestRenderer* sink_ = nullptr;
  Site site_;
  HWND host_ = gui_test::MakeWindow(0, 0, 400, 280);
};

// Covers both outcomes of the page's two queries. A new decoder has no sequence to report, so
// Paint returns before it draws even the title; after a run the full set of lines appears.
TEST_F(DecoderPagesTest, SourceInformationShowsTheSequenceSeenOrNothingBeforeIt) {
  {
    HRESULT hr = S_OK;
    decoder_ = static_cast<kalemdec::MpegVideoDecoderFilter*>(
        kalemdec::MpegVideoDecoderFilter::CreateInstance(nullptr, &hr));
    decoder_->NonDelegatingAddRef();
    Open<kalemdec::SourceInfoPage> page;
    Start(page);
    EXPECT_TRUE(Kr4TakeDrawnText().empty());
    Finish(page);
    // Finish has already made the page drop its interface, so the test's own reference can go
    // while the page object still exists.
    decoder_->NonDelegatingRelease();
  }
  Connect(720, 576, "-q:v 10", nullptr);
  RunThrough();
  Open<kalemdec::SourceInfoPage> page;
  Start(page);
  const std::vector<std::string> texts = pagetest::Texts(Kr4TakeDrawnText());
  // One title and 14 lines. Texts 0 to 3 and 10 to 14 are compared below; the six between them are
  // covered by the count alone.
  ASSERT_EQ(texts.size(), 15u) << testing::PrintToString(texts);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4),
            (std::vector<std::string>{"MPEG2 Video", "Horizontal size: 720", "Vertical size: 576",
                                      "Picture rate: 25.00 pict/sec"}));
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 10, texts.end()),
            (std::vector<std::string>{"Profile: Main", "Level: Main", "Progressive sequence: 1",
                                      "Chromat Format: 4:2:0", "Low delay: 0"}));
  Kr4Pixels pixels;
  EXPECT_TRUE(Kr4ReadWindow(page.Dialog(), &pixels));
  EXPECT_TRUE(Kr4WritePng((dir_ / "source_information.png").c_str(), pixels));
  Finish(page);
}

TEST_F(DecoderPagesTest, ApplyingANewDefaultOutputReconnectsWithThatSubtype) {
  Connect(64, 48, "-q:v 6", nullptr);
  Open<kalemdec::DecoderParametersPage> page;
  Start(page);
  const HWND dialog = page.Dialog();
  EXPECT_EQ(ItemText(dialog, 1022), "YV12");
  EXPECT_EQ(ListItems(dialog, 1010),
            (std::vector<std::string>{"Default", "YV12", "YUY2", "UYVY", "RGB565", "RGB555",
                                      "RGB32", "RGB24"}));
  EXPECT_EQ(SendDlgItemMessageA(dialog, 3000, BM_GETCHECK, 0, 0), LRESULT(BST_CHECKED));
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1024, TBM_GETRANGEMIN, 0, 0), -100);
  EXPECT_EQ(ItemText(dialog, 1028), "0");
  EXPECT_EQ(page.IsPageDirty(), S_FALSE);

  // CB_SETCURSEL does not notify the parent window, so the CBN_SELCHANGE that a user's choice
  // would cause is sent by hand. Without it the page would not learn of the change. Index 2 is
  // YUY2 in the list checked above.
  SendDlgItemMessageA(dialog, 1010, CB_SETCURSEL, 2, 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1010, CBN_SELCHANGE), 0);
  EXPECT_EQ(page.IsPageDirty(), S_OK);
  EXPECT_EQ(site_.changes, 1);
  ASSERT_EQ(page.Apply(), S_OK);
  // The sink records the types it is connected with; the last one shows that Apply really
  // reconnected the pins and did not merely store the setting.
  EXPECT_EQ(*sink_->Types().back().Subtype(), MEDIASUBTYPE_YUY2);
  EXPECT_EQ(ItemText(dialog, 1022), "YUY2");
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1010, CB_GETCURSEL, 0, 0), 2);
  pagetest::Pump();
  Kr4Pixels pixels;
  EXPECT_TRUE(Kr4ReadWindow(dialog, &pixels));
  EXPECT_TRUE(Kr4WritePng((dir_ / "parameters.png").c_str(), pixels));

  // A trackbar move shows its value and makes the page dirty again.
  SendDlgItemMessageA(dialog, 1024, TBM_SETPOS, TRUE, 150);
  SendMessageA(dialog, WM_HSCROLL, TB_THUMBPOSITION, 0);
  EXPECT_EQ(ItemText(dialog, 1028), "100");
  EXPECT_EQ(page.IsPageDirty(), S_OK);
  EXPECT_TRUE(Kr4TakeMessageBoxes().empty());
  Finish(page);
}

TEST_F(DecoderPagesTest, ChangingTheDisplayModeTellsOnceThatItWaitsForTheNextSession) {
  // The pictures are coded with ffmpeg's interlaced flags and the sink accepts nothing but YUY2;
  // under these conditions the test expects the display mode list to be enabled.
  Connect(720, 576, "-q:v 10 -flags +ilme+ildct",
          [](const CMediaType* t) { return *t->Subtype() == MEDIASUBTYPE_YUY2 ? S_OK : S_FALSE; });
  Open<kalemdec::DecoderParametersPage> page;
  Start(page);
  const HWND dialog = page.Dialog();
  const std::vector<std::string> items = ListItems(dialog, 1023);
  ASSERT_GE(items.size(), 2u) << testing::PrintToString(items);
  EXPECT_EQ(items[0], "Weave only");
  EXPECT_EQ(items[1], "Bob only");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 1023)));

  SendDlgItemMessageA(dialog, 1023, CB_SETCURSEL, 1, 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1023, CBN_SELCHANGE), 0);
  ASSERT_EQ(page.Apply(), S_OK);
  // Taking the records also empties them, which is what lets the second Apply below be checked for
  // showing no box of its own.
  const std::vector<Kr4MessageBoxRecord> boxes = Kr4TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The Bob Weave format change will take effect at your next session.");
  EXPECT_EQ(boxes[0].caption, "Bob Weave Format Change");
  EXPECT_EQ(boxes[0].type, UINT(MB_ICONINFORMATION | MB_TASKMODAL));
  EXPECT_EQ(boxes[0].owner, dialog);
  DWORD v[7] = {};
  ASSERT_EQ(decoder_->GetFormatSettings(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]), S_OK);
  // The mask keeps bits 4 to 7 of the seventh setting, so the other bits may hold anything. "Bob
  // only" must leave 2 in that field.
  EXPECT_EQ(v[6] & 0xF0, 0x20u);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1023, CB_GETCURSEL, 0, 0), 1);  // "Bob only" stays chosen

  // Unlike CB_SETCURSEL, BM_CLICK does notify the dialog. The change makes Apply do real work
  // while the display mode stays as it was, so a repeated message would be caught.
  SendDlgItemMessageA(dialog, 3001, BM_CLICK, 0, 0);  // another change, not of the display
  EXPECT_EQ(IsDlgButtonChecked(dialog, 3000), BST_UNCHECKED);
  ASSERT_EQ(page.Apply(), S_OK);
  EXPECT_TRUE(Kr4TakeMessageBoxes().empty());
  Finish(page);
}

TEST_F(DecoderPagesTest, TheInformationPageShowsTheModulesVersionStrings) {
  // The library stays loaded for the rest of the run, as the returned handle is compared but not
  // freed.
  ASSERT_NE(kalemtest::RegisterFilterLibrary("Kalemdec"), nullptr);
  Connect(64, 48, "-q:v 6", nullptr);
  Open<kalemdec::DecoderInfoPage> page;
  Start(page);
  EXPECT_EQ(ItemText(page.Dialog(), 1001), "KALEM MPEG Video Decoder");
  EXPECT_EQ(ItemText(page.Dialog(), 1003), "1.0.0");
  EXPECT_NE(ItemText(page.Dialog(), 1002).find("KALEM"), std::string::npos);
  Finish(page);
}

TEST_F(DecoderPagesTest, PagesRefuseAnObjectWithoutTheSettingsInterface) {
  // The graph builder serves as a COM object that lacks the settings interface. SetObjects must
  // pass on the page's E_NOINTERFACE; nothing was activated, so no Finish is needed.
  IUnknown* graph = graph_.builder;
  Open<kalemdec::SourceInfoPage> source;
  EXPECT_EQ(source.SetObjects(1, &graph), E_NOINTERFACE);
  Open<kalemdec::DecoderParametersPage> parameters;
  EXPECT_EQ(parameters.SetObjects(1, &graph), E_NOINTERFACE);
}

}  // namespace
