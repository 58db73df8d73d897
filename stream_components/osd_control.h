// The OSD control component: composes an on-screen-display picture from text and images in
// one canvas packet (the "422A" layout, osd_canvas.h) and delivers it on output stream 0.
// Text and images come as parameter changes or as command packets on input stream 0; the
// run state goes downstream through NotifyFormat as {run count, pause flag}.
#pragma once

#include <string>

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "framework/x_text.h"
#include "gui/gdi.h"
#include "stream_components/internal/osd_canvas.h"
#include "stream_components/internal/osd_images.h"

class CKrOsdControl : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CKrOsdControl)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  CKrOsdControl();
  ~CKrOsdControl();

  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP EndOfStream(LONG) override { return E_NOTIMPL; }
  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT OnPause() override;
  HRESULT OnResume() override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;
  HRESULT OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) override;

  // Drawing and delivery. The Draw* forms only change the canvas and grow the changed area;
  // the *AndDeliver forms deliver at once with the drawn area as target rectangle.
  HRESULT DrawBitmapAndDeliver(const osd::DibImage& image, int x, int y, int alpha);
  HRESULT DrawImage32AndDeliver(const osd::DibImage& image, int x, int y);
  HRESULT DrawBmpFileAndDeliver(const std::string& name, int x, int y, int alpha);
  HRESULT DrawTgaFileAndDeliver(const std::string& name, int x, int y);
  HRESULT ClearAndDeliver();
  HRESULT DrawBitmap(const osd::DibImage& image, int x, int y, int alpha);
  HRESULT DrawImage32(const osd::DibImage& image, int x, int y);
  HRESULT ResetOsd();
  HRESULT UpdateOsd();
  HRESULT SetFont(const std::string& face, LONG style, LONG size);
  HRESULT DrawText(int x, int y, const std::string& text, COLORREF color, LONG backColor, int alpha,
                   int backAlpha);
  HRESULT CalculateTextDimensions();

  // The canvas bytes and the font, for tests; null before Initialize.
  const BYTE* Canvas() const { return canvas_; }
  HFONT Font() const { return font_; }

 private:
  // Command records: fields of -1 leave their parameters as they are.
  HRESULT ProcessText(const BYTE* format, const BYTE* data, LONG length);
  HRESULT ProcessImage(const BYTE* format, const BYTE* data, LONG length);
  HRESULT DrawDib(const osd::DibImage& image, int x, int y);
  HRESULT DrawImageFromFile(LONG flag);
  HRESULT DrawClipboard();
  HRESULT DrawParameterText();
  HRESULT SetFontFromParameters();
  // Delivers the canvas with the target rectangle.
  HRESULT DeliverCanvas(const RECT& target);
  HRESULT DrawAndDeliver(const osd::DibImage& image, int x, int y, int alpha);
  void NotifyRunState(LONG runCount, LONG paused);
  void SetFormat();

  X_INT m_X, m_Y;
  X_BOOL m_EnableOsd, m_ResetOsd, m_UpdateOsd, m_DrawText, m_DrawImage;
  X_INT m_TextColor, m_TextBgColor, m_TextAlpha, m_TextBackgroundAlpha, m_TextSize;
  X_ENUM m_TextStyle;
  X_BOOL m_TextAntialiasing;
  X_INT m_BmpAlpha, m_GlobalAlpha;
  X_TEXT m_Font, m_Text, m_FileName;
  X_BOOL m_CalculateTextDimensions;
  X_INT m_TextWidth, m_TextHeight;
  X_INT m_TextTspColor;  // stored only, not listed

  IStreamPacketAllocator* pool_ = nullptr;
  IStreamPacket* canvasPacket_ = nullptr;  // held from Initialize to UnInitialize
  BYTE* canvas_ = nullptr;
  osd::DirtyArea dirty_;
  HFONT font_ = 0;
  std::string fontFace_;
  LONG fontStyle_ = -1, fontSize_ = -1;
};
