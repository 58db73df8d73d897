/*
 * Keeps a status text that the state callbacks rebuild, and draws it with a running clock into
 * passing frames. Receive takes both mutexes and holds a reference to the packet while
 * ProcessPacket works: it advances the clock, checks the picture, asks Effect for opacities and
 * rotation, and draws. Clock and effects follow the time stamps of the frames, not the system
 * time, so they advance only as frames arrive.
 */
#include "stream_components/status_monitor.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "com/bstr.h"
#include "stream_components/internal/video_bitmap.h"

namespace {

enum Effect : LONG { kNone = 0, kBlink = 1, kFade = 2, kRunningText = 3 };

X_INT Percent(void* owner, const OLECHAR* name) { return X_INT(owner, name, u"%", 50, 50, 0, 100); }

X_ENUM Colour(void* owner, const OLECHAR* name, LONG value) {
  return X_ENUM(owner, name, nullptr, value, value, {{0xFF8080, u"White"}, {0x008080, u"Black"}});
}

// 0xFF8080 gives 255 and 0x008080 gives 0; the two chroma bytes are dropped, as the look takes
// luma only.
int LumaOf(LONG yCbCr) { return int(yCbCr >> 16 & 0xFF); }

}  // namespace

CStatusMonitor::CStatusMonitor()
    : m_StatusOn(Self(), u"Status On", 1, 1),
      m_CountPause(Self(), u"Count Pause", 0, 0),
      m_X(Self(), u"X", nullptr, 16, 16, 0, 720, 16),
      m_Y(Self(), u"Y", nullptr, 16, 16, 0, 576),
      m_Effect(Self(), u"Special Effect", nullptr, kNone, kNone,
               {{kNone, u"None"},
                {kBlink, u"Blink"},
                {kFade, u"Fade In/Out"},
                {kRunningText, u"Running Text"}}),
      m_Period(Self(), u"Special Effect Period", u"ms", 500, 500, 0, 2000, 50),
      m_TextTransparency(Percent(Self(), u"Text Transparency")),
      m_BackTransparency(Percent(Self(), u"Background Transparency")),
      m_TextColor(Colour(Self(), u"Text Color", 0xFF8080)),
      m_BackColor(Colour(Self(), u"Background Color", 0x008080)) {
  DeclareStreams({0}, {});  // draws into the pictures in place
  for (X_PARAMETER* parameter : std::initializer_list<X_PARAMETER*>{
           &m_StatusOn, &m_CountPause, &m_X, &m_Y, &m_Effect, &m_Period, &m_TextTransparency,
           &m_BackTransparency, &m_TextColor, &m_BackColor})
    m_Parameters.AddTail(parameter);
}

// The list holds the addresses of members, so it is emptied before they are destroyed and the base
// class does not find dangling entries.
CStatusMonitor::~CStatusMonitor() { m_Parameters.RemoveAll(); }

STDMETHODIMP CStatusMonitor::Initialize(IXmlEntry* pSection) {
  const HRESULT hr = IBaseComponentImpl::Initialize(pSection);
  CBothMutexes lock(*this);
  glyphs_.Load(monitor::kGlyphsResource);
  return hr;
}

STDMETHODIMP CStatusMonitor::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  const HRESULT hr = IBaseComponentImpl::UnInitialize(pSection);
  glyphs_.Free();
  return hr;
}

STDMETHODIMP CStatusMonitor::Receive(LONG lStreamId, IStreamPacket* pPacket) {
  CBothMutexes lock(*this);
  if (pPacket) pPacket->AddRef();
  const HRESULT hr = ProcessPacket(lStreamId, pPacket);
  if (pPacket) pPacket->Release();
  return hr;
}

std::u16string CStatusMonitor::StateText(const char16_t* state) const {
  // The outer blanks keep a gap between the end and the beginning when a running text wraps
  // around.
  return u" " + std::u16string(m_wcBrunch) + u" - " + state + u" ";
}

// Clearing the mark lets the first frame of the new run set it. OnResume leaves mark and sum
// alone, so the clock continues from where it was.
HRESULT CStatusMonitor::OnStart() {
  status_ = StateText(u"Running");
  lastFrameTime_.reset();
  runningTime_ = 0;
  return S_OK;
}

HRESULT CStatusMonitor::OnResume() {
  status_ = StateText(u"Running");
  return S_OK;
}

HRESULT CStatusMonitor::OnPause() {
  status_ = StateText(u"Paused");
  return S_OK;
}

HRESULT CStatusMonitor::OnStop() {
  status_.clear();
  return S_OK;
}

HRESULT CStatusMonitor::OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) {
  const HRESULT hr = IBaseComponentImpl::OnParameterChanged(pOwn, pGiven);
  if (FAILED(hr)) return hr;
  const std::u16string name = pOwn->get_Name() ? pOwn->get_Name() : u"";
  // Goes through the setter because that also clears the effect's start time.
  if (name == u"Special Effect") put_SpecialEffect(pOwn->get_Value());
  return hr;
}

HRESULT CStatusMonitor::get_StatusText(BSTR* text) {
  if (!text) return E_POINTER;
  CBothMutexes lock(*this);
  *text = nullptr;
  if (status_.empty()) return E_FAIL;
  *text = SysAllocString(status_.c_str());
  return *text ? S_OK : E_OUTOFMEMORY;
}

// The given text lasts until the next state callback replaces it.
HRESULT CStatusMonitor::put_StatusText(BSTR text) {
  CBothMutexes lock(*this);
  if (text) status_ = text;
  return S_OK;
}

HRESULT CStatusMonitor::put_SpecialEffect(LONG effect) {
  CBothMutexes lock(*this);
  m_Effect = effect;
  effectStart_.reset();
  return S_OK;
}

// Counts from the previous frame's stop to this one's, so gaps between frames are included: after
// a frame from 0 to 400000, one from 800000 to 1200000 adds 800000. When a frame starts before the
// mark, because stamps overlap or jump back, only its own duration is added.
void CStatusMonitor::CountRunningTime(LONGLONG start, LONGLONG stop) {
  if (!lastFrameTime_) lastFrameTime_ = start;
  if (RunCount() <= 0) return;
  // An uncounted pause still moves the mark, so resuming does not add the pause afterwards.
  if (!Paused() || m_CountPause == 1) runningTime_ += stop - std::min(*lastFrameTime_, start);
  lastFrameTime_ = stop;
}

bool CStatusMonitor::Effect(LONGLONG ms, std::size_t length, Opacities* opacities,
                            std::size_t* rotation) {
  LONGLONG d = effectStart_ ? ms - *effectStart_ : 0;
  // Time stamps that run backwards restart the effect at this frame.
  if (d < 0) {
    effectStart_ = ms;
    d = 0;
  }
  const LONGLONG period = m_Period, text = m_TextTransparency, back = m_BackTransparency;
  *opacities = {int(text), int(back)};
  *rotation = 0;
  switch (LONG(m_Effect)) {
    case kNone:
      return true;
    // The first frame hides the text, and each change needs more than a full period. At 500 ms and
    // a frame every 40 ms the text first appears at 520 ms.
    case kBlink:
      if (!effectStart_) {
        effectStart_ = ms;
        visible_ = false;
      } else if (period == 0) {
        visible_ = true;
      } else if (d > period) {
        effectStart_ = ms;
        visible_ = !visible_;
      }
      return visible_;
    case kFade:
      if (!effectStart_) {
        effectStart_ = ms;
      } else if (period < 1 || d >= 2 * period) {
        effectStart_ = ms;
        *opacities = {0, 0};
      } else {
        const LONGLONG rise = d < period ? d : 2 * period - d;
        *opacities = {int(text * rise / period), int(back * rise / period)};
      }
      return true;
    case kRunningText:
      if (!effectStart_ || d > period) effectStart_ = ms;
      // Without a period the text stands still.
      if (period > 0 && length > 0) {
        // Half a period is added to round to the nearest character: 20 characters, 500 ms and d =
        // 140 give 3050 / 500 = 6. On a restart d still holds the old distance, which makes k at
        // least the length; the comparison and the remainder both turn that into rotation 0.
        const LONGLONG k = (period / 2 + LONGLONG(length) * d) / period;
        *rotation = k > LONGLONG(length) ? 0 : std::size_t(k) % length;
      }
      return true;
    default:
      return false;
  }
}

HRESULT CStatusMonitor::ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) {
  if (lStreamId != 0) {
    DebugMessage("Invalid Stream ID in Staus Monitor\n");
    return S_OK;
  }
  if (!pPacket) return S_OK;
  LONGLONG start = 0, stop = 0;
  pPacket->get_Time(&start, &stop);
  // While the status is off the mark stays put, so the first frame after switching on also adds
  // the time in between.
  if (m_StatusOn != 1) return S_OK;
  // Counted before the picture is checked, so a frame that cannot be drawn still advances the
  // clock.
  CountRunningTime(start, stop);
  std::u16string text;
  if (RunCount() > 0) {
    // A tenth of a second is 1000000 units of 100 ns: 654000000 units are 654 tenths, or 65.4
    // seconds.
    const std::string clock = monitor::TenthsClock(runningTime_ / 1000000);
    text = status_ + u"  " + std::u16string(clock.begin(), clock.end()) + u" ";
  }
  BITMAPINFOHEADER bitmap;
  BYTE* data = nullptr;
  LONG length = 0;
  pPacket->get_Pointer(&data);
  pPacket->get_ActualDataLength(&length);
  // Two bytes a pixel are needed, 829440 for 720 x 576; the 64-bit factor keeps the product from
  // overflowing.
  if (!VideoBitmapOf(pPacket, &bitmap) || bitmap.biWidth <= 0 || bitmap.biHeight <= 0 || !data ||
      length < std::int64_t{2} * bitmap.biWidth * bitmap.biHeight)
    return S_OK;
  Opacities opacities;
  std::size_t rotation = 0;
  // Dividing by 10000 turns 100-ns units into the milliseconds in which the period is given.
  if (!Effect(start / 10000, text.size(), &opacities, &rotation)) return S_OK;
  // The rotation is below the text's length, or 0 for an empty text, so the middle iterator stays
  // within the string.
  std::rotate(text.begin(), text.begin() + std::ptrdiff_t(rotation), text.end());
  const monitor::StatusLook look{LumaOf(m_TextColor), LumaOf(m_BackColor), opacities.text,
                                 opacities.back};
  monitor::DrawStatusText(glyphs_, text, m_X, m_Y, look,
                          monitor::BoardFrame(data, bitmap.biWidth, bitmap.biHeight));
  return S_OK;
}
