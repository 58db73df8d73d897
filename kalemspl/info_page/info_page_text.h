// The text frame of an information page: lines of text drawn top to bottom into the
// client rectangle of one dialog control, 20 pixels in from its left, top and right.
#pragma once

#include <string>

#include "dshow/property_page.h"
#include "gui/gdi.h"

namespace kalem {

// printf into a string (the pages' texts are format strings with one value).
std::string FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

class InfoPageText {
 public:
  // Takes the dialog's device context, the stock ANSI variable font and red text on a
  // transparent white background; Ready() is false without a DC or the control.
  InfoPageText(HWND dialog, int controlId);
  // Restores the font, colours and background mode and releases the DC.
  ~InfoPageText();
  InfoPageText(const InfoPageText&) = delete;
  InfoPageText& operator=(const InfoPageText&) = delete;

  bool Ready() const { return dc_ != 0; }
  // The heading: opaque, framed in grey, 7 pixels above the next line; black text after.
  void Title(const std::string& text);
  void Gap(int pixels) { top_ += pixels; }
  // A left-aligned line; the next line starts below it.
  void Left(const std::string& text, COLORREF color = 0);
  // A right-aligned line, on the row of the last left line or on a row of its own.
  void Right(const std::string& text, bool sameRow, COLORREF color = 0);

 private:
  int Draw(const std::string& text, int top, UINT format, COLORREF color);

  HWND dialog_;
  HDC dc_ = 0;
  RECT area_{};
  int top_ = 0;
  int lastRow_ = 0;
  HGDIOBJ oldFont_ = 0;
  int oldMode_ = 0;
  COLORREF oldBack_ = 0;
  COLORREF oldText_ = 0;
};

// The page message hook: the base page sees every message first; on WM_PAINT the
// painter runs after it and the hook answers 1 when the base did, else 0.
template <class Painter>
INT_PTR PaintAfterBase(INT_PTR baseResult, UINT message, Painter paint) {
  if (message != WM_PAINT) return baseResult;
  paint();
  return baseResult ? 1 : 0;
}

}  // namespace kalem
