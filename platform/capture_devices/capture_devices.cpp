// The test capture devices behind the system device enumerator, linked as an
// object library as the simulated boards are. They are listed by
// KR4_CAPTURE_DEVICES: entries "KIND=NAME[|OPTION...]" separated by ';' (or
// "none"), KIND being video, audio, video-noadd or audio-noadd (a device whose
// filter refuses to join a graph). Default: one "Test Pattern Video" and one
// "Test Tone Audio". The video device pushes a moving pattern with a frame
// counter in I420, YUY2, UYVY, RGB24 or RGB32 at sizes that are multiples of 8
// (default 352x288 I420 at 25 frames/s); the audio device a 1 kHz tone, 16-bit
// PCM, 48 kHz stereo by default, in 40 ms buffers. Both pace themselves on a
// steady clock, stamp stream times from the run's start and media times by
// frame or sample count. Options: a file path (a Y4M for video, a WAV for
// audio, played once in its own format, then the stream ends, said on stderr
// for a clip; a file the device cannot play ends the program with one line
// and status 2 when the devices are first listed), "drop=N"
// (video: every N-th frame is lost, its media time left out) and "pin=NAME"
// (the output pin's name, "Capture" by default).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dshow/capture.h"
#include "dshow/filter.h"
#include "dshow/media_type.h"
#include "media_files/run_files.h"
#include "media_files/stop_deadline.h"
#include "media_files/wav.h"
#include "media_files/y4m.h"

namespace {

enum class Kind { Video, Audio };

struct DeviceEntry {
  Kind kind;
  bool refusesGraph;
  std::string name;
  std::string file{};  // a Y4M or WAV file the device plays once, instead of its pattern or tone
  int dropEvery = 0;   // video: every N-th frame is lost
  std::u16string pinName = u"Capture";
};

// The options after the name: "drop=N", "pin=NAME" or a file.
void ReadOptions(std::string options, DeviceEntry* device) {
  size_t at = 0;
  while (at <= options.size()) {
    size_t end = options.find('|', at);
    if (end == std::string::npos) end = options.size();
    std::string option = options.substr(at, end - at);
    if (option.rfind("drop=", 0) == 0) device->dropEvery = std::atoi(option.c_str() + 5);
    else if (option.rfind("pin=", 0) == 0) device->pinName.assign(option.begin() + 4, option.end());
    else if (!option.empty()) device->file = option;
    at = end + 1;
  }
}

struct VideoSubtype {
  const GUID* subtype;
  WORD bits;
  DWORD compression;
};
const VideoSubtype kVideoSubtypes[] = {{&MEDIASUBTYPE_I420, 12, 0x30323449u},
                                       {&MEDIASUBTYPE_YUY2, 16, 0x32595559u},
                                       {&MEDIASUBTYPE_UYVY, 16, 0x59565955u},
                                       {&MEDIASUBTYPE_RGB24, 24, 0},
                                       {&MEDIASUBTYPE_RGB32, 32, 0}};
const DWORD kAudioRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

bool VideoSubtypeKnown(const GUID& subtype) {
  for (const VideoSubtype& known : kVideoSubtypes)
    if (subtype == *known.subtype) return true;
  return false;
}

bool VideoTypeAllowed(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video || type.formattype != FORMAT_VideoInfo || !type.pbFormat ||
      type.cbFormat < sizeof(VIDEOINFOHEADER) || !VideoSubtypeKnown(type.subtype))
    return false;
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
  LONG w = info->bmiHeader.biWidth, h = std::labs(info->bmiHeader.biHeight);
  return w > 0 && h > 0 && w % 8 == 0 && h % 8 == 0 && w <= 4096 && h <= 4096 &&
         info->AvgTimePerFrame > 0;
}

bool AudioTypeAllowed(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
      !type.pbFormat || type.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  bool rateKnown = false;
  for (DWORD rate : kAudioRates) rateKnown = rateKnown || wave->nSamplesPerSec == rate;
  return rateKnown && wave->wFormatTag == WAVE_FORMAT_PCM && wave->wBitsPerSample == 16 &&
         (wave->nChannels == 1 || wave->nChannels == 2);
}

CMediaType DefaultType(Kind kind) {
  CMediaType type;
  if (kind == Kind::Audio) {
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    memset(wave, 0, sizeof *wave);
    *wave = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    type.SetSampleSize(4);
    return type;
  }
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  memset(info, 0, sizeof *info);
  info->AvgTimePerFrame = 400000;
  // A PAL picture size, so that the engine's capture takes the device as PAL.
  info->bmiHeader = {sizeof(BITMAPINFOHEADER), 352, 288, 1, 12, 0x30323449u,
                     352 * 288 * 3 / 2,        0,   0,   0, 0};
  type.SetType(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_I420);
  type.SetFormatType(&FORMAT_VideoInfo);
  type.SetSampleSize(352 * 288 * 3 / 2);
  return type;
}

LONG FrameBytes(const VIDEOINFOHEADER& info, const GUID& subtype) {
  LONG w = info.bmiHeader.biWidth, h = std::labs(info.bmiHeader.biHeight);
  if (subtype == MEDIASUBTYPE_I420) return w * h * 3 / 2;
  if (subtype == MEDIASUBTYPE_RGB24) return w * h * 3;
  if (subtype == MEDIASUBTYPE_RGB32) return w * h * 4;
  return w * h * 2;
}

// The type of a device playing the file: the file's own format, I420 pictures at its size and
// rate or its sound.
CMediaType ClipType(const media::Y4mHeader& header) {
  CMediaType type = DefaultType(Kind::Video);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
  info->bmiHeader.biWidth = header.width;
  info->bmiHeader.biHeight = header.height;
  info->bmiHeader.biSizeImage = static_cast<DWORD>(header.PictureBytes());
  info->AvgTimePerFrame = REFERENCE_TIME(10000000) * header.rateDenominator / header.rateNumerator;
  type.SetSampleSize(info->bmiHeader.biSizeImage);
  return type;
}

CMediaType SoundType(const media::WavReader& reader) {
  CMediaType type = DefaultType(Kind::Audio);
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.Format());
  wave->nChannels = WORD(reader.Channels());
  wave->nSamplesPerSec = DWORD(reader.SampleRate());
  wave->nBlockAlign = WORD(reader.Channels() * 2);
  wave->nAvgBytesPerSec = wave->nSamplesPerSec * wave->nBlockAlign;
  type.SetSampleSize(wave->nBlockAlign);
  return type;
}

// The device's file opened as it plays it; false with the reason, naming the file, when it
// cannot: unreadable, or in a format the device does not deliver (a picture of another layout
// would not fit its buffers).
bool OpenClip(const std::string& path, media::Y4mReader& reader, std::string& error) {
  if (!reader.OpenFile(path, error)) return false;
  const media::Y4mHeader& header = reader.Header();
  if (header.chroma == media::Chroma::k420 && VideoTypeAllowed(ClipType(header))) return true;
  error = path + ": " + std::to_string(header.width) + "x" + std::to_string(header.height) +
          (header.chroma == media::Chroma::k420 ? "" : " pictures not in 4:2:0") +
          ": the device plays 4:2:0 pictures whose width and height are multiples of 8, up to "
          "4096";
  return false;
}

bool OpenSound(const std::string& path, media::WavReader& reader, std::string& error) {
  if (!reader.OpenFile(path, error)) return false;
  if (AudioTypeAllowed(SoundType(reader))) return true;
  std::string rates;
  for (DWORD rate : kAudioRates) rates += (rates.empty() ? "" : ", ") + std::to_string(rate);
  error = path + ": sound of " + std::to_string(reader.Channels()) + " channel(s) at " +
          std::to_string(reader.SampleRate()) + " Hz: the device plays mono or stereo sound at " +
          rates + " Hz";
  return false;
}

// A device whose file it cannot play is bad input to the whole process, as a board's is: one
// line naming the file and the reason, and status 2, before any device is used.
void RefuseUnplayable(const std::string& entry, const DeviceEntry& device) {
  if (device.file.empty()) return;
  media::Y4mReader pictures;
  media::WavReader sound;
  std::string error;
  if (device.kind == Kind::Video ? OpenClip(device.file, pictures, error)
                                 : OpenSound(device.file, sound, error))
    return;
  std::fprintf(stderr, "KR4_CAPTURE_DEVICES: bad device '%s': %s\n", entry.c_str(), error.c_str());
  std::fflush(nullptr);
  std::_Exit(2);
}

std::vector<DeviceEntry> ListedDevices() {
  const char* setting = std::getenv("KR4_CAPTURE_DEVICES");
  std::string text = setting ? setting : "video=Test Pattern Video;audio=Test Tone Audio";
  std::vector<DeviceEntry> devices;
  if (text == "none") return devices;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(at, end - at);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      std::string kind = entry.substr(0, eq);
      DeviceEntry device{kind.rfind("video", 0) == 0 ? Kind::Video : Kind::Audio,
                         kind.size() > 5 && kind.substr(5) == "-noadd", entry.substr(eq + 1)};
      size_t bar = device.name.find('|');
      if (bar != std::string::npos) {
        ReadOptions(device.name.substr(bar + 1), &device);
        device.name.resize(bar);
      }
      if (kind == "video" || kind == "video-noadd" || kind == "audio" || kind == "audio-noadd") {
        RefuseUnplayable(entry, device);
        devices.push_back(device);
      }
    }
    at = end + 1;
  }
  return devices;
}

class TestCaptureFilter;

class CapturePin : public CBaseOutputPin,
                   public IKsPropertySet,
                   public IAMStreamConfig,
                   public IAMDroppedFrames {
 public:
  CapturePin(TestCaptureFilter* filter, CCritSec* lock, const DeviceEntry& device);
  ~CapturePin() override { StopThread(); }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), object);
    if (iid == IID_IAMStreamConfig)
      return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    if (iid == IID_IAMDroppedFrames && m_kind == Kind::Video)
      return GetInterface(static_cast<IAMDroppedFrames*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CheckMediaType(const CMediaType* type) override {
    CAutoLock lock(&m_formatLock);
    return *type == m_format ? S_OK : VFW_E_INVALIDMEDIATYPE;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    CAutoLock lock(&m_formatLock);
    *type = m_format;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES wanted{4, BufferBytes(), 1, 0}, actual{};
    (void)request;
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
  }
  HRESULT Active() override {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    StopThread();
    return S_OK;
  }
  // The device's clock starts at the graph's start (one moment of the steady clock for all its
  // streams; now when none is given), not when its thread first runs: a busy machine may run
  // the audio and video threads far apart, and the devices of one graph share one clock. The
  // first device's start is the run's.
  HRESULT Run(REFERENCE_TIME start) override {
    StopThread();
    m_stop = false;
    {
      std::lock_guard<std::mutex> hold(m_clockLock);
      m_start = start != 0 ? std::chrono::steady_clock::time_point(
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::nanoseconds(start * 100)))
                           : std::chrono::steady_clock::now();
      m_stopAt.reset();
      m_endedAt.reset();
      m_delivered = 0;
    }
    media::StartRun(m_start);
    m_thread = std::thread([this, start = m_start] { Stream(start); });
    return S_OK;
  }
  HRESULT Inactive() override {
    StopThread();
    return CBaseOutputPin::Inactive();
  }

  // IAMDroppedFrames: the periods of the device's clock since its start (to its stop, or to
  // the end of its file) are pictures delivered or dropped, however late its thread runs.
  STDMETHODIMP GetNumDropped(long* dropped) override {
    if (!dropped) return E_POINTER;
    *dropped = long(std::max<LONGLONG>(0, PeriodsRun() - m_delivered.load()));
    return S_OK;
  }
  STDMETHODIMP GetNumNotDropped(long* delivered) override {
    if (!delivered) return E_POINTER;
    *delivered = long(m_delivered.load());
    return S_OK;
  }
  STDMETHODIMP GetDroppedInfo(long, long*, long*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAverageFrameSize(long*) override { return E_NOTIMPL; }

  // IKsPropertySet: the pin category, read only.
  STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override {
    return E_PROP_ID_UNSUPPORTED;
  }
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length,
                   DWORD* returned) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!data || length < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
    if (returned) *returned = sizeof(GUID);
    return S_OK;
  }
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    if (!(m_kind == Kind::Video ? VideoTypeAllowed(*type) : AudioTypeAllowed(*type)))
      return VFW_E_INVALIDMEDIATYPE;
    if (!m_file.empty() && !(CMediaType(*type) == m_format)) return VFW_E_INVALIDMEDIATYPE;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    {
      CAutoLock lock(&m_formatLock);
      m_format = *type;
      m_format.SetSampleSize(BufferBytesLocked());
    }
    // A connected pin takes the new format on by reconnecting.
    IFilterGraph* graph = m_pFilter->GetFilterGraph();
    if (IsConnected() && graph) return graph->Reconnect(this);
    return S_OK;
  }
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** type) override {
    if (!type) return E_POINTER;
    CAutoLock lock(&m_formatLock);
    *type = CreateMediaType(&m_format);
    return *type ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = CapabilityCount();
    *size = m_kind == Kind::Video ? int(sizeof(VIDEO_STREAM_CONFIG_CAPS))
                                  : int(sizeof(AUDIO_STREAM_CONFIG_CAPS));
    return S_OK;
  }
  STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
    if (!type || !caps) return E_POINTER;
    if (index < 0 || index >= CapabilityCount()) return S_FALSE;
    CMediaType capability = Capability(index);
    FillCaps(capability, caps);
    *type = CreateMediaType(&capability);
    return *type ? S_OK : E_OUTOFMEMORY;
  }

 private:
  LONG BufferBytes() {
    CAutoLock lock(&m_formatLock);
    return BufferBytesLocked();
  }
  LONG BufferBytesLocked() const {
    if (m_kind == Kind::Video)
      return FrameBytes(*reinterpret_cast<const VIDEOINFOHEADER*>(m_format.Format()),
                        *m_format.Subtype());
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(m_format.Format());
    return static_cast<LONG>(wave->nSamplesPerSec / 25 * wave->nBlockAlign);  // 40 ms
  }
  // The periods of the run end at the stop's moment (the one its program decided during the
  // run, however late the stop comes; else now), whenever its thread sees the stop: it delivers
  // none begun later, and of those begun before only the last, should it be waking for it.
  void StopThread() {
    {
      std::lock_guard<std::mutex> hold(m_clockLock);
      const auto now = std::chrono::steady_clock::now();
      if (!m_stopAt) m_stopAt = std::min(DecidedMomentLocked().value_or(now), now);
    }
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  // The stop's moment its program decided for this run (a timed run's end may be decided at
  // its start), if it has.
  std::optional<std::chrono::steady_clock::time_point> DecidedMomentLocked() const {
    const auto decided = media::StopMoment();
    if (decided < m_start) return std::nullopt;
    return decided;
  }
  // Whether period n (of `period` 100 ns units) is past the run: begun at or after the stop's
  // moment, or, for pictures, not yet delivered when it came. The device ends at the moment, not
  // when the stop reaches it, so the sound ends with the pictures; a video thread running late
  // counts the periods it had not delivered by then as dropped, once, while a late sound thread
  // delivers what it owes until the stop reaches it.
  bool PastTheMoment(LONGLONG n, REFERENCE_TIME period) {
    std::lock_guard<std::mutex> hold(m_clockLock);
    const auto moment = m_stopAt ? m_stopAt : DecidedMomentLocked();
    return moment && (m_start + std::chrono::nanoseconds(n * period * 100) >= *moment ||
                      (m_kind == Kind::Video && std::chrono::steady_clock::now() >= *moment));
  }
  // The periods of `step` begun between the start and `moment`.
  LONGLONG PeriodsBegunBeforeLocked(std::chrono::steady_clock::time_point moment,
                                    std::chrono::nanoseconds step) const {
    return (moment - m_start + step - std::chrono::nanoseconds(1)) / step;
  }
  REFERENCE_TIME FramePeriod() {
    CAutoLock lock(&m_formatLock);
    return reinterpret_cast<const VIDEOINFOHEADER*>(m_format.Format())->AvgTimePerFrame;
  }
  // The periods of the run: those begun since the start, before the stop's moment once it has
  // come, or to the file's end; while the run goes on, those begun a period ago or more (the
  // last one's picture may be on its way). None before a start.
  LONGLONG PeriodsRun() {
    const std::chrono::nanoseconds step(FramePeriod() * 100);
    std::lock_guard<std::mutex> hold(m_clockLock);
    if (m_endedAt) return *m_endedAt;
    if (m_start == std::chrono::steady_clock::time_point{}) return 0;
    const auto now = std::chrono::steady_clock::now();
    const auto moment = m_stopAt ? m_stopAt : DecidedMomentLocked();
    if (moment && *moment <= now) return PeriodsBegunBeforeLocked(*moment, step);
    return (now - m_start) / step;
  }
  void Ended(LONGLONG periods) {
    std::lock_guard<std::mutex> hold(m_clockLock);
    if (!m_endedAt) m_endedAt = periods;
  }
  // Whether period n (of `period` 100 ns units) is the last begun before the stop.
  bool LastBeforeStop(LONGLONG n, REFERENCE_TIME period) {
    std::lock_guard<std::mutex> hold(m_clockLock);
    const std::chrono::nanoseconds step(period * 100);
    return m_stopAt && PeriodsBegunBeforeLocked(*m_stopAt, step) == n + 1;
  }
  void Stream(std::chrono::steady_clock::time_point start);
  void FillVideo(BYTE* data, LONG length, LONGLONG frame);
  // The bytes of the file's next picture or buffer of sound, 0 at its end.
  LONG ReadPicture(media::Y4mReader& reader, BYTE* data, LONG length, LONGLONG periodIndex) {
    std::string error;
    const media::Y4mReader::Result result = reader.Next(data, error);
    if (result == media::Y4mReader::Result::kPicture) return length;
    // A clip that ends before the capture's stop is said: the pictures of the run end there.
    std::fprintf(stderr, "%s: %s: %s\n", m_name.c_str(), m_file.c_str(),
                 media::PicturesEndNote(
                     reader.Header().Rate(), periodIndex,
                     result == media::Y4mReader::Result::kEnd ? "the end of the file" : error)
                     .c_str());
    return 0;
  }
  LONG ReadSound(media::WavReader& reader, BYTE* data, LONG length) {
    int channels = reader.Channels();
    int frames = reader.Read(reinterpret_cast<int16_t*>(data), int(length / (channels * 2)));
    return LONG(frames * channels * 2);
  }
  void FillAudio(BYTE* data, LONG length, LONGLONG firstSample);

  bool Dropped(LONGLONG frame) const {
    return m_kind == Kind::Video && m_dropEvery > 0 && (frame + 1) % m_dropEvery == 0;
  }
  // The formats SetFormat takes: each video subtype at the current size and rate, each
  // rate in stereo; a device playing a file takes only its own.
  CMediaType Capability(int index);
  int CapabilityCount() const {
    if (!m_file.empty()) return 1;
    return m_kind == Kind::Video ? int(std::size(kVideoSubtypes)) : int(std::size(kAudioRates));
  }
  void FillCaps(const CMediaType& type, BYTE* caps) const;

  Kind m_kind;
  std::string m_name;
  std::string m_file;
  media::RunInput m_fileInput;  // no output of the run may write over it while the device lives
  int m_dropEvery;
  CCritSec m_formatLock;
  CMediaType m_format;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  // The run's clock: its start, its stop and the periods to the end of its file.
  std::mutex m_clockLock;
  std::chrono::steady_clock::time_point m_start{};
  std::optional<std::chrono::steady_clock::time_point> m_stopAt;
  std::optional<LONGLONG> m_endedAt;
  std::atomic<LONGLONG> m_delivered{0};
};

class TestCaptureFilter : public CBaseFilter {
 public:
  explicit TestCaptureFilter(const DeviceEntry& device)
      : CBaseFilter("test capture device", nullptr, &m_lock, GUID_NULL),
        m_pin(this, &m_lock, device),
        m_refusesGraph(device.refusesGraph) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    if (graph && m_refusesGraph) return E_FAIL;
    return CBaseFilter::JoinFilterGraph(graph, name);
  }

 private:
  CCritSec m_lock;
  CapturePin m_pin;
  bool m_refusesGraph;
};

CapturePin::CapturePin(TestCaptureFilter* filter, CCritSec* lock, const DeviceEntry& device)
    : CBaseOutputPin("test capture pin", filter, lock, nullptr, device.pinName.c_str()),
      m_kind(device.kind),
      m_name(device.name),
      m_file(device.file),
      m_dropEvery(device.dropEvery),
      m_format(DefaultType(device.kind)) {
  if (m_file.empty()) return;
  m_fileInput.Declare(m_file);
  // The file's pictures or sound fix the format.
  media::Y4mReader pictures;
  media::WavReader sound;
  std::string error;
  if (m_kind == Kind::Video && OpenClip(m_file, pictures, error))
    m_format = ClipType(pictures.Header());
  else if (m_kind == Kind::Audio && OpenSound(m_file, sound, error)) m_format = SoundType(sound);
}

CMediaType CapturePin::Capability(int index) {
  CAutoLock lock(&m_formatLock);
  CMediaType type = m_format;
  if (!m_file.empty()) return type;
  if (m_kind == Kind::Audio) {
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.Format());
    *wave = {WAVE_FORMAT_PCM, 2, kAudioRates[index], kAudioRates[index] * 4, 4, 16, 0};
    return type;
  }
  const VideoSubtype& form = kVideoSubtypes[index];
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
  info->bmiHeader.biBitCount = form.bits;
  info->bmiHeader.biCompression = form.compression;
  type.SetSubtype(form.subtype);
  info->bmiHeader.biSizeImage = DWORD(FrameBytes(*info, *form.subtype));
  type.SetSampleSize(info->bmiHeader.biSizeImage);
  return type;
}

void CapturePin::FillCaps(const CMediaType& type, BYTE* caps) const {
  if (m_kind == Kind::Audio) {
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.Format());
    AUDIO_STREAM_CONFIG_CAPS audio{MEDIATYPE_Audio,      1, 2, 1, 16, 16, 1, wave->nSamplesPerSec,
                                   wave->nSamplesPerSec, 1};
    memcpy(caps, &audio, sizeof audio);
    return;
  }
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
  SIZE size{info->bmiHeader.biWidth, LONG(std::labs(info->bmiHeader.biHeight))};
  bool fixed = !m_file.empty();
  VIDEO_STREAM_CONFIG_CAPS video{};
  video.guid = FORMAT_VideoInfo;
  video.InputSize = video.MinCroppingSize = video.MaxCroppingSize = size;
  video.MinOutputSize = fixed ? size : SIZE{8, 8};
  video.MaxOutputSize = fixed ? size : SIZE{4096, 4096};
  video.OutputGranularityX = video.OutputGranularityY = 8;
  video.MinFrameInterval = fixed ? info->AvgTimePerFrame : 1;
  video.MaxFrameInterval = fixed ? info->AvgTimePerFrame : 10000000;
  memcpy(caps, &video, sizeof video);
}

void CapturePin::FillVideo(BYTE* data, LONG length, LONGLONG frame) {
  // A diagonal ramp that moves one step a frame, with the frame number in the first bytes.
  for (LONG i = 0; i < length; ++i) data[i] = static_cast<BYTE>((i / 7 + frame * 4) & 0xFF);
  for (int b = 0; b < 8 && b < length; ++b) data[b] = static_cast<BYTE>(frame >> (8 * b));
}

void CapturePin::FillAudio(BYTE* data, LONG length, LONGLONG firstSample) {
  CAutoLock lock(&m_formatLock);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(m_format.Format());
  auto* out = reinterpret_cast<int16_t*>(data);
  LONG frames = length / wave->nBlockAlign;
  for (LONG i = 0; i < frames; ++i) {
    double phase = 2.0 * M_PI * 1000.0 * double(firstSample + i) / wave->nSamplesPerSec;
    auto value = static_cast<int16_t>(std::lround(8000.0 * std::sin(phase)));
    for (int c = 0; c < wave->nChannels; ++c) out[i * wave->nChannels + c] = value;
  }
}

void CapturePin::Stream(std::chrono::steady_clock::time_point start) {
  REFERENCE_TIME period;  // per buffer, 100 ns
  LONGLONG unitsPerBuffer;
  {
    CAutoLock lock(&m_formatLock);
    if (m_kind == Kind::Video) {
      period = reinterpret_cast<const VIDEOINFOHEADER*>(m_format.Format())->AvgTimePerFrame;
      unitsPerBuffer = 1;
    } else {
      period = 400000;
      unitsPerBuffer =
          reinterpret_cast<const WAVEFORMATEX*>(m_format.Format())->nSamplesPerSec / 25;
    }
  }
  media::Y4mReader pictures;
  media::WavReader sound;
  std::string error;
  const bool fromFile = !m_file.empty();
  // A file gone since the device was listed ends its stream at once, said as a clip's end is.
  if (fromFile && !(m_kind == Kind::Video ? OpenClip(m_file, pictures, error)
                                          : OpenSound(m_file, sound, error))) {
    std::fprintf(stderr, "%s: %s\n", m_name.c_str(), error.c_str());
    Ended(0);
    DeliverEndOfStream();
    return;
  }
  for (LONGLONG n = 0; !m_stop; ++n) {
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(n * period * 100));
    // Once stopped, only the last period begun before the stop may still come; before, none past
    // the decided moment.
    if (m_stop ? !LastBeforeStop(n, period) : PastTheMoment(n, period)) break;
    if (Dropped(n)) continue;
    IMediaSample* sample = nullptr;
    if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) break;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG length = BufferBytes();
    if (length > sample->GetSize()) length = sample->GetSize();
    if (fromFile) {
      length = m_kind == Kind::Video ? ReadPicture(pictures, data, length, n)
                                     : ReadSound(sound, data, length);
      if (length == 0) {
        sample->Release();
        Ended(n);
        DeliverEndOfStream();
        break;
      }
    } else if (m_kind == Kind::Video) {
      FillVideo(data, length, n);
    } else {
      FillAudio(data, length, n * unitsPerBuffer);
    }
    sample->SetActualDataLength(length);
    REFERENCE_TIME t0 = n * period, t1 = (n + 1) * period;
    sample->SetTime(&t0, &t1);
    LONGLONG m0 = n * unitsPerBuffer, m1 = (n + 1) * unitsPerBuffer;
    sample->SetMediaTime(&m0, &m1);
    sample->SetSyncPoint(TRUE);
    HRESULT hr = Deliver(sample);
    sample->Release();
    if (hr != S_OK) break;
    ++m_delivered;
  }
}

std::vector<Kr4CaptureDevice> CategoryDevices(REFCLSID category) {
  std::vector<Kr4CaptureDevice> matching;
  Kind kind;
  if (category == CLSID_VideoInputDeviceCategory) kind = Kind::Video;
  else if (category == CLSID_AudioInputDeviceCategory) kind = Kind::Audio;
  else return matching;
  for (DeviceEntry& device : ListedDevices()) {
    if (device.kind != kind) continue;
    matching.push_back({device.name, [device](REFIID iid, void** object) -> HRESULT {
                          auto* filter = new (std::nothrow) TestCaptureFilter(device);
                          if (!filter) return E_OUTOFMEMORY;
                          filter->NonDelegatingAddRef();
                          HRESULT hr = filter->NonDelegatingQueryInterface(iid, object);
                          filter->NonDelegatingRelease();
                          return hr;
                        }});
  }
  return matching;
}

const Kr4CaptureDeviceRegistration gRegistration(CategoryDevices);

}  // namespace
