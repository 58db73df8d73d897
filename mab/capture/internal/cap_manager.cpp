/*
 * Builds and drives one DirectShow graph holding two separate chains, sound and picture, each
 * running from a capturer through a grabber to a null renderer. Initialising creates the graph,
 * lists the usable devices and makes the grabbers and renderers; after that a chain is added,
 * connected and given its callback before the graph runs. Samples leave through the grabber
 * callbacks, whose adapters turn them into calls on the owner. Teardown goes the other way: stop,
 * disconnect, remove, then delete. Both chains share the graph and its single entry in the running
 * object table.
 */
#include "mab/capture/internal/cap_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/runtime.h"
#include "general/os/os_config.h"
#include "general/os/os_debug.h"
#include "mab/capture/internal/cap_ds_utils.h"
#include "media_files/stop_deadline.h"

namespace {

const char kCategory[] = "CAP_Manager";
const char kExcludedPrefix[] = "Kalemforge Capture";
// sizeof also counts the closing zero: 19 bytes for the array, 18 characters to compare.
constexpr size_t kExcludedLength = sizeof kExcludedPrefix - 1;

const char* CreationError(HRESULT hr) {
  return hr == REGDB_E_CLASSNOTREG ? "REGDB_E_CLASSNOTREG" : "CLASS_E_NOAGGREGATION";
}

const char* BagError(HRESULT hr) {
  switch (hr) {
    case E_POINTER:
      return "E_POINTER";
    case E_FAIL:
      return "E_FAIL";
    case E_INVALIDARG:
      return "E_INVALIDARG";
    default:
      return "unknown error";
  }
}

// Device listing is one at a time across the process.
std::mutex gListing;

// The device's name as single bytes (the low byte of each code unit), cut to fit.
bool ReadName(IMoniker* moniker, char* name) {
  IPropertyBag* bag = nullptr;
  HRESULT hr =
      moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
  VARIANT value;
  // An empty variant lets the bag return the value in its own type, and makes the variant valid
  // before the read.
  VariantInit(&value);
  if (SUCCEEDED(hr)) hr = bag->Read(u"FriendlyName", &value, nullptr);
  if (bag) bag->Release();
  if (FAILED(hr)) {
    OS_DebugWarning("CAP_Engine::retrieveDrivers", __FILE__, __LINE__, "%s", BagError(hr));
    return false;
  }
  // A null string has length 0 and ends up as an empty name, which still counts as read.
  UINT length = SysStringLen(value.bstrVal);
  UINT i = 0;
  // The last byte is kept for the terminator. Masking changes characters above 0xFF: U+00E9
  // becomes byte 0xE9, but U+0142 becomes 0x42, the letter B.
  for (; i < length && i < CAP_Manager::kNameBytes - 1; ++i)
    name[i] = static_cast<char>(value.bstrVal[i] & 0xFF);
  name[i] = '\0';
  VariantClear(&value);
  return true;
}

// Runs on the graph's streaming thread. The data pointer belongs to the sample, so it is only good
// while that sample is held.
HRESULT Adapter(void* context, IMediaSample* sample, bool video) {
  if (!sample) return video ? S_OK : E_POINTER;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  LONGLONG start = 0, end = 0;
  // Media times are the stream's own counters, not clock times. A sample without them is passed on
  // as 0 to 0, which the sink cannot tell from a real pair of zeros.
  if (FAILED(sample->GetMediaTime(&start, &end))) start = end = 0;
  auto* owner = static_cast<CAP_SampleSink*>(context);
  if (video) owner->onVideoSample(start, end, data, sample->GetActualDataLength());
  else owner->onAudioSample(start, end, data, sample->GetActualDataLength());
  return S_OK;
}

// A null sample is turned into the sink's end-of-video call. The sound has no such signal: there a
// null sample is answered with E_POINTER and the sink hears nothing.
HRESULT VideoAdapter(void* context, IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL) {
  if (sample) return Adapter(context, sample, true);
  static_cast<CAP_SampleSink*>(context)->onVideoEnd();
  return S_OK;
}

HRESULT AudioAdapter(void* context, IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL) {
  return Adapter(context, sample, false);
}

}  // namespace

// CoInitialize acts on the calling thread only, and the object creation in init needs COM ready on
// the thread that runs it.
CAP_Manager::CAP_Manager(CAP_SampleSink* owner) : m_owner(owner) { CoInitialize(nullptr); }

CAP_Manager::~CAP_Manager() {
  if (m_initialised) finalize();
}

bool CAP_Manager::init() {
  HRESULT hr =
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                       IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph));
  if (FAILED(hr)) {
    OS_DebugError("CAP_Engine::initDirectShow", __FILE__, __LINE__,
                  "cannot create coinstance for CLSID_FilterGraph: %s", CreationError(hr));
    return false;
  }
  // These results are not checked here; run, stop and finalize test the control and event pointers
  // for null before using them.
  m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_mediaControl));
  m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_mediaEvent));
  m_graph->QueryInterface(IID_IAMGraphStreams, reinterpret_cast<void**>(&m_graphStreams));
  hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                        reinterpret_cast<void**>(&m_deviceEnumerator));
  if (FAILED(hr)) {
    OS_DebugError("CAP_Engine::initDirectShow", __FILE__, __LINE__, "cannot create coinstance : %s",
                  CreationError(hr));
    return false;
  }
  // Needs the device enumerator made just above. The results are ignored on purpose of the flow: a
  // machine with no sound or no video device still initialises, with a count of 0.
  listDevices(m_audio);
  listDevices(m_video);
  m_audio.grabber = new CAP_AudioGrabber();
  m_audio.nullRenderer = new CAP_NullFilter();
  m_video.grabber = new CAP_VideoGrabber();
  m_video.nullRenderer = new CAP_NullFilter();
  // Success depends on all four helper filters existing, not on any device being found.
  m_initialised = m_audio.grabber->filter() && m_video.grabber->filter() &&
                  m_audio.nullRenderer->filter() && m_video.nullRenderer->filter();
  return m_initialised;
}

// Fills the chain's name and capturer slots in step. A device is kept if its name can be read, its
// filter can be created and joins a trial graph, and its name does not carry the excluded prefix.
bool CAP_Manager::listDevices(Chain& chain) {
  chain.count = 0;
  std::lock_guard<std::mutex> listing(gListing);
  // A throwaway graph for trying out filters. If it cannot be created, the trial is skipped and
  // devices are not rejected for it.
  IFilterGraph* trial = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                   reinterpret_cast<void**>(&trial));
  IEnumMoniker* devices = nullptr;
  HRESULT hr = m_deviceEnumerator->CreateClassEnumerator(
      chain.video ? CLSID_VideoInputDeviceCategory : CLSID_AudioInputDeviceCategory, &devices, 0);
  // An empty category gives S_FALSE and a null enumerator, which a plain SUCCEEDED test would let
  // through to the calls below.
  if (hr != S_OK) {
    OS_DebugWarning("createCaptureDevice", __FILE__, __LINE__, "Unable to find %s drivers",
                    chain.video ? "video" : "audio");
    cap::Drop(trial);
    return false;
  }
  devices->Reset();
  IMoniker* moniker = nullptr;
  // Only as many devices as there are slots; a skipped device keeps none.
  while (chain.count < kMaxDevices && devices->Next(1, &moniker, nullptr) == S_OK) {
    // The name goes straight into the next free slot. If the first device is rejected, the second
    // overwrites its name in slot 0, so only names below count are meaningful.
    char* name = chain.names[chain.count];
    IBaseFilter* filter = nullptr;
    bool usable = ReadName(moniker, name);
    if (usable) {
      moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
      if (!filter)
        OS_DebugWarning(kCategory, __FILE__, __LINE__, "unexpected NULL filter for device %s",
                        name);
      usable = filter != nullptr;
    }
    if (usable && trial) {
      usable = SUCCEEDED(trial->AddFilter(filter, u"Test"));
      // Taken out again at once, so that the filter is free to join the real graph later.
      if (usable) trial->RemoveFilter(filter);
      else
        OS_DebugWarning(kCategory, __FILE__, __LINE__, "Impossible to add filter for device %s",
                        name);
    }
    // The name must be longer than the prefix: one of exactly 18 characters equal to it stays
    // listed, one of 19 or more starting with it is left out.
    if (usable && strlen(name) > kExcludedLength &&
        strncmp(name, kExcludedPrefix, kExcludedLength) == 0)
      usable = false;
    if (usable) {
      chain.capturers[chain.count] =
          chain.video ? static_cast<CAP_Capturer*>(new CAP_VideoCapturer(name, 1, filter))
                      : new CAP_AudioCapturer(name, 0, filter);
      ++chain.count;
    }
    // Gives back the reference from BindToObject, for kept and rejected devices alike.
    cap::Drop(filter);
    moniker->Release();
  }
  devices->Release();
  cap::Drop(trial);
  return true;
}

// A filled chain returns true whatever capturer is passed, so changing the device takes
// removeFilters first. For sound, failures in the later steps do not affect the result; for video,
// each initialisation must succeed.
bool CAP_Manager::addFilters(Chain& chain, CAP_Capturer* capturer) {
  if (chain.current) {
    OS_DebugWarning(kCategory, __FILE__, __LINE__,
                    chain.video ? "filters already added!" : "capturer already added!");
    return true;
  }
  if (!capturer || !m_graph) return false;
  // Set before anything can fail, so after a failed attempt the chain still counts as filled and
  // has to be removed before the next try.
  chain.current = capturer;
  HRESULT hr =
      m_graph->AddFilter(capturer->filter(), chain.video ? u"videoCapture" : u"audioCapture");
  if (FAILED(hr) && chain.video) return false;
  int captureInit = capturer->initCapturer();
  m_graph->AddFilter(chain.grabber->filter(), chain.video ? u"videoGrabber" : u"audioGrabber");
  bool grabberInit = chain.grabber->init();
  m_graph->AddFilter(chain.nullRenderer->filter(),
                     chain.video ? u"videoNullRenderer" : u"audioNullRenderer");
  bool nullInit = chain.nullRenderer->init();
  return !chain.video || (captureInit == 0 && grabberInit && nullInit);
}

bool CAP_Manager::connectFilters(Chain& chain) {
  if (chain.connected) {
    OS_DebugWarning(kCategory, __FILE__, __LINE__, "already connected!!");
    return true;
  }
  if (!chain.current || !chain.current->filter()) {
    OS_DebugWarning(kCategory, __FILE__, __LINE__,
                    chain.video ? "video filters not added!" : "audio filters not added!");
    return false;
  }
  // Marked before linking, so that disconnectFilters also undoes a chain that was only half
  // joined. A failed link does not change the return value: true means that linking was attempted.
  chain.connected = true;
  // The links are made from the device downwards, because connectTo passes the capturer's media
  // type to the grabber, which then offers it to the renderer.
  if (!chain.current->connectTo(m_graph, chain.grabber) && !chain.video)
    OS_DebugWarning(kCategory, __FILE__, __LINE__,
                    "connecting pins between capturer and grabber FAILED");
  AM_MEDIA_TYPE connected{};
  if (chain.grabber->getConnectedMediaType(&connected)) {
    dumpMediaType(&connected);
    // Frees the format block that came with the copied type; the structure itself is on the stack.
    FreeMediaType(connected);
  }
  if (!chain.grabber->connectTo(m_graph, chain.nullRenderer) && !chain.video)
    OS_DebugWarning(kCategory, __FILE__, __LINE__,
                    "connecting pins between grabber and null renderer FAILED");
  // The cookie serves both chains, so a graph already registered by one is not registered again by
  // the other.
  if (m_rotCookie == 0) registerROT();
  return true;
}

// Switching off clears both the function and its context. The result only tells that a grabber and
// an owner exist.
bool CAP_Manager::setCallback(Chain& chain, bool on) {
  if (!chain.grabber || !m_owner) return false;
  chain.grabber->setCallback(on ? (chain.video ? VideoAdapter : AudioAdapter) : nullptr,
                             on ? m_owner : nullptr);
  return true;
}

// Has to run before removeFilters, which clears the current capturer that is used here.
bool CAP_Manager::disconnectFilters(Chain& chain) {
  if (!chain.connected) return true;
  chain.current->disconnect(m_graph);
  chain.grabber->disconnect(m_graph);
  chain.connected = false;
  unregisterROT();
  return true;
}

// Only takes the filters out of the graph. The wrappers stay alive, so the same capturer can be
// added again.
bool CAP_Manager::removeFilters(Chain& chain) {
  if (!chain.current) {
    OS_DebugWarning(kCategory, __FILE__, __LINE__, "filters already removed!");
    return true;
  }
  m_graph->RemoveFilter(chain.current->filter());
  m_graph->RemoveFilter(chain.grabber->filter());
  m_graph->RemoveFilter(chain.nullRenderer->filter());
  chain.current = nullptr;
  return true;
}

// Call only once the chain's filters are removed, since the current capturer is one of the objects
// deleted here.
void CAP_Manager::deleteChain(Chain& chain) {
  for (CAP_Capturer*& capturer : chain.capturers) {
    delete capturer;
    capturer = nullptr;
  }
  chain.count = 0;
  delete chain.grabber;
  delete chain.nullRenderer;
  chain.grabber = nullptr;
  chain.nullRenderer = nullptr;
}

bool CAP_Manager::run() {
  if (!m_mediaControl) {
    OS_DebugError(kCategory, __FILE__, __LINE__,
                  "Unable to Run MediaControl, mediaControl is NULL !!");
    return false;
  }
  HRESULT hr = m_mediaControl->Run();
  // S_FALSE means that the graph is still on its way to running; it counts as success.
  if (hr == S_FALSE) OS_DebugInfo(kCategory, __FILE__, __LINE__, "Start of Run ...");
  if (SUCCEEDED(hr)) return true;
  char text[MAX_ERROR_TEXT_LEN];
  AMGetErrorText(hr, text, MAX_ERROR_TEXT_LEN);
  OS_DebugError(kCategory, __FILE__, __LINE__, "Run of MediaControl failed, error =%d [%s]",
                static_cast<int>(hr), text);
  return false;
}

// The pause's settling and the wait for the graph's end keep to the stop's deadline.
bool CAP_Manager::stop() {
  if (!m_mediaControl) return false;
  using Clock = std::chrono::steady_clock;
  // Taken once at the start, so both waits below draw on the same time allowance.
  const media::Deadline deadline = media::StopDeadlineFrom(Clock::now());
  m_mediaControl->Pause();
  // Waits 100 ms, or less if the deadline is nearer: with 60 ms left it sleeps 60.
  std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
  // The devices stop before their grabbers (the graph stops its renderers first): a picture of
  // a period begun before the stop then reaches the grabber instead of a stopped pin. The sound
  // stops first, so that its end lies within the pictures' run, whose last may be slow to code.
  for (const Chain* chain : {&m_audio, &m_video})
    if (chain->current && chain->current->filter()) chain->current->filter()->Stop();
  m_mediaControl->StopWhenReady();
  LONG code = 0;
  // At most one second, rounded up so that a remaining 0.4 ms still waits 1 ms. If the deadline
  // has passed by 5 ms, this gives -5, which is raised to 0 below; a wait of -1 would mean
  // forever.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      std::min(deadline, Clock::now() + std::chrono::seconds(1)) - Clock::now());
  if (m_mediaEvent)
    m_mediaEvent->WaitForCompletion(LONG(std::max<int64_t>(left.count(), 0)), &code);
  return true;
}

bool CAP_Manager::finalize() {
  // A graph the engine's stop has stopped already needs no second pause: it would only hold
  // up the teardown.
  OAFilterState state = State_Stopped;
  // The zero timeout asks for the state without waiting. If the question fails, the graph is
  // stopped to be sure.
  if (m_mediaControl && (FAILED(m_mediaControl->GetState(0, &state)) || state != State_Stopped))
    stop();
  disconnectFilters(m_audio);
  if (m_audio.current) removeFilters(m_audio);
  disconnectFilters(m_video);
  if (m_video.current) removeFilters(m_video);
  // Both chains are out of the graph by now, so nothing in it still uses the wrappers.
  deleteChain(m_audio);
  deleteChain(m_video);
  cap::Drop(m_deviceEnumerator);
  cap::Drop(m_mediaControl);
  cap::Drop(m_mediaEvent);
  cap::Drop(m_graphStreams);
  // Disconnecting skips a chain that was not connected, so a leftover entry is revoked here,
  // before the graph it points to is released.
  unregisterROT();
  cap::Drop(m_graph);
  m_initialised = false;
  return true;
}

bool CAP_Manager::addAudioFilters(CAP_AudioCapturer* capturer) {
  return addFilters(m_audio, capturer);
}
bool CAP_Manager::connectAudioFilters() { return connectFilters(m_audio); }
bool CAP_Manager::setAudioCallback(bool on) { return setCallback(m_audio, on); }
bool CAP_Manager::disconnectAudioFilters() { return disconnectFilters(m_audio); }
bool CAP_Manager::removeAudioFilters() { return removeFilters(m_audio); }
bool CAP_Manager::addVideoFilters(CAP_VideoCapturer* capturer) {
  return addFilters(m_video, capturer);
}
bool CAP_Manager::connectVideoFilters() { return connectFilters(m_video); }
bool CAP_Manager::setVideoCallback(bool on) { return setCallback(m_video, on); }
bool CAP_Manager::disconnectVideoFilters() { return disconnectFilters(m_video); }
bool CAP_Manager::removeVideoFilters() { return removeFilters(m_video); }

// Publishes the graph so that graph viewing tools can attach to it. It is off by default, and any
// setting other than "false" turns it on. The cookie stays 0 when nothing was registered.
void CAP_Manager::registerROT() {
  m_rotCookie = 0;
  if (strcmp(OS_ConfigGetString("registerROT", "false"), "false") == 0) return;
  IRunningObjectTable* table = nullptr;
  if (FAILED(GetRunningObjectTable(0, &table))) return;
  char name[64];
  // This is the name pattern such tools look for. It takes 33 characters, well within the buffer,
  // and uses only the low 32 bits of the graph's address.
  snprintf(name, sizeof name, "FilterGraph %08x pid %08x",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_graph)),
           static_cast<unsigned>(GetCurrentProcessId()));
  std::u16string wide(name, name + strlen(name));
  IMoniker* moniker = nullptr;
  if (SUCCEEDED(CreateItemMoniker(u"!", wide.c_str(), &moniker))) {
    // Flags of 0 make a weak registration: the table does not keep the graph alive, so the entry
    // must be revoked first.
    table->Register(0, m_graph, moniker, &m_rotCookie);
    moniker->Release();
  }
  table->Release();
}

void CAP_Manager::unregisterROT() {
  if (m_rotCookie == 0) return;
  IRunningObjectTable* table = nullptr;
  if (SUCCEEDED(GetRunningObjectTable(0, &table))) {
    table->Revoke(m_rotCookie);
    table->Release();
  }
  // Cleared even if the table could not be reached, so a later call does nothing.
  m_rotCookie = 0;
}

// An index outside the list, such as the engine's -1 for no selection, gives null. The manager
// keeps ownership, and the pointer is good until finalize deletes the chain.
CAP_AudioCapturer* CAP_Manager::getAudioCapturer(int index) const {
  return index >= 0 && index < m_audio.count
             ? static_cast<CAP_AudioCapturer*>(m_audio.capturers[index])
             : nullptr;
}

// The downcast holds because listDevices puts only video capturers into the video chain.
CAP_VideoCapturer* CAP_Manager::getVideoCapturer(int index) const {
  return index >= 0 && index < m_video.count
             ? static_cast<CAP_VideoCapturer*>(m_video.capturers[index])
             : nullptr;
}
