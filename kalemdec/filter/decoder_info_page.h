// The decoder's Information page: the module's description, legal notice and version,
// from the version strings of the file registered for the filter's class.
#pragma once

#include "dshow/property_page.h"

namespace kalemdec {

class DecoderInfoPage : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    return CreatePropertyPage<DecoderInfoPage>(outer, phr);
  }
  explicit DecoderInfoPage(IUnknown* outer);

  HRESULT OnActivate() override;
  std::u16string Title() const override { return u"Information"; }
  const Kr4DialogTemplate* DialogTemplate() const override;
};

}  // namespace kalemdec
