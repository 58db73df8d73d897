// The decoder's Parameters page: decode status, the pictures to decode, the output
// format preferred and its display (interlace) mode, and brightness and contrast,
// through the filter's settings interface.
#pragma once

#include <vector>

#include "dshow/property_page.h"
#include "kalemdec/filter/decoder_settings.h"

namespace kalemdec {

class DecoderParametersPage : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    return CreatePropertyPage<DecoderParametersPage>(outer, phr);
  }
  explicit DecoderParametersPage(IUnknown* outer);
  ~DecoderParametersPage() override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  std::u16string Title() const override { return u"Parameters"; }
  const Kr4DialogTemplate* DialogTemplate() const override;

 private:
  void ReadFilter();
  void Refresh();
  void RefreshDisplayList();
  void ReadControls();
  // The slot of the current output format among the per-format values; -1 for none.
  int FormatSlot() const;
  // The display items the accepted modes (bits 0-3) offer, as mode bits.
  std::vector<DWORD> DisplayModes() const;

  IMpegVideoDecoderSettings* m_pSettings = nullptr;  // counted
  bool m_connected = false;
  bool m_active = false;
  DWORD m_settings[8] = {};  // the DWORD values of GetDecoderSettings
  LONG m_brightness = 0, m_contrast = 0;
  DWORD m_formatIndex = 0, m_interlaceMode = 0, m_running = 0;
  LONGLONG m_delivered = 0, m_dropped = 0;
  DWORD m_formats[7] = {};
  DWORD m_editing = 0;
};

}  // namespace kalemdec
