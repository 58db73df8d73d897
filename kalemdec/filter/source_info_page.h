// The decoder's Source Information page: the sequence header and extension of the
// stream the filter saw, read once when the page connects, drawn as text.
#pragma once

#include "kalemdec/filter/decoder_settings.h"
#include "kalemspl/info_page/source_info_page_base.h"

namespace kalemdec {

class SourceInfoPage : public kalem::SourceInfoPageBase {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    return CreatePropertyPage<SourceInfoPage>(outer, phr);
  }
  explicit SourceInfoPage(IUnknown* outer);
  ~SourceInfoPage() override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  const Kr4DialogTemplate* DialogTemplate() const override;

 private:
  void Paint() override;

  IMpegVideoDecoderSettings* m_pSettings = nullptr;  // counted
  bool m_valid = false;
  DWORD m_header[12] = {};
  DWORD m_extension[11] = {};
};

}  // namespace kalemdec
