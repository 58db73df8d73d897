// The video render component: shows the raw video packets that reach it in a preview window
// (DirectDraw or GDI, preview/base_preview.h) inside the host's window. Packets are handed to
// the preview on the delivering thread, which only tries the render mutex and drops the
// packet when the render thread holds it; the preview and its window are made, painted and
// destroyed on a render thread of the component's own. Every N-th frame is drawn, and an
// interlaced picture shows its first field unless "Show Both Fields" is on.
#pragma once

#include <atomic>
#include <thread>

#include "com/object.h"
#include "dshow/types.h"
#include "framework/base_component_impl.h"
#include "framework/device_interfaces.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "stream_components/preview/base_preview.h"

class CStreamPacket;

class CVideoRender : public Kr4ComObjectRoot,
                     public IBaseComponentImpl,
                     public Kr4DispatchImpl<IVideoRender> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CVideoRender)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_INTERFACE_ENTRY(IVideoRender)
  KR4_END_INTERFACE_MAP()

  CVideoRender();
  ~CVideoRender();

  // The framework's forms, then the window rectangle from "Left".."Height".
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;
  // Returns once a packet being handed over is done.
  STDMETHODIMP EndOfStream(LONG lStreamId) override;
  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;
  HRESULT OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) override;

  // IVideoRender, without a lock: the parent window takes effect with the next preview, the
  // rectangle (in the parent) with the next drawn packet.
  STDMETHODIMP put_VideoWindow(LONG newVal) override;
  STDMETHODIMP put_VideoWindowPosition(RECT newVal) override;

  // For tests: the render mutex, and the preview's video window (0 without a preview), which
  // only the render thread changes: read it between draws.
  HANDLE RenderMutex() const { return renderMutex_; }
  HWND VideoWindowHandle() const;
  // Since construction: packets handed to the preview side, draw requests served (painted,
  // made or dropped) and previews made.
  struct Counts {
    LONG taken, draws, previews;
  };
  Counts Counted() const { return {taken_.load(), draws_.load(), previewsMade_.load()}; }

 private:
  void RenderLoop();
  // One draw request: re-create, paint or create the preview under the render mutex.
  void Draw();
  void MakePreview();
  // The picture a preview not yet made is to show first, and showing it once the preview is.
  void Keep(const VIDEOINFOHEADER2& format, const BYTE* data, LONG length);
  void ShowKept();
  void DropKept();
  void StartRenderThread();
  void StopRenderThread();
  // Whether the decimation passes over the packet with this media start.
  bool SkipsFrame(LONGLONG mediaStart);
  // Hands the packet to the preview with the format it should see (one field unless both
  // are shown), and notes what makes the next draw re-create the preview.
  void HandOver(IStreamPacket* packet);
  RECT RectFromParameters() const;

  X_ENUM m_Mode;
  X_BOOL m_AllowStretch;
  X_INT m_FrameRate;
  X_BOOL m_ShowBothFields;
  X_INT m_Left, m_Top, m_Width, m_Height;

  CBasePreview* preview_ = nullptr;
  CStreamPacket* kept_ = nullptr;
  HWND parent_ = 0;
  std::thread renderThread_;
  HANDLE exitEvent_ = 0, startedEvent_ = 0, drawEvent_ = 0;
  std::atomic<LONG> recreate_{0};
  LONG warmUp_ = 3;
  LONG accumulator_ = 0;
  LONGLONG previousStart_ = -1;
  HANDLE renderMutex_;
  LONG previousWidth_ = 0, previousHeight_ = 0;
  LONG previousInterlace_ = -1;
  VIDEOINFOHEADER2 format_{};
  RECT windowRect_{};
  std::atomic<LONG> taken_{0}, draws_{0}, previewsMade_{0};
};
