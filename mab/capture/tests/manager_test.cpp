/*
 * Tests the capture manager from device listing to running chains and graph registration. Devices
 * come from an environment variable in the listing tests, and samples end in a sink that counts
 * them. A chain is built in a fixed order: init, add filters, switch the callback on, connect,
 * run; it is taken down by stop, disconnect, remove and finalize. The last fixture changes the
 * process configuration so that the graph enters the running object table, where it is looked up
 * by name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "general/os/tests/os_test_helpers.h"
#include "mab/capture/internal/cap_manager.h"

namespace {

// The counters are atomic because samples arrive while the test thread polls them.
class CountingSink : public CAP_SampleSink {
 public:
  void onVideoSample(LONGLONG, LONGLONG, const BYTE*, LONG) override { ++video; }
  void onAudioSample(LONGLONG, LONGLONG, const BYTE*, LONG) override { ++audio; }
  std::atomic<int> video{0}, audio{0};
};

// One device setting and the names that must remain of it, in order.
struct ListCase {
  const char* name;
  std::string setting;
  std::vector<std::string> video;
  std::vector<std::string> audio;
};

class ManagerDevices : public testing::TestWithParam<ListCase> {};

TEST_P(ManagerDevices, ListsTheUsableOnes) {
  const ListCase& c = GetParam();
  // The variable is set only around construction and init. The lists are checked after it is
  // cleared, so the manager must hold them itself, and later tests in this process don't inherit
  // it.
  setenv("KR4_CAPTURE_DEVICES", c.setting.c_str(), 1);
  CountingSink sink;
  CAP_Manager manager(&sink);
  ASSERT_TRUE(manager.init());
  unsetenv("KR4_CAPTURE_DEVICES");
  ASSERT_EQ(manager.videoCount(), int(c.video.size()));
  ASSERT_EQ(manager.audioCount(), int(c.audio.size()));
  for (size_t i = 0; i < c.video.size(); ++i) EXPECT_EQ(manager.videoName(int(i)), c.video[i]);
  for (size_t i = 0; i < c.audio.size(); ++i) EXPECT_EQ(manager.audioName(int(i)), c.audio[i]);
  // One past the end and -1 both give null instead of a capturer.
  EXPECT_EQ(manager.getVideoCapturer(int(c.video.size())), nullptr);
  EXPECT_EQ(manager.getAudioCapturer(-1), nullptr);
  EXPECT_TRUE(manager.finalize());
}

// Many(2) gives "video=Cam 0;video=Cam 1;".
std::string Many(int count) {
  std::string setting;
  for (int i = 0; i < count; ++i) setting += "video=Cam " + std::to_string(i) + ";";
  return setting;
}

std::vector<std::string> ManyNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("Cam " + std::to_string(i));
  return names;
}

// The prefix case drops the name that goes on after "Capture" and keeps the bare one. Devices
// marked noadd vanish from the lists without failing init. Of twelve cameras the first ten stay,
// Cam 0 to Cam 9, and a name of 200 bytes is cut to 159.
INSTANTIATE_TEST_SUITE_P(
    Settings, ManagerDevices,
    testing::Values(
        ListCase{"NoAudioDevices", "video=Test Pattern Video", {"Test Pattern Video"}, {}},
        ListCase{"ExcludedPrefix",
                 "video=Kalemforge Capture 1;video=Kalemforge Capture;audio=A",
                 {"Kalemforge Capture"},
                 {"A"}},
        ListCase{"DeviceThatCannotBeAdded",
                 "video-noadd=Broken;video=Fine;audio-noadd=Mute",
                 {"Fine"},
                 {}},
        ListCase{"TenSlotsAtMost", Many(12), ManyNames(10), {}},
        ListCase{
            "NameCutAt159Bytes", "audio=" + std::string(200, 'n'), {}, {std::string(159, 'n')}}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(CaptureManager, ChainsRunStopAndRunAgain) {
  CountingSink sink;
  CAP_Manager manager(&sink);
  ASSERT_TRUE(manager.init());
  ASSERT_TRUE(manager.addVideoFilters(manager.getVideoCapturer(0)));
  ASSERT_TRUE(manager.addAudioFilters(manager.getAudioCapturer(0)));
  EXPECT_TRUE(manager.addAudioFilters(manager.getAudioCapturer(0)));  // already added
  ASSERT_TRUE(manager.setVideoCallback(true) && manager.setAudioCallback(true));
  ASSERT_TRUE(manager.connectVideoFilters() && manager.connectAudioFilters());
  EXPECT_EQ(manager.rotCookie(), 0u);  // "registerROT" defaults to "false"
  for (int round = 0; round < 2; ++round) {
    // The counters run on across rounds, so each round measures from its own starting values;
    // otherwise the second would pass on the samples of the first.
    int video = sink.video, audio = sink.audio;
    ASSERT_TRUE(manager.run());
    // Polls every 20 ms for at most 6000 turns, about two minutes, and leaves early once both
    // streams have delivered three more samples.
    for (int i = 0; i < 6000 && (sink.video < video + 3 || sink.audio < audio + 3); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(manager.stop());
    EXPECT_GE(sink.video, video + 3);
    EXPECT_GE(sink.audio, audio + 3);
  }
  // Just the video chain is taken down by hand; finalize has to cope with an audio chain that is
  // still connected.
  EXPECT_TRUE(manager.disconnectVideoFilters() && manager.removeVideoFilters());
  EXPECT_TRUE(manager.removeVideoFilters());  // already removed
  EXPECT_TRUE(manager.finalize());
}

// Init alone adds no capture chain, so connecting reports failure.
TEST(CaptureManager, ConnectWithoutFiltersFails) {
  CountingSink sink;
  CAP_Manager manager(&sink);
  ASSERT_TRUE(manager.init());
  EXPECT_FALSE(manager.connectVideoFilters());
  EXPECT_FALSE(manager.connectAudioFilters());
}

// Only the exact text "false" keeps the graph out of the running object table; this
// process's configuration says "False".
class CaptureManagerRot : public ::testing::Test {
 protected:
  // The configuration must be in place before the manager is made. TearDown puts an empty one back
  // so that the setting doesn't reach other tests.
  void SetUp() override { ostest::UseConfig(folder_, "registerROT=False\n"); }
  void TearDown() override { ostest::UseConfig(folder_, ""); }
  ostest::TempFolder folder_;
};

TEST_F(CaptureManagerRot, FalseWithACapitalStillRegistersTheGraph) {
  CountingSink sink;
  CAP_Manager manager(&sink);
  ASSERT_TRUE(manager.init());
  ASSERT_TRUE(manager.addVideoFilters(manager.getVideoCapturer(0)));
  ASSERT_TRUE(manager.connectVideoFilters());
  ASSERT_NE(manager.rotCookie(), 0u);

  // The table answers the graph under its item name.
  FILTER_INFO info{};
  // The info carries a counted reference to the graph. The builder interface is queried from it
  // first, and then that reference is released.
  ASSERT_EQ(manager.getVideoCapturer(0)->filter()->QueryFilterInfo(&info), S_OK);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(info.pGraph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
  info.pGraph->Release();
  char name[64];
  // The text must match the manager's own, character for character, or the lookup fails. Both
  // numbers have eight hex digits, and the pointer keeps its low 32 bits; process 4660 appears as
  // 00001234.
  snprintf(name, sizeof name, "FilterGraph %08x pid %08x",
           unsigned(reinterpret_cast<uintptr_t>(graph)), unsigned(::getpid()));
  // Widening char by char works because the name is plain ASCII.
  std::u16string wide(name, name + strlen(name));
  IMoniker* moniker = nullptr;
  ASSERT_EQ(CreateItemMoniker(u"!", wide.c_str(), &moniker), S_OK);
  IRunningObjectTable* table = nullptr;
  ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
  IUnknown* running = nullptr;
  ASSERT_EQ(table->GetObject(moniker, &running), S_OK);
  // COM promises equal pointers for one object only through IUnknown; other interfaces of the same
  // object may have different addresses.
  IUnknown* identity = nullptr;
  graph->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  IUnknown* runningIdentity = nullptr;
  running->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&runningIdentity));
  EXPECT_EQ(identity, runningIdentity);
  for (IUnknown* held : {identity, runningIdentity, running}) held->Release();

  // The graph finds the device's stream configuration upstream of the renderer's pin.
  IAMGraphStreams* streams = nullptr;
  ASSERT_EQ(graph->QueryInterface(IID_IAMGraphStreams, reinterpret_cast<void**>(&streams)), S_OK);
  IBaseFilter* renderer = nullptr;
  ASSERT_EQ(graph->FindFilterByName(u"videoNullRenderer", &renderer), S_OK);
  IEnumPins* pins = nullptr;
  renderer->EnumPins(&pins);
  IPin* input = nullptr;
  ASSERT_EQ(pins->Next(1, &input, nullptr), S_OK);
  IAMStreamConfig* config = nullptr;
  // With no flags the search covers filters and pins. The second call is limited to filters and
  // finds nothing, because the stream configuration sits on the device's pin.
  EXPECT_EQ(streams->FindUpstreamInterface(input, IID_IAMStreamConfig,
                                           reinterpret_cast<void**>(&config), 0),
            S_OK);
  ASSERT_NE(config, nullptr);
  config->Release();
  EXPECT_EQ(
      streams->FindUpstreamInterface(input, IID_IAMStreamConfig, reinterpret_cast<void**>(&config),
                                     AM_INTF_SEARCH_FILTER),
      E_NOINTERFACE);
  for (IUnknown* held : std::initializer_list<IUnknown*>{input, pins, renderer, streams})
    held->Release();

  // Disconnecting also takes the graph out of the table, so the cookie returns to 0. The moniker
  // is kept until here to ask the table once more.
  EXPECT_TRUE(manager.disconnectVideoFilters());
  EXPECT_EQ(manager.rotCookie(), 0u);
  EXPECT_EQ(table->IsRunning(moniker), S_FALSE);
  moniker->Release();
  graph->Release();
  EXPECT_TRUE(manager.finalize());
}

}  // namespace
