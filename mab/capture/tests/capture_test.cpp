/*
 * Runs the capture devices end to end: lists them through the system device enumerator, wraps
 * their filters in capturers, sets and reads formats, and streams through grabber and null
 * renderer. Devices holds the filter references for a test, and the KR4_CAPTURE_DEVICES variable
 * decides which devices there are. The graph tests share one order: add the filters, initialise
 * them, connect the chain, set the callbacks, run, stop, then compare. Callbacks arrive on
 * streaming threads and fill an object the test body owns, so that object must outlive the run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "general/util/result_codes.h"
#include "mab/capture/internal/cap_capturer.h"
#include "mab/capture/internal/cap_ds_utils.h"

namespace {

// The device filters of one category with their names.
struct Devices {
  // Each device adds one entry to names and one to filters, so an index means the same device in
  // both. Failures are EXPECTs because a constructor cannot hold an ASSERT, which returns.
  explicit Devices(REFCLSID category) {
    ICreateDevEnum* enumerator = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, reinterpret_cast<void**>(&enumerator)),
              S_OK);
    IEnumMoniker* list = nullptr;
    result = enumerator->CreateClassEnumerator(category, &list, 0);
    enumerator->Release();
    // An empty category gives S_FALSE and no list, so the loop must not be reached; callers can
    // read this value in result.
    if (result != S_OK) return;
    IMoniker* moniker = nullptr;
    while (list->Next(1, &moniker, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                       reinterpret_cast<void**>(&bag)),
                S_OK);
      VARIANT name;
      VariantInit(&name);
      EXPECT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
      // Each 16-bit unit is narrowed to one char, which keeps ASCII names intact. The copy is made
      // before VariantClear() frees the string.
      names.emplace_back(name.bstrVal, name.bstrVal + SysStringLen(name.bstrVal));
      VariantClear(&name);
      bag->Release();
      IBaseFilter* filter = nullptr;
      EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&filter)),
                S_OK);
      filters.push_back(filter);
      moniker->Release();
    }
    list->Release();
  }
  ~Devices() {
    for (IBaseFilter* f : filters) f->Release();
  }
  HRESULT result;
  std::vector<std::string> names;
  std::vector<IBaseFilter*> filters;
};

// Sets the variable for one scope. The end removes it instead of restoring an earlier value, and
// the environment belongs to the whole process, so scopes must not nest or overlap. Make it before
// the Devices that should see it.
class ScopedDevices {
 public:
  explicit ScopedDevices(const char* value) { setenv("KR4_CAPTURE_DEVICES", value, 1); }
  ~ScopedDevices() { unsetenv("KR4_CAPTURE_DEVICES"); }
};

TEST(CaptureDevices, ListedBySetting) {
  {
    Devices video(CLSID_VideoInputDeviceCategory), audio(CLSID_AudioInputDeviceCategory);
    EXPECT_EQ(video.names, std::vector<std::string>{"Test Pattern Video"});
    EXPECT_EQ(audio.names, std::vector<std::string>{"Test Tone Audio"});
  }
  {
    // A video-noadd device is listed like the other, but the graph must refuse to add it. No audio
    // entry means an empty audio category, hence S_FALSE below.
    ScopedDevices only("video=Camera A;video-noadd=Camera B");
    Devices video(CLSID_VideoInputDeviceCategory), audio(CLSID_AudioInputDeviceCategory);
    EXPECT_EQ(video.names, (std::vector<std::string>{"Camera A", "Camera B"}));
    EXPECT_EQ(audio.result, S_FALSE);
    IFilterGraph* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    EXPECT_EQ(graph->AddFilter(video.filters[0], u"Test"), S_OK);
    EXPECT_NE(graph->AddFilter(video.filters[1], u"Test2"), S_OK);
    graph->Release();
  }
}

// The values from width to code are the request, result is what setFormat() returns, and the read
// values are what getFormat() gives afterwards.
struct VideoCase {
  const char* name;
  int width, height;
  float rate;
  int code;
  int result;
  int readWidth, readHeight, readCode;
};

class VideoCapturerFormat : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoCapturerFormat, SetsOrFallsBack) {
  const VideoCase& c = GetParam();
  Devices video(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(video.filters.size(), 1u);
  CAP_VideoCapturer capturer("Test Pattern Video", 1, video.filters[0]);
  ASSERT_EQ(capturer.initCapturer(), 0);
  EXPECT_EQ(capturer.setFormat(c.width, c.height, c.rate, c.code), c.result);
  int w = 0, h = 0, code = 0;
  // Read back after a refusal too: 7x7 returns MAB_ERR_VIDEO_SIZE and the format still reads
  // 352x288 I420.
  EXPECT_EQ(capturer.getFormat(&w, &h, nullptr, &code), 0);
  EXPECT_EQ(w, c.readWidth);
  EXPECT_EQ(h, c.readHeight);
  EXPECT_EQ(code, c.readCode);
}

// The sizes and codes asked for need not be the ones read back: 722x578 ends as 720x576, and both
// YUY2 and code 32 end as I420 with result 0. The names become test name suffixes, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoCapturerFormat,
    testing::Values(VideoCase{"Size722x578_Becomes720x576", 722, 578, 25.0f, cap::kFormatI420, 0,
                              720, 576, cap::kFormatI420},
                    VideoCase{"Rate29_97_AcceptedAs30", 320, 240, 29.97f, cap::kFormatI420, 0, 320,
                              240, cap::kFormatI420},
                    VideoCase{"Yuy2FallsBackFromI420InOrder", 352, 288, 25.0f, cap::kFormatYUY2, 0,
                              352, 288, cap::kFormatI420},
                    VideoCase{"Rgb32", 64, 48, 25.0f, 32, 0, 64, 48, cap::kFormatI420},
                    VideoCase{"NoSizeRefusesEveryFormat", 7, 7, 25.0f, cap::kFormatI420,
                              MAB_ERR_VIDEO_SIZE, 352, 288, cap::kFormatI420}),
    [](const testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.name); });

struct AudioCase {
  const char* name;
  int rate, channels, result, readRate, readChannels;
};

class AudioCapturerFormat : public testing::TestWithParam<AudioCase> {};

TEST_P(AudioCapturerFormat, SetsOrReportsWhatDiffers) {
  const AudioCase& c = GetParam();
  Devices audio(CLSID_AudioInputDeviceCategory);
  ASSERT_EQ(audio.filters.size(), 1u);
  CAP_AudioCapturer capturer("Test Tone Audio", 0, audio.filters[0]);
  ASSERT_EQ(capturer.initCapturer(), 0);
  EXPECT_EQ(capturer.setFormat(c.rate, c.channels), c.result);
  int rate = 0, channels = 0;
  capturer.getFormat(&rate, &channels);
  EXPECT_EQ(rate, c.readRate);
  EXPECT_EQ(channels, c.readChannels);
}

// Both refused requests leave 48000 Hz and 2 channels in place, and each error code tells which
// value was refused: the rate for 96000, the channel count for 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioCapturerFormat,
    testing::Values(AudioCase{"Mono44100", 44100, 1, 0, 44100, 1},
                    AudioCase{"Rate96000Refused", 96000, 2, MAB_ERR_SAMPLE_RATE, 48000, 2},
                    AudioCase{"SixChannelsRefused", 48000, 6, MAB_ERR_CHANNEL_MODE, 48000, 2}),
    [](const testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });

// What the grabbers saw.
struct Received {
  // Guards the fields below, which the video and audio callbacks change while the test thread
  // waits on more.
  std::mutex mutex;
  std::condition_variable more;
  std::vector<LONGLONG> videoMediaStarts;
  LONGLONG audioBytes = 0;
  int audioBuffers = 0;
};

HRESULT OnVideo(void* context, IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL) {
  auto* got = static_cast<Received*>(context);
  if (!sample) return S_OK;
  // A sample without media times leaves -1 here, which no expected index equals, so the test fails
  // instead of passing by chance.
  LONGLONG start = -1, stop = -1;
  sample->GetMediaTime(&start, &stop);
  std::lock_guard<std::mutex> lock(got->mutex);
  got->videoMediaStarts.push_back(start);
  got->more.notify_all();
  return S_OK;
}

HRESULT OnAudio(void* context, IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL) {
  auto* got = static_cast<Received*>(context);
  if (!sample) return S_OK;
  std::lock_guard<std::mutex> lock(got->mutex);
  // Only the first 125 buffers count, because more may arrive before the graph stops and the total
  // is compared exactly.
  if (got->audioBuffers < 125) got->audioBytes += sample->GetActualDataLength();
  ++got->audioBuffers;
  got->more.notify_all();
  return S_OK;
}

TEST(CaptureGraph, EachDeviceRunsFiveSecondsThroughGrabberAndNullRenderer) {
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  Devices video(CLSID_VideoInputDeviceCategory), audio(CLSID_AudioInputDeviceCategory);
  CAP_VideoCapturer camera("Test Pattern Video", 1, video.filters[0]);
  CAP_AudioCapturer microphone("Test Tone Audio", 0, audio.filters[0]);
  CAP_VideoGrabber videoGrabber;
  CAP_AudioGrabber audioGrabber;
  CAP_NullFilter videoNull, audioNull;
  ASSERT_EQ(graph->AddFilter(camera.filter(), u"videoCapture"), S_OK);
  ASSERT_EQ(graph->AddFilter(videoGrabber.filter(), u"videoGrabber"), S_OK);
  ASSERT_EQ(graph->AddFilter(videoNull.filter(), u"videoNullRenderer"), S_OK);
  ASSERT_EQ(graph->AddFilter(microphone.filter(), u"audioCapture"), S_OK);
  ASSERT_EQ(graph->AddFilter(audioGrabber.filter(), u"audioGrabber"), S_OK);
  ASSERT_EQ(graph->AddFilter(audioNull.filter(), u"audioNullRenderer"), S_OK);
  ASSERT_EQ(camera.initCapturer(), 0);
  ASSERT_EQ(microphone.initCapturer(), 0);
  ASSERT_TRUE(videoGrabber.init() && audioGrabber.init() && videoNull.init() && audioNull.init());
  ASSERT_EQ(camera.setFormat(160, 120, 25.0f, cap::kFormatI420), 0);
  ASSERT_TRUE(camera.connectTo(graph, &videoGrabber));
  ASSERT_TRUE(videoGrabber.connectTo(graph, &videoNull));
  ASSERT_TRUE(microphone.connectTo(graph, &audioGrabber));
  ASSERT_TRUE(audioGrabber.connectTo(graph, &audioNull));

  // Five seconds, then a short second run that starts counting again.
  for (size_t wanted : {125, 10}) {
    SCOPED_TRACE(wanted);
    Received got;
    // got is new in each pass, so the callbacks are pointed at it before Run(); the first pass's
    // object is gone by the second.
    videoGrabber.setCallback(OnVideo, &got);
    audioGrabber.setCallback(OnAudio, &got);
    ASSERT_EQ(control->Run(), S_OK);
    {
      // This scope gives the mutex back before Stop(). A callback waiting for it could otherwise
      // keep its streaming thread from finishing while Stop() waits for that thread.
      std::unique_lock<std::mutex> lock(got.mutex);
      // A limit only a hang reaches: the devices keep their pace on a loaded machine too.
      ASSERT_TRUE(got.more.wait_for(lock, std::chrono::seconds(120), [&] {
        return got.videoMediaStarts.size() >= wanted && got.audioBuffers >= int(wanted);
      }));
    }
    ASSERT_EQ(control->Stop(), S_OK);
    std::lock_guard<std::mutex> lock(got.mutex);
    ASSERT_GE(got.videoMediaStarts.size(), wanted);
    // Media starts count pictures from 0 without gaps, and the second run must begin at 0 again.
    // Pictures beyond wanted are ignored.
    for (size_t i = 0; i < wanted; ++i) EXPECT_EQ(got.videoMediaStarts[i], LONGLONG(i));
    if (wanted == 125) {
      // 5 seconds at 48000 samples a second and 4 bytes a sample (2 channels of 16 bits) are
      // 960000 bytes, an average of 7680 for each of the 125 buffers.
      EXPECT_EQ(got.audioBytes, 5LL * 48000 * 4);
    }
  }
  videoGrabber.setCallback(nullptr, nullptr);
  audioGrabber.setCallback(nullptr, nullptr);
  control->Release();
  graph->Release();
}

std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Takes no lock: while the graph runs only the streaming thread touches the vector, and the test
// reads it after Stop().
HRESULT Collect(void* context, IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL) {
  if (!sample) return S_OK;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  auto* bytes = static_cast<std::vector<BYTE>*>(context);
  bytes->insert(bytes->end(), data, data + sample->GetActualDataLength());
  return S_OK;
}

// A device playing a file, wrapped as its kind, in a graph with a grabber and a null
// renderer that runs until the file ends.
struct FileDevice {
  const char* name;
  const char* setting;   // KR4_CAPTURE_DEVICES with %s for the file
  const char* make;      // ffmpeg arguments making the file (%s) from a lavfi source
  const char* raw;       // ffmpeg output arguments writing what the grabber should see
  int formatA, formatB;  // width and height, or rate and channels
  size_t bytes;
};

// PrintToStringParamName() builds the test names from this output, so each name must be unique and
// made of letters, digits and underscores.
void PrintTo(const FileDevice& d, std::ostream* os) { *os << d.name; }

class FileThroughTheDevice : public testing::TestWithParam<FileDevice> {};

TEST_P(FileThroughTheDevice, ArrivesByteExactInTheFilesFormatThenEnds) {
  const FileDevice& d = GetParam();
  char folder[] = "/tmp/capture_file_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string file = std::string(folder) + "/in", raw = std::string(folder) + "/in.raw";
  char command[1024];
  // The first ffmpeg makes the file and the second decodes it to the bytes the grabber should
  // deliver. && carries a failure of either into the exit status checked next.
  snprintf(command, sizeof command, "ffmpeg -v error -y %s %s && ffmpeg -v error -y -i %s %s %s",
           d.make, file.c_str(), file.c_str(), d.raw, raw.c_str());
  ASSERT_EQ(std::system(command), 0);
  char setting[512];
  snprintf(setting, sizeof setting, d.setting, file.c_str());
  ScopedDevices devices(setting);
  bool video = setting[0] == 'v';
  Devices found(video ? CLSID_VideoInputDeviceCategory : CLSID_AudioInputDeviceCategory);
  ASSERT_EQ(found.filters.size(), 1u);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  CAP_VideoCapturer camera("File", 1, found.filters[0]);
  CAP_AudioCapturer microphone("File", 0, found.filters[0]);
  // Both wrappers sit on the same filter, but only the one of the right kind is initialised and
  // connected.
  CAP_Capturer& device = video ? static_cast<CAP_Capturer&>(camera) : microphone;
  CAP_VideoGrabber videoGrabber;
  CAP_AudioGrabber audioGrabber;
  CAP_Grabber& grabber = video ? static_cast<CAP_Grabber&>(videoGrabber) : audioGrabber;
  CAP_NullFilter renderer;
  ASSERT_EQ(graph->AddFilter(device.filter(), u"capture"), S_OK);
  ASSERT_EQ(graph->AddFilter(grabber.filter(), u"grabber"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.filter(), u"nullRenderer"), S_OK);
  ASSERT_EQ(device.initCapturer(), 0);
  ASSERT_TRUE(grabber.init() && renderer.init());
  int a = 0, b = 0;
  if (video) {
    // No setFormat() comes before this: the device must offer the file's own format by itself.
    EXPECT_EQ(camera.getFormat(&a, &b, nullptr, nullptr), 0);
  } else {
    EXPECT_EQ(microphone.getFormat(&a, &b), 0);
  }
  EXPECT_EQ(a, d.formatA);
  EXPECT_EQ(b, d.formatB);
  ASSERT_TRUE(device.connectTo(graph, &grabber) && grabber.connectTo(graph, &renderer));
  std::vector<BYTE> got;
  grabber.setCallback(Collect, &got);
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  // Completion needs the end of the file to travel through the grabber to the renderer; after
  // 120000 ms the wait gives up and the check fails.
  EXPECT_EQ(events->WaitForCompletion(120000, &code), S_OK);
  control->Stop();
  grabber.setCallback(nullptr, nullptr);
  std::vector<BYTE> expected = ReadAll(raw);
  // Checks the reference's size as well, so two empty vectors cannot pass as a match.
  EXPECT_EQ(expected.size(), d.bytes);
  EXPECT_TRUE(got == expected);
  events->Release();
  control->Release();
  graph->Release();
  std::system(("rm -rf " + std::string(folder)).c_str());
}

// I420 takes 3/2 bytes a pixel: 64 * 48 * 3 / 2 = 4608 a picture, 55296 for 12. The sound is 0.3 s
// of 22050 Hz mono, 6615 samples of 2 bytes, 13230 in all.
INSTANTIATE_TEST_SUITE_P(
    Files, FileThroughTheDevice,
    testing::Values(
        FileDevice{
            "Y4mVideo", "video=File Video|%s",
            "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 12 -pix_fmt yuv420p -f yuv4mpegpipe",
            "-f rawvideo -pix_fmt yuv420p", 64, 48, 64 * 48 * 3 / 2 * 12},
        FileDevice{
            "WavAudio", "audio=File Audio|%s",
            "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 0.3 -ac 1 -c:a pcm_s16le -f wav",
            "-f s16le", 22050, 1, 22050 * 3 / 10 * 2}),
    testing::PrintToStringParamName());

// Every listed capability is a format the device takes.
TEST(CaptureDevices, StreamCapsListWhatSetFormatTakes) {
  Devices video(CLSID_VideoInputDeviceCategory), audio(CLSID_AudioInputDeviceCategory);
  const struct {
    IBaseFilter* filter;
    int count;
    int size;
  } kDevices[] = {{video.filters[0], 5, int(sizeof(VIDEO_STREAM_CONFIG_CAPS))},
                  {audio.filters[0], 9, int(sizeof(AUDIO_STREAM_CONFIG_CAPS))}};
  for (const auto& device : kDevices) {
    CAP_Capturer capturer("device", 1, device.filter);
    ASSERT_EQ(capturer.initCapturer(), 0);
    IAMStreamConfig* config = nullptr;
    ASSERT_EQ(capturer.outputPin()->QueryInterface(IID_IAMStreamConfig,
                                                   reinterpret_cast<void**>(&config)),
              S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, device.count);
    EXPECT_EQ(size, device.size);
    std::vector<BYTE> caps(static_cast<size_t>(size));
    for (int i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* type = nullptr;
      ASSERT_EQ(config->GetStreamCaps(i, &type, caps.data()), S_OK);
      EXPECT_EQ(config->SetFormat(type), S_OK) << i;
      AM_MEDIA_TYPE* current = nullptr;
      ASSERT_EQ(config->GetFormat(&current), S_OK);
      EXPECT_TRUE(CMediaType(*current) == CMediaType(*type)) << i;
      // GetStreamCaps() and GetFormat() each allocate a type that the caller must free.
      DeleteMediaType(current);
      DeleteMediaType(type);
    }
    // count is one past the last index. The null pointer is reported ahead of the bad index; with
    // a valid pointer the index gives S_FALSE.
    EXPECT_EQ(config->GetStreamCaps(count, nullptr, caps.data()), E_POINTER);
    AM_MEDIA_TYPE* none = nullptr;
    EXPECT_EQ(config->GetStreamCaps(count, &none, caps.data()), S_FALSE);
    config->Release();
  }
}

}  // namespace
