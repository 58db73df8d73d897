/*
 * Lays out lines of text on a dialog's device context, moving a cursor down the area inside one
 * control. The constructor works out that area and saves the old drawing state, and the destructor
 * puts the state back. Title, Left and Right measure their text to learn where the next line
 * starts, and do nothing without a DC.
 */
#include "kalemspl/info_page/info_page_text.h"

#include <cstdarg>
#include <cstdio>

#include "gui/dialog.h"

namespace kalem {

namespace {

constexpr int kMargin = 20;
constexpr int kTitleGap = 7;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kRed = 0x0000FF;

}  // namespace

std::string FormatLine(const char* format, ...) {
  // vsnprintf cuts longer text to 127 characters and still ends it with a null.
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

InfoPageText::InfoPageText(HWND dialog, int controlId) : dialog_(dialog) {
  HWND control = GetDlgItem(dialog, controlId);
  if (!control) return;
  dc_ = GetDC(dialog);
  if (!dc_) return;
  RECT client;
  GetClientRect(control, &client);
  POINT origin{0, 0};
  // The control's corner goes through screen coordinates into the dialog's, because the DC belongs
  // to the dialog. A 300x200 control at 10,10 gives an area from 30,30 to 290,210.
  ClientToScreen(control, &origin);
  ScreenToClient(dialog, &origin);
  area_ = RECT{origin.x + kMargin, origin.y + kMargin,
               origin.x + (client.right - client.left) - kMargin,
               origin.y + (client.bottom - client.top)};
  top_ = lastRow_ = area_.top;
  oldFont_ = SelectObject(dc_, GetStockObject(ANSI_VAR_FONT));
  oldMode_ = SetBkMode(dc_, TRANSPARENT);
  oldBack_ = SetBkColor(dc_, kWhite);
  oldText_ = SetTextColor(dc_, kRed);
}

InfoPageText::~InfoPageText() {
  if (!dc_) return;
  SetBkMode(dc_, oldMode_);
  SetBkColor(dc_, oldBack_);
  SetTextColor(dc_, oldText_);
  SelectObject(dc_, oldFont_);
  ReleaseDC(dialog_, dc_);
}

int InfoPageText::Draw(const std::string& text, int top, UINT format, COLORREF color) {
  RECT measured{area_.left, top, area_.right, area_.bottom};
  DrawTextA(dc_, text.c_str(), -1, &measured, DT_CALCRECT);
  // DT_CALCRECT may narrow the measured rectangle to the text, so drawing uses a box of full
  // width; otherwise DT_RIGHT would have no right edge to align to.
  RECT box{area_.left, top, area_.right, measured.bottom};
  SetTextColor(dc_, color);
  DrawTextA(dc_, text.c_str(), -1, &box, format | DT_NOCLIP);
  return measured.bottom;
}

void InfoPageText::Title(const std::string& text) {
  if (!dc_) return;
  RECT measured{area_.left, top_, area_.right, area_.bottom};
  DrawTextA(dc_, text.c_str(), -1, &measured, DT_CALCRECT);
  SetBkMode(dc_, OPAQUE);
  DrawTextA(dc_, text.c_str(), -1, &measured, DT_NOCLIP);
  FrameRect(dc_, &measured, HBRUSH(GetStockObject(GRAY_BRUSH)));
  SetBkMode(dc_, TRANSPARENT);
  SetTextColor(dc_, 0);
  top_ = measured.bottom + kTitleGap;
  lastRow_ = top_;
}

void InfoPageText::Left(const std::string& text, COLORREF color) {
  if (!dc_) return;
  lastRow_ = top_;
  top_ = Draw(text, top_, DT_LEFT, color);
}

void InfoPageText::Right(const std::string& text, bool sameRow, COLORREF color) {
  if (!dc_) return;
  const int row = sameRow ? lastRow_ : top_;
  const int bottom = Draw(text, row, DT_RIGHT, color);
  // Sharing a row leaves the cursor alone, since the left line has already moved it down.
  if (!sameRow) top_ = bottom;
}

}  // namespace kalem
