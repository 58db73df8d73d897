// The decoder's Source Information page: the sequence header and extension of the
// stream the filter saw, read once when the page connects, drawn as text.
#pragma once

#include "dshow/property_page.h"
#include "kalemdec/filter/decoder_settings.h"

namespace kalemdec {

class SourceInfoPage : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    return CreatePropertyPage<SourceInfoPage>(outer, phr);
  }
  explicit SourceInfoPage(IUnknown* outer);
  ~SourceInfoPage() override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  std::u16string Title() const override { return u"Source Information"; }
  const Kr4DialogTemplate* DialogTemplate() const override;

 private:
  void PaintSequenceInfo();

  IMpegVideoDecoderSettings* m_pSettings = nullptr;  // counted
  bool m_valid = false;
  DWORD m_header[12] = {};
  DWORD m_extension[11] = {};
};

}  // namespace kalemdec
