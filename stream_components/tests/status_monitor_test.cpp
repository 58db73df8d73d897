// The status monitor on board frames: the running time while running and paused, the
// blink, fade and running-text effects at given frame times, the right edge, the run
// states that draw and the one that does not, and characters outside the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/ptr.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "stream_components/status_monitor.h"
#include "stream_components/tests/monitor_fixture.h"

namespace {

constexpr int kMonitorWidth = 720, kMonitorHeight = 576, kX = 16, kY = 16;
constexpr LONGLONG kFrameTicks = 400000;  // 40 ms

class StatusMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Kr4CreateComObject<CStatusMonitor>(nullptr, IID_IBaseComponent,
                                                 reinterpret_cast<void**>(&component_)),
              S_OK);
    monitor_ = static_cast<CStatusMonitor*>(component_.Get());
    parameters_.QueryFrom(component_.Get());
    BSTR branch = SysAllocString(u"Cam1");
    component_->put_Brunch(branch);
    SysFreeString(branch);
    ASSERT_EQ(component_->Initialize(nullptr), S_OK);
    ASSERT_TRUE(glyphs_.Load(monitor::kGlyphsResource));
    // Opaque white on black: the drawn luma is the glyph itself and reads back as text.
    SetInt(u"Text Transparency", 100);
    SetInt(u"Background Transparency", 100);
  }
  void TearDown() override { component_->UnInitialize(nullptr); }

  void SetInt(const char16_t* name, LONG value) {
    X_INT given(nullptr, name, nullptr, value, 0, 0, 0);
    ASSERT_TRUE(SUCCEEDED(parameters_->put_ParameterByName(&given)));
  }
  void SetBool(const char16_t* name, LONG value) {
    X_BOOL given(nullptr, name, value, 0);
    ASSERT_TRUE(SUCCEEDED(parameters_->put_ParameterByName(&given)));
  }
  void SetEffect(LONG effect, LONG period) {
    SetInt(u"Special Effect Period", period);
    X_ENUM given(nullptr, u"Special Effect", nullptr, effect, 0, {{effect, u"?"}});
    ASSERT_TRUE(SUCCEEDED(parameters_->put_ParameterByName(&given)));
  }
  // The frame starting at `ms` after the monitor.
  std::vector<std::uint8_t> Frame(LONGLONG ms) {
    CStreamPacket* packet =
        MakeBoardFrame(kMonitorWidth, kMonitorHeight, ms * 10000, ms * 10000 + kFrameTicks);
    EXPECT_EQ(component_->Receive(0, packet), S_OK);
    BYTE* data = nullptr;
    packet->get_Pointer(&data);
    std::vector<std::uint8_t> bytes(data, data + 2 * kMonitorWidth * kMonitorHeight);
    packet->Release();
    return bytes;
  }
  std::string Read(const std::vector<std::uint8_t>& frame, int count, int x = kX) {
    return ReadGlyphs(glyphs_, frame.data(), kMonitorWidth, x, kY, count);
  }
  static BYTE Luma(const std::vector<std::uint8_t>& frame, int x, int y) {
    return frame[std::size_t(y) * 2 * kMonitorWidth + x / 16 * 32 + x % 16];
  }
  static bool Blank(const std::vector<std::uint8_t>& frame) {
    CStreamPacket* packet = MakeBoardFrame(kMonitorWidth, kMonitorHeight);
    BYTE* data = nullptr;
    packet->get_Pointer(&data);
    const bool same = std::equal(frame.begin(), frame.end(), data);
    packet->Release();
    return same;
  }
  // The line while running, the running time being the stop of the frame at `ms`.
  static std::string Running(LONGLONG ms) {
    return " Cam1 - Running   " + monitor::TenthsClock((ms + 40) / 100) + " ";
  }

  Kr4ComPtr<IBaseComponent> component_;
  Kr4ComPtr<IBaseParameter> parameters_;
  CStatusMonitor* monitor_ = nullptr;
  monitor::ResourceBitmap glyphs_;
};

TEST_F(StatusMonitor, PausedTimeStandsStillUnlessPausesCount) {
  for (LONG countPause : {0, 1}) {
    SCOPED_TRACE(countPause);
    SetBool(u"Count Pause", countPause);
    ASSERT_EQ(component_->Start(0, nullptr), S_OK);
    LONGLONG ms = 0;
    std::vector<std::uint8_t> frame;
    for (; ms < 1000; ms += 40) frame = Frame(ms);
    EXPECT_EQ(Read(frame, 29), " Cam1 - Running   00:00:01:0 ");
    ASSERT_EQ(component_->Pause(0, nullptr), S_OK);
    for (; ms < 2000; ms += 40) frame = Frame(ms);
    EXPECT_EQ(Read(frame, 28),
              countPause ? " Cam1 - Paused   00:00:02:0 " : " Cam1 - Paused   00:00:01:0 ");
    ASSERT_EQ(component_->Resume(0, nullptr), S_OK);
    for (; ms < 3000; ms += 40) frame = Frame(ms);
    EXPECT_EQ(Read(frame, 29),
              countPause ? " Cam1 - Running   00:00:03:0 " : " Cam1 - Running   00:00:02:0 ")
        << "an uncounted pause must not be added after resuming";
    ASSERT_EQ(component_->Stop(0, nullptr), S_OK);
  }
}

TEST_F(StatusMonitor, DrawsWhileRunningOrPausedButNotStoppedOrOff) {
  EXPECT_TRUE(Blank(Frame(0))) << "never started";
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  EXPECT_EQ(Read(Frame(0), 29), Running(0));
  ASSERT_EQ(component_->Pause(0, nullptr), S_OK);
  EXPECT_EQ(Read(Frame(40), 16), " Cam1 - Paused  ");
  BSTR text = nullptr;
  EXPECT_EQ(monitor_->get_StatusText(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u" Cam1 - Paused ");
  SysFreeString(text);
  ASSERT_EQ(component_->Resume(0, nullptr), S_OK);
  SetBool(u"Status On", 0);
  EXPECT_TRUE(Blank(Frame(80))) << "status off";
  SetBool(u"Status On", 1);
  ASSERT_EQ(component_->Stop(0, nullptr), S_OK);
  EXPECT_TRUE(Blank(Frame(120))) << "stopped";
  EXPECT_EQ(monitor_->get_StatusText(&text), E_FAIL);
}

TEST_F(StatusMonitor, BlinkAlternatesOnFrameTime) {
  SetEffect(1, 500);
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  // Visibility toggles at the first frame more than 500 ms after the last toggle.
  const std::pair<LONGLONG, bool> frames[] = {{0, false},   {480, false},  {520, true},
                                              {1000, true}, {1040, false}, {1520, false},
                                              {1560, true}};
  for (auto [ms, shown] : frames) EXPECT_EQ(!Blank(Frame(ms)), shown) << ms << " ms";
}

TEST_F(StatusMonitor, FadeFollowsThePeriod) {
  SetEffect(2, 500);
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  // Opacity by frame time: full at the first frame, rising over the period, falling over
  // the next, restarting at 0 after two; a background pixel over luma 16 shows it.
  const std::pair<LONGLONG, int> frames[] = {{0, 100}, {200, 40}, {600, 80}, {1000, 0}, {1100, 20}};
  for (auto [ms, opacity] : frames) {
    SCOPED_TRACE(ms);
    const auto frame = Frame(ms);
    EXPECT_EQ(Luma(frame, kX, kY), (100 - opacity) * 16 / 100);
    EXPECT_EQ(Luma(frame, kX + 8 + 1, kY + 6), (255 * opacity + (100 - opacity) * 16) / 100)
        << "a text pixel of 'C'";
  }
}

TEST_F(StatusMonitor, RunningTextRotatesByFrameTime) {
  SetEffect(3, 500);
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  // k = (250 + 29 d) / 500 characters for d ms into the period; past it the effect
  // restarts, and a k above the length counts as 0.
  const std::pair<LONGLONG, int> frames[] = {{0, 0}, {100, 6}, {400, 23}, {600, 0}, {700, 6}};
  for (auto [ms, k] : frames) {
    SCOPED_TRACE(ms);
    std::string expected = Running(ms);
    std::rotate(expected.begin(), expected.begin() + k, expected.end());
    EXPECT_EQ(Read(Frame(ms), 29), expected);
  }
  SetEffect(3, 0);
  EXPECT_EQ(Read(Frame(800), 29), Running(800)) << "without a period the text stands still";
}

TEST_F(StatusMonitor, TextStopsAtTheLastCharacterThatFits) {
  SetInt(u"X", 656);
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  const auto frame = Frame(0);
  // Seven characters end before 720; the eighth would reach it.
  EXPECT_EQ(Read(frame, 7, 656), Running(0).substr(0, 7));
  for (int x = 712; x < kMonitorWidth; ++x) EXPECT_EQ(Luma(frame, x, kY + 8), 16) << x;
}

TEST_F(StatusMonitor, CharactersOutsideTheSetDrawBlank) {
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  const char16_t odd[] = {u'X', 0x00E9, u'Y', 0x0001, u'Z', 0xFFFF, 0x0083, u'W', 0};
  BSTR text = SysAllocString(odd);
  ASSERT_EQ(monitor_->put_StatusText(text), S_OK);
  SysFreeString(text);
  EXPECT_EQ(monitor_->put_StatusText(nullptr), S_OK) << "a null text is ignored";
  EXPECT_EQ(Read(Frame(0), 8), "X Y Z  W");
}

}  // namespace
