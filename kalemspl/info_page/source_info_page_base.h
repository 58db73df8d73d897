// The "Source Information" page of the splitter and of the video decoder: a dialog of
// one text control, painted by the filter's page after the base page has seen each
// message.
#pragma once

#include <string>

#include "dshow/property_page.h"

namespace kalem {

// The dialog's text control, which the page draws into.
inline constexpr int kInfoControl = 1004;

class SourceInfoPageBase : public CBasePropertyPage {
 public:
  explicit SourceInfoPageBase(IUnknown* outer);
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  std::u16string Title() const override { return u"Source Information"; }

 protected:
  virtual void Paint() = 0;
};

}  // namespace kalem
