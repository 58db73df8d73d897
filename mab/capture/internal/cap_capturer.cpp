/*
 * Negotiates formats with a DirectShow capture pin and keeps a private copy of the media type the
 * pin reports. Initialisation must come first, since it finds the pin and its stream
 * configuration, on which later format calls depend. Setting a format is judged by comparing the
 * resulting values with the request, so a call the device accepts can still return a mismatch
 * code. Audio caches rate and channels at each change, while video reads them lazily behind a
 * validity flag.
 */
#include "mab/capture/internal/cap_capturer.h"

#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/util/result_codes.h"
#include "mab/capture/internal/cap_ds_utils.h"

namespace {

const char kCapturerCategory[] = "CAP_Capturer";

// The format must take an int and then a string, in that order.
void LogFailure(const char* format, HRESULT hr) {
  char text[MAX_ERROR_TEXT_LEN];
  AMGetErrorText(hr, text, MAX_ERROR_TEXT_LEN);
  OS_DebugWarning(kCapturerCategory, __FILE__, __LINE__, format, static_cast<int>(hr), text);
}

}  // namespace

// Only the name pointer is kept, so the string must outlive the capturer.
CAP_Capturer::CAP_Capturer(const char* name, int kind, IBaseFilter* filter)
    : CAP_Filter(filter), m_kind(kind), m_name(name) {}

CAP_Capturer::~CAP_Capturer() {
  freeCurrent();
  if (m_streamConfig) m_streamConfig->Release();
}

// Pointers obtained earlier from mediaType() dangle after this call.
void CAP_Capturer::freeCurrent() {
  if (m_current) DeleteMediaType(m_current);
  m_current = nullptr;
}

// GetFormat allocates the type and the capturer owns it. The old one is freed first, so a failed
// read leaves m_current null, and format calls then return early until initCapturer reads it
// again.
bool CAP_Capturer::readCurrentFormat() {
  freeCurrent();
  return m_streamConfig && SUCCEEDED(m_streamConfig->GetFormat(&m_current)) && m_current;
}

int CAP_Capturer::initCapturer() {
  IPin* pin = findCapturePin();
  if (!pin) {
    OS_DebugWarning(kCapturerCategory, __FILE__, __LINE__, "cannot find a capture pin!!");
    pin = getPin(PINDIR_OUTPUT);
  }
  setOutputPin(pin);
  if (!pin) {
    OS_DebugWarning(kCapturerCategory, __FILE__, __LINE__, "cannot find an output pin!!");
    return OS_ERR_INTERNAL;
  }
  if (m_streamConfig) {
    OS_DebugWarning(kCapturerCategory, __FILE__, __LINE__, "the configurator is not null!");
    m_streamConfig->Release();
    m_streamConfig = nullptr;
  }
  // A pin without this interface is only logged and the result stays 0; format calls check
  // m_streamConfig themselves.
  if (FAILED(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&m_streamConfig))))
    OS_DebugWarning(kCapturerCategory, __FILE__, __LINE__,
                    "cannot retreive stream config interface!!");
  else readCurrentFormat();
  return 0;
}

int CAP_AudioCapturer::initCapturer() {
  int result = CAP_Capturer::initCapturer();
  m_sampleRate = m_channels = -1;
  if (m_current) getMediaTypeAudio(m_current, &m_sampleRate, &m_channels);
  return result;
}

int CAP_AudioCapturer::setFormat(int sampleRate, int channels) {
  // With nothing to configure the request counts as met, unlike the video version, which returns
  // an error.
  if (!m_current || !m_streamConfig) return 0;
  // Starting from a copy of the current type leaves the pin's own type untouched if the device
  // refuses.
  CMediaType wanted(*m_current);
  setMediaTypeAudioPCM(&wanted, sampleRate, channels);
  if (SUCCEEDED(m_streamConfig->SetFormat(&wanted))) {
    freeCurrent();
    m_current = CreateMediaType(&wanted);
  } else {
    // After a refusal the device's actual format is read back, so the checks below can still
    // succeed if it already matches.
    readCurrentFormat();
  }
  dumpMediaType(m_current);
  m_sampleRate = m_channels = -1;
  if (m_current) getMediaTypeAudio(m_current, &m_sampleRate, &m_channels);
  if (m_sampleRate != sampleRate) return MAB_ERR_SAMPLE_RATE;
  return m_channels != channels ? MAB_ERR_CHANNEL_MODE : 0;
}

int CAP_AudioCapturer::getFormat(int* sampleRate, int* channels) const {
  if (sampleRate) *sampleRate = m_sampleRate;
  if (channels) *channels = m_channels;
  return 0;
}

int CAP_VideoCapturer::initCapturer() {
  int result = CAP_Capturer::initCapturer();
  m_width = m_height = -1;
  m_frameRate = 0;
  m_formatValid = false;
  return result;
}

HRESULT CAP_VideoCapturer::trySetFormat(int width, int height, float frameRate, int code) {
  CMediaType wanted;
  setMediaTypeVideoFormat(&wanted, width, height, frameRate, code);
  return m_streamConfig->SetFormat(&wanted);
}

int CAP_VideoCapturer::setFormat(int width, int height, float frameRate, int code) {
  // Sizes are rounded down to multiples of 8, so 357 x 290 asks for 352 x 288, and the read-back
  // is compared with these rounded values.
  int w = width / 8 * 8, h = height / 8 * 8;
  if (!m_current || !m_streamConfig) return MAB_ERR_VIDEO_SIZE;
  int current = 0;
  getFormat(nullptr, nullptr, nullptr, &current);
  bool known = code == cap::kFormatI420 || code == 24 || code == 32 || code == cap::kFormatYUY2;
  if (current == code && known) {
    CMediaType wanted;
    setMediaTypeVideoFormat(&wanted, w, h, frameRate, code);
    // An identical type is not sent again.
    if (!(CMediaType(*m_current) == wanted) && FAILED(m_streamConfig->SetFormat(&wanted)))
      return MAB_ERR_VIDEO_SIZE;
  } else {
    // The device's own order of preference when the code is not its current one.
    static const struct {
      int code;
      const char* next;
    } kOrder[] = {
        {cap::kFormatI420, "SetFormat failed, error =%d [%s], trying to set RGB24 format"},
        {24, "SetFormat failed, error =%d [%s], trying to set YUV2 format"},
        {cap::kFormatYUY2, "SetFormat failed, error =%d [%s], trying to set RGB32 format"},
        {32, nullptr}};
    bool set = false;
    // The walk starts at I420 whatever code was asked for, and the first accepted step wins, so
    // callers must look at formatCode() for the real result.
    for (const auto& step : kOrder) {
      HRESULT hr = trySetFormat(w, h, frameRate, step.code);
      if (SUCCEEDED(hr)) {
        set = true;
        break;
      }
      if (step.next) LogFailure(step.next, hr);
    }
    if (!set) return MAB_ERR_VIDEO_SIZE;
  }
  // Dropping the cache forces the next getFormat to ask the device instead of returning the values
  // from before the change.
  m_formatValid = false;
  int readWidth = -1, readHeight = -1;
  float readRate = -1;
  getFormat(&readWidth, &readHeight, &readRate, nullptr);
  dumpMediaType(m_current);
  if (readWidth != w || readHeight != h || readWidth == -1 || readHeight == -1)
    return MAB_ERR_VIDEO_SIZE;
  // Rates are compared as rounded whole numbers: 29.97 and 30 both give 30 and match, while 25
  // against 29.97 fails.
  if (readRate == -1 || int(frameRate + 0.5f) != int(readRate + 0.5f)) return MAB_ERR_FRAME_RATE;
  return 0;
}

int CAP_VideoCapturer::getFormat(int* width, int* height, float* frameRate, int* code) {
  if (!m_current || !m_streamConfig) return MAB_ERR_VIDEO_DEVICE_CONFIG;
  // An unknown rate of -1 fails this test, so the device is asked again on each call until a rate
  // is known, though the result depends on the size alone.
  if (!(m_formatValid && m_width >= 0 && m_height >= 0 && m_frameRate >= 0)) {
    if (!readCurrentFormat()) return MAB_ERR_VIDEO_DEVICE_CONFIG;
    m_width = m_height = -1;
    m_frameRate = -1;
    getMediaTypeVideoFormat(m_current, &m_width, &m_height, &m_frameRate, &m_formatCode);
    m_formatValid = m_width >= 0 && m_height >= 0;
  }
  if (width) *width = m_width;
  if (height) *height = m_height;
  if (frameRate) *frameRate = m_frameRate;
  if (code) *code = m_formatCode;
  return m_formatValid ? 0 : MAB_ERR_VIDEO_DEVICE_CONFIG;
}
