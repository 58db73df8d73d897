/*
 * Passes each window message to the base property page first, then calls the derived page's Paint
 * on WM_PAINT and lets PaintAfterBase settle the answer.
 */
#include "kalemspl/info_page/source_info_page_base.h"

#include "kalemspl/info_page/info_page_text.h"

namespace kalem {

SourceInfoPageBase::SourceInfoPageBase(IUnknown* outer)
    : CBasePropertyPage(nullptr, outer, 101, 1) {}

INT_PTR SourceInfoPageBase::OnReceiveMessage(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  const INT_PTR base = CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  return PaintAfterBase(base, message, [this] { Paint(); });
}

}  // namespace kalem
