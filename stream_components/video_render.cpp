#include "stream_components/video_render.h"

#include <cstring>
#include <string>

#include "com/runtime.h"
#include "framework/klm_enums.h"
#include "framework/stream_packet.h"
#include "gui/user.h"
#include "stream_components/preview/ddraw_preview.h"
#include "stream_components/preview/gdi_preview.h"
#include "win32/debug.h"
#include "win32/module.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace {

// Draw requests try the render mutex this often and this long before they are dropped.
constexpr int kDrawTries = 10;
constexpr DWORD kDrawTryMs = 10;
// Draws after a start that leave the accumulator alone.
constexpr LONG kWarmUpDraws = 3;

// The component library holding this code: its previews register their window class there.
HINSTANCE ModuleInstance() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ModuleInstance), &module);
  return module;
}

void PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

void CloseEvent(HANDLE& event) {
  if (event) CloseHandle(event);
  event = 0;
}

}  // namespace

CVideoRender::CVideoRender()
    : m_Mode(Self(), u"Mode", nullptr, VRM_DDRAW, VRM_DDRAW,
             {{VRM_DDRAW, u"DirectDraw"}, {VRM_GDI, u"GDI"}}),
      m_AllowStretch(Self(), u"Allow stretch in GDI", 0, 0),
      m_FrameRate(Self(), u"Frame Rate (1/N)", u"1/N", 1, 1, 0, 100, 1, 1, 1, 0),
      m_ShowBothFields(Self(), u"Show Both Fields", 0, 0),
      m_Left(Self(), u"Left", u"", 0, 0, -2000, 2000, 1, 1, 1, 0),
      m_Top(Self(), u"Top", u"", 0, 0, -2000, 2000, 1, 1, 1, 0),
      m_Width(Self(), u"Width", u"", 0, 0, 0, 2000, 1, 1, 1, 0),
      m_Height(Self(), u"Height", u"", 0, 0, 0, 2000, 1, 1, 1, 0),
      renderMutex_(CreateMutexA(nullptr, FALSE, nullptr)) {
  DeclareStreams({0}, {});
  for (X_PARAMETER* parameter :
       {static_cast<X_PARAMETER*>(&m_Mode), static_cast<X_PARAMETER*>(&m_AllowStretch),
        static_cast<X_PARAMETER*>(&m_FrameRate), static_cast<X_PARAMETER*>(&m_ShowBothFields),
        static_cast<X_PARAMETER*>(&m_Left), static_cast<X_PARAMETER*>(&m_Top),
        static_cast<X_PARAMETER*>(&m_Width), static_cast<X_PARAMETER*>(&m_Height)})
    m_Parameters.AddTail(parameter);
}

CVideoRender::~CVideoRender() {
  StopRenderThread();
  DropKept();
  m_Parameters.RemoveAll();
  CloseHandle(renderMutex_);
}

RECT CVideoRender::RectFromParameters() const {
  return RECT{m_Left, m_Top, m_Left + m_Width, m_Top + m_Height};
}

STDMETHODIMP CVideoRender::Initialize(IXmlEntry* pSection) {
  const HRESULT hr = IBaseComponentImpl::Initialize(pSection);
  put_VideoWindowPosition(RectFromParameters());
  return hr;
}

STDMETHODIMP CVideoRender::ReInitialize(IXmlEntry* pSection) {
  const HRESULT hr = IBaseComponentImpl::ReInitialize(pSection);
  put_VideoWindowPosition(RectFromParameters());
  return hr;
}

STDMETHODIMP CVideoRender::EndOfStream(LONG) {
  CMutexLock wait(m_Mutex1);
  return S_OK;
}

STDMETHODIMP CVideoRender::put_VideoWindow(LONG newVal) {
  parent_ = HWND(LONG_PTR(newVal));
  return S_OK;
}

STDMETHODIMP CVideoRender::put_VideoWindowPosition(RECT newVal) {
  windowRect_ = newVal;
  return S_OK;
}

HWND CVideoRender::VideoWindowHandle() const { return preview_ ? preview_->Window() : 0; }

HRESULT CVideoRender::OnStart() {
  warmUp_ = kWarmUpDraws;
  accumulator_ = 0;
  previousStart_ = -1;
  StartRenderThread();
  return S_OK;
}

HRESULT CVideoRender::OnStop() {
  StopRenderThread();
  DropKept();
  previousInterlace_ = -1;
  previousWidth_ = previousHeight_ = 0;
  return S_OK;
}

HRESULT CVideoRender::OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) {
  const LONG before = pOwn->get_Value();
  const HRESULT hr = IBaseComponentImpl::OnParameterChanged(pOwn, pGiven);
  if (hr != S_OK) return hr;
  const std::u16string name = pOwn->get_Name() ? pOwn->get_Name() : u"";
  if (name == u"Mode" || name == u"Show Both Fields") {
    if (pOwn->get_Value() != before) recreate_ = 1;
  } else if (name == u"Left" || name == u"Top" || name == u"Width" || name == u"Height") {
    put_VideoWindowPosition(RectFromParameters());
  }
  return hr;
}

// The first packet after a start, and one earlier than the last, pass at once.
bool CVideoRender::SkipsFrame(LONGLONG mediaStart) {
  const LONG every = m_FrameRate;
  if (previousStart_ == -1 || previousStart_ > mediaStart) previousStart_ = mediaStart - every - 2;
  accumulator_ += LONG(DWORD(mediaStart - previousStart_));
  previousStart_ = mediaStart;
  return every == 0 || accumulator_ < every;
}

HRESULT CVideoRender::ProcessPacket(LONG, IStreamPacket* pPacket) {
  if (!pPacket) return S_OK;
  LONGLONG start = 0, stop = 0;
  pPacket->get_MediaTime(&start, &stop);
  if (SkipsFrame(start)) return S_OK;
  // The render thread is drawing: this packet is dropped and the next one tries again.
  if (!preview::TryMutex(renderMutex_)) return S_OK;
  {
    preview::MutexHeld held(renderMutex_);
    if (warmUp_ != 0) --warmUp_;
    else accumulator_ = 0;
    ++taken_;
    HandOver(pPacket);
  }
  if (drawEvent_) SetEvent(drawEvent_);
  return S_OK;
}

void CVideoRender::HandOver(IStreamPacket* packet) {
  VIDEOINFOHEADER2 format;
  BYTE* block = nullptr;
  if (!preview::ReadFormat(packet, &format, &block)) return;
  const VIDEOINFOHEADER2 received = format;
  if (LONG(format.dwInterlaceFlags) != previousInterlace_) {
    previousInterlace_ = LONG(format.dwInterlaceFlags);
    recreate_ = 1;
  }
  // The fields lie one after the other: the first field alone is the top half.
  if (format.dwInterlaceFlags != 0 && !m_ShowBothFields) {
    format.dwInterlaceFlags = 0;
    format.rcSource.bottom =
        format.rcSource.top + (format.rcSource.bottom - format.rcSource.top) / 2;
  }
  format.rcTarget = windowRect_;
  format_ = format;
  if (format.bmiHeader.biWidth != previousWidth_ || format.bmiHeader.biHeight != previousHeight_) {
    previousWidth_ = format.bmiHeader.biWidth;
    previousHeight_ = format.bmiHeader.biHeight;
    recreate_ = 1;
  }
  LONG length = 0;
  VIDEOINFOHEADER2 after = received;
  const BYTE* data = preview::PacketData(packet, &length);
  if (data && (!preview_ || recreate_)) Keep(format, data, length);
  if (data && preview_) {
    preview::WriteFormat(block, format);
    preview_->SetPacket(packet);
    after.rcTarget = format_.rcTarget;  // the packet keeps the window rectangle as its target
  }
  preview::WriteFormat(block, after);
}

void CVideoRender::StartRenderThread() {
  for (HANDLE* event : {&exitEvent_, &startedEvent_, &drawEvent_})
    if (!*event) *event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (renderThread_.joinable()) return;
  renderThread_ = std::thread(&CVideoRender::RenderLoop, this);
}

// Holds the render mutex while the thread ends: the thread only tries it, ten times, so a
// draw waiting for it gives up and then sees the exit event. The join returns once the thread
// is gone, its exit included, so a stop leaves no thread of the render behind; nor of the
// presenter showing the desktop, whose last picture is then the preview's.
void CVideoRender::StopRenderThread() {
  if (!exitEvent_ || !renderThread_.joinable()) return;
  WaitForSingleObject(renderMutex_, INFINITE);
  ResetEvent(drawEvent_);
  ResetEvent(startedEvent_);
  SetEvent(exitEvent_);
  renderThread_.join();
  CloseEvent(exitEvent_);
  CloseEvent(startedEvent_);
  CloseEvent(drawEvent_);
  ReleaseMutex(renderMutex_);
  Kr4StopPresenter();
}

void CVideoRender::RenderLoop() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  SetEvent(startedEvent_);
  const HANDLE waits[2] = {drawEvent_, exitEvent_};
  for (;;) {
    PumpMessages();
    const DWORD woken = MsgWaitForMultipleObjects(2, waits, FALSE, INFINITE, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 + 1) break;
    if (woken == WAIT_OBJECT_0) Draw();
  }
  delete preview_;
  preview_ = nullptr;
  CoUninitialize();
}

void CVideoRender::Draw() {
  struct Served {
    std::atomic<LONG>& count;
    ~Served() { ++count; }
  } served{draws_};
  int tries = 0;
  while (WaitForSingleObject(renderMutex_, kDrawTryMs) != WAIT_OBJECT_0) {
    OutputDebugStringA("*** Preview :: draw TIMEOUT\n");
    PumpMessages();
    if (++tries == kDrawTries) return;
  }
  preview::MutexHeld held(renderMutex_);
  if (recreate_.exchange(0) && preview_) {
    delete preview_;
    preview_ = nullptr;
  }
  if (preview_) {
    preview_->Paint();
    return;
  }
  MakePreview();
  // The new window's first erase comes as a message: served first, it does not cover the
  // picture.
  PumpMessages();
  ShowKept();
}

// The picture that asked for a new preview is copied: its packet goes back to its pool, and the
// preview shows it once made, however long that takes a starved machine (later packets find
// the render mutex held and are dropped, so a short run would otherwise show none).
void CVideoRender::Keep(const VIDEOINFOHEADER2& format, const BYTE* data, LONG length) {
  if (kept_) kept_->Release();
  kept_ = new CStreamPacket(length, nullptr);
  BYTE* copy = nullptr;
  kept_->get_Pointer(&copy);
  if (!copy) return DropKept();
  std::memcpy(copy, data, size_t(length));
  kept_->put_ActualDataLength(length);
  VIDEOINFOHEADER2 shown = format;
  kept_->put_Format(reinterpret_cast<BYTE*>(&shown), sizeof shown);
}

void CVideoRender::ShowKept() {
  if (!kept_) return;
  if (preview_ && preview_->SetPacket(kept_)) preview_->Paint();
  DropKept();
}

void CVideoRender::DropKept() {
  if (kept_) kept_->Release();
  kept_ = nullptr;
}

void CVideoRender::MakePreview() {
  format_.rcTarget = windowRect_;
  PreviewSetup setup;
  setup.instance = ModuleInstance();
  setup.parent = parent_;
  HRESULT result = S_OK;  // the preview reports its own failures
  setup.result = &result;
  setup.renderMutex = renderMutex_;
  setup.format = &format_;
  if (m_Mode == VRM_DDRAW) preview_ = new CDDrawPreview(setup);
  else preview_ = new CGdiPreview(setup, m_AllowStretch != 0);
  ++previewsMade_;
}
