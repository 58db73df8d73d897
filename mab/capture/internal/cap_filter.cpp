/*
 * Holds one DirectShow filter with the input and output pin chosen for it, and links such wrappers
 * output to input inside a graph. Pins are found by walking the filter's pin list with a test; the
 * finder returns a reference, and the pin setters take that reference over until the pin is
 * replaced or the wrapper dies. The null renderer and the grabber create their filter in the
 * constructor but look up their pins in their init step, so that step has to come before
 * connecting.
 */
#include "mab/capture/internal/cap_filter.h"

#include "com/activation.h"
#include "general/os/os_debug.h"
#include "mab/capture/internal/cap_ds_utils.h"

namespace {

const char kFilterCategory[] = "CAP_Filter";

#define CAP_FILTER_FAILED(what, hr)                                                      \
  do {                                                                                   \
    char text[MAX_ERROR_TEXT_LEN];                                                       \
    AMGetErrorText(hr, text, MAX_ERROR_TEXT_LEN);                                        \
    OS_DebugWarning(kFilterCategory, __FILE__, __LINE__, what " failed, error =%d [%s]", \
                    (int)(hr), text);                                                    \
  } while (0)

// A pin without the property interface is logged and counts as not being a capture pin, so the
// search simply moves on to the next one.
bool InCaptureCategory(IPin* pin) {
  IKsPropertySet* properties = nullptr;
  HRESULT hr = pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties));
  if (FAILED(hr)) {
    CAP_FILTER_FAILED("QueryInterface", hr);
    return false;
  }
  GUID category = GUID_NULL;
  DWORD returned = 0;
  hr = properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                       sizeof category, &returned);
  properties->Release();
  // The returned size is checked too, so a short answer is never compared as if it were a full
  // GUID.
  return SUCCEEDED(hr) && returned == sizeof category && category == PIN_CATEGORY_CAPTURE;
}

// The first pin of the filter that passes the test, with a reference.
template <typename Test>
IPin* FirstPin(IBaseFilter* filter, Test test) {
  IEnumPins* pins = nullptr;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr)) {
    CAP_FILTER_FAILED("EnumPins", hr);
    return nullptr;
  }
  hr = pins->Reset();
  if (FAILED(hr)) CAP_FILTER_FAILED("Reset", hr);
  IPin* pin = nullptr;
  IPin* found = nullptr;
  // Next hands out each pin with a reference. A rejected pin gives it back at once, while the
  // match keeps it for the caller and ends the loop before another call can overwrite it.
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    if (test(pin)) found = pin;
    else pin->Release();
  }
  pins->Release();
  return found;
}

}  // namespace

CAP_Filter::CAP_Filter(IBaseFilter* filter) : m_filter(filter) {
  if (m_filter) m_filter->AddRef();
}

CAP_Filter::~CAP_Filter() {
  cap::Drop(m_inputPin);
  cap::Drop(m_outputPin);
  cap::Drop(m_filter);
}

// Takes over the caller's reference without adding one, so pass a pin fresh from getPin or
// findCapturePin and do not release it afterwards.
void CAP_Filter::setInputPin(IPin* pin) {
  cap::Drop(m_inputPin);
  m_inputPin = pin;
}

void CAP_Filter::setOutputPin(IPin* pin) {
  cap::Drop(m_outputPin);
  m_outputPin = pin;
}

IPin* CAP_Filter::getPin(PIN_DIRECTION direction) {
  if (!m_filter) return nullptr;
  return FirstPin(m_filter, [direction](IPin* pin) {
    PIN_INFO info{};
    HRESULT hr = pin->QueryPinInfo(&info);
    if (FAILED(hr)) {
      CAP_FILTER_FAILED("QueryPinInfo", hr);
      return false;
    }
    // QueryPinInfo adds a reference to the owning filter; without this release the filter would
    // outlive its wrapper.
    if (info.pFilter) info.pFilter->Release();
    return info.dir == direction;
  });
}

IPin* CAP_Filter::findCapturePin() {
  if (!m_filter) {
    OS_DebugWarning(kFilterCategory, __FILE__, __LINE__, "findCapturePin: teh base filter is null");
    return nullptr;
  }
  return FirstPin(m_filter, InCaptureCategory);
}

bool CAP_Filter::connectTo(IFilterGraph* graph, CAP_Filter* destination) {
  // The order of the tests matters: destination has to be known non-null before its input pin is
  // read.
  const char* missing = !m_outputPin   ? "cannot connect : the output pin is NULL!!!"
                        : !destination ? "cannot connect : the destination filter is NULL!!!"
                        : !destination->m_inputPin ? "cannot connect : the input pin is NULL!!!"
                                                   : nullptr;
  if (missing) {
    OS_DebugWarning("connectTo", __FILE__, __LINE__, "%s", missing);
    return false;
  }
  // Handing the type on lets the destination ask for the same one when it connects to the next
  // filter. Only the pointer is passed, so the type must outlive both wrappers' use of it.
  destination->setMediaType(m_mediaType);
  if (m_mediaType) {
    // Only asked: the connection below decides.
    m_outputPin->QueryAccept(m_mediaType);
    destination->m_inputPin->QueryAccept(m_mediaType);
  }
  HRESULT hr = graph->ConnectDirect(m_outputPin, destination->m_inputPin, m_mediaType);
  // The second try leaves the type to the two pins. Without a set type the first call already did
  // that, so it is not repeated.
  if (FAILED(hr) && m_mediaType)
    hr = graph->ConnectDirect(m_outputPin, destination->m_inputPin, nullptr);
  if (FAILED(hr)) {
    CAP_FILTER_FAILED("connection between pins", hr);
    dumpMediaType(m_mediaType);
    return false;
  }
  return true;
}

bool CAP_Filter::disconnect(IFilterGraph* graph) {
  if (!m_outputPin) {
    OS_DebugWarning(kFilterCategory, __FILE__, __LINE__,
                    "cannot disconnect : the output pin is NULL!!!");
    return false;
  }
  HRESULT hr = graph->Disconnect(m_outputPin);
  if (FAILED(hr)) {
    CAP_FILTER_FAILED("disconnection between pins", hr);
    return false;
  }
  return true;
}

CAP_NullFilter::CAP_NullFilter() {
  CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&m_filter));
}

bool CAP_NullFilter::init() {
  setInputPin(getPin(PINDIR_INPUT));
  return m_inputPin != nullptr;
}

CAP_Grabber::CAP_Grabber() {
  HRESULT hr = S_OK;
  CAP_SampleGrabberFilter* created = CAP_SampleGrabberFilter::Create(&hr);
  if (!created) return;
  created->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) {
    // Both interfaces are queried under a temporary reference. The release below then leaves the
    // object to the references obtained here, or destroys it if creation reported a failure.
    created->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&m_filter));
    created->NonDelegatingQueryInterface(IID_ICAP_SampleGrabber,
                                         reinterpret_cast<void**>(&m_grabber));
  }
  created->NonDelegatingRelease();
}

CAP_Grabber::~CAP_Grabber() {
  // Detached first because the base class still holds the filter at this point, and a late sample
  // must not reach a context that is going away.
  if (m_grabber) m_grabber->setSampleCallback(nullptr, nullptr);
  cap::Drop(m_grabber);
}

bool CAP_Grabber::setCallback(CAP_SampleCallback callback, void* context) {
  m_callback = callback;
  m_context = context;
  return m_grabber && SUCCEEDED(m_grabber->setSampleCallback(callback, context));
}

// On success the caller owns the copied format block and has to free it with FreeMediaType.
bool CAP_Grabber::getConnectedMediaType(AM_MEDIA_TYPE* mediaType) {
  return m_grabber && SUCCEEDED(m_grabber->getConnectedType(mediaType));
}

bool CAP_Grabber::initFor(const GUID& majorType) {
  if (!m_grabber) return false;
  setInputPin(getPin(PINDIR_INPUT));
  setOutputPin(getPin(PINDIR_OUTPUT));
  CMediaType accepted(&majorType);
  return SUCCEEDED(m_grabber->setAcceptedType(&accepted)) && m_inputPin && m_outputPin;
}
