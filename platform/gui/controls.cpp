// The dialog controls: static text, edit, push/check/radio buttons and group boxes, the
// drop-down list and the trackbar. Each keeps its state behind its window's extra bytes
// and paints itself plainly: frame, text, check mark, thumb.
#include <algorithm>
#include <string>
#include <vector>

#include "gui/dialog.h"
#include "gui/gdi.h"

namespace gui {

std::vector<HWND> ChildrenOf(HWND parent);
void FillSysColor(HDC dc, const RECT& rect, int index);
namespace {

// One structure serves all the control kinds, each using only its own fields. The selection is an
// index into items or CB_ERR, and stays valid because items are only appended or cleared together
// with it.
struct ControlState {
  UINT check = BST_UNCHECKED;
  std::vector<std::string> items;
  int selection = CB_ERR;
  int low = 0, high = 100, position = 0;
};

// Null until WM_NCCREATE has stored the state and again after WM_NCDESTROY.
ControlState* StateOf(HWND control) {
  return reinterpret_cast<ControlState*>(GetWindowLongPtrA(control, 0));
}

DWORD StyleOf(HWND control) { return DWORD(GetWindowLongA(control, GWL_STYLE)); }

std::string TextOf(HWND control) {
  // Longer text is cut to 255 characters and the terminator.
  char text[256];
  GetWindowTextA(control, text, sizeof text);
  return text;
}

COLORREF TextColor(HWND control) {
  return IsWindowEnabled(control) ? GetSysColor(COLOR_BTNTEXT) : RGB(128, 128, 128);
}

// The 8-point dialog font: 11 pixels at 96 dots an inch.
HFONT DialogFont() {
  // Created on first use and shared by all controls. Eight points are 8 * 96 / 72 = 10.67 pixels,
  // rounded to 11; the minus sign asks for character height rather than cell height.
  static const HFONT font =
      CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
  return font;
}

// Draws a line of text in the control's font and colour.
void Label(HDC dc, HWND control, const std::string& text, RECT box, UINT format) {
  // What was selected before is put back at the end, so the DC leaves as it came and the shared
  // font does not stay selected in it.
  HGDIOBJ oldFont = SelectObject(dc, DialogFont());
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColor = SetTextColor(dc, TextColor(control));
  DrawTextA(dc, text.c_str(), int(text.size()), &box, format | DT_SINGLELINE);
  SetTextColor(dc, oldColor);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
}

void PaintButton(HDC dc, HWND control, const RECT& client) {
  const ControlState& s = *StateOf(control);
  const DWORD type = StyleOf(control) & BS_TYPEMASK;
  HBRUSH frame = HBRUSH(GetStockObject(DKGRAY_BRUSH));
  if (type == BS_GROUPBOX) {
    // The frame starts 6 pixels down, so that its top edge runs behind the 14-pixel title line.
    RECT box{client.left, client.top + 6, client.right, client.bottom};
    FrameRect(dc, &box, frame);
    Label(dc, control, std::string(" ").append(TextOf(control)).append(" "),
          RECT{client.left + 6, client.top, client.right, client.top + 14}, DT_LEFT);
    return;
  }
  if (type == BS_PUSHBUTTON) {
    FrameRect(dc, &client, frame);
    Label(dc, control, TextOf(control), client, DT_CENTER | DT_VCENTER);
    return;
  }
  // The remaining types share one square mark, radio buttons too. In a client area 20 high the
  // middle is 10, the mark spans 4 to 16 and the filled centre 7 to 13.
  const int middle = (client.top + client.bottom) / 2;
  RECT mark{client.left, middle - 6, client.left + 12, middle + 6};
  FillRect(dc, &mark, HBRUSH(GetStockObject(WHITE_BRUSH)));
  FrameRect(dc, &mark, frame);
  if (s.check == BST_CHECKED) {
    RECT inner{mark.left + 3, mark.top + 3, mark.right - 3, mark.bottom - 3};
    FillRect(dc, &inner, HBRUSH(GetStockObject(BLACK_BRUSH)));
  }
  Label(dc, control, TextOf(control),
        RECT{client.left + 16, client.top, client.right, client.bottom}, DT_LEFT | DT_VCENTER);
}

void PaintBox(HDC dc, HWND control, const RECT& client, const std::string& text) {
  FillRect(dc, &client, HBRUSH(GetStockObject(WHITE_BRUSH)));
  FrameRect(dc, &client, HBRUSH(GetStockObject(GRAY_BRUSH)));
  Label(dc, control, text, RECT{client.left + 3, client.top, client.right - 3, client.bottom},
        DT_LEFT | DT_VCENTER);
}

void PaintTrackbar(HDC dc, HWND control, const RECT& client) {
  const ControlState& s = *StateOf(control);
  const int middle = (client.top + client.bottom) / 2;
  // The track is inset by 6 pixels, so the thumb, reaching 3 to each side, stays inside the
  // control at both ends.
  RECT line{client.left + 6, middle - 1, client.right - 6, middle + 1};
  FillRect(dc, &line, HBRUSH(GetStockObject(GRAY_BRUSH)));
  // At least 1, so an empty range does not divide by zero.
  const int span = std::max(1, s.high - s.low);
  // For a track from 6 to 106 and a range of 0 to 100, position 25 gives x = 31. The product is
  // taken in 64 bits so that it cannot overflow.
  const int x = line.left + int(int64_t(s.position - s.low) * (line.right - line.left) / span);
  RECT thumb{x - 3, middle - 8, x + 3, middle + 8};
  FillRect(dc, &thumb, HBRUSH(GetStockObject(DKGRAY_BRUSH)));
}

// Chooses the drawing by class name; what matches no other name is static text. BeginPaint also
// validates the window, without which WM_PAINT would keep coming.
void Paint(HWND control, const char* kind) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(control, &paint);
  RECT client;
  GetClientRect(control, &client);
  FillSysColor(dc, client, COLOR_BTNFACE);
  const std::string name = kind;
  if (name == "BUTTON") PaintButton(dc, control, client);
  else if (name == "EDIT") PaintBox(dc, control, client, TextOf(control));
  else if (name == "COMBOBOX") {
    const ControlState& s = *StateOf(control);
    // With no selection the index is CB_ERR, which is negative, and the box is drawn empty.
    PaintBox(dc, control, client, s.selection >= 0 ? s.items[size_t(s.selection)] : "");
  } else if (name == TRACKBAR_CLASSA) PaintTrackbar(dc, control, client);
  else if (StyleOf(control) & SS_ETCHEDHORZ)
    FrameRect(dc, &client, HBRUSH(GetStockObject(GRAY_BRUSH)));
  else
    Label(dc, control, TextOf(control), client,
          (StyleOf(control) & SS_CENTER) ? DT_CENTER : DT_LEFT);
  EndPaint(control, &paint);
}

// Unchecks the radio buttons of the same parent.
void UncheckSiblings(HWND control) {
  // The radio buttons of one parent form a single group; WS_GROUP is not looked at. BM_SETCHECK
  // makes each sibling repaint and sends the parent no notification.
  for (HWND sibling : ChildrenOf(GetParent(control)))
    if (sibling != control && (StyleOf(sibling) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
      SendMessageA(sibling, BM_SETCHECK, BST_UNCHECKED, 0);
}

void Click(HWND control, ControlState& s) {
  const DWORD type = StyleOf(control) & BS_TYPEMASK;
  if (type == BS_AUTOCHECKBOX) s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  if (type == BS_AUTORADIOBUTTON) {
    UncheckSiblings(control);
    s.check = BST_CHECKED;
  }
  InvalidateRect(control, nullptr, TRUE);
  // Sent last, so the parent's handler reads the new check state. That handler may destroy the
  // control, so neither s nor the window should be used after this call.
  SendMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
               LPARAM(control));
}

LRESULT ListMessage(ControlState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case CB_ADDSTRING:
      // Appended in call order without sorting, and the new index is returned.
      s.items.emplace_back(reinterpret_cast<LPCSTR>(lParam));
      return LRESULT(s.items.size() - 1);
    case CB_GETCOUNT:
      return LRESULT(s.items.size());
    case CB_GETCURSEL:
      return s.selection;
    case CB_GETLBTEXT:
      if (wParam >= s.items.size()) return CB_ERR;
      // The caller's buffer must hold the text and a terminator, which copy does not write. The
      // length returned leaves the terminator out.
      s.items[wParam].copy(reinterpret_cast<LPSTR>(lParam), std::string::npos);
      reinterpret_cast<LPSTR>(lParam)[s.items[wParam].size()] = 0;
      return LRESULT(s.items[wParam].size());
    case CB_RESETCONTENT:
      s.items.clear();
      s.selection = CB_ERR;
      return 0;
    case CB_SETCURSEL:
      // An index past the end clears the selection; -1 does too, as it becomes a huge unsigned
      // value.
      s.selection = wParam < s.items.size() ? int(wParam) : CB_ERR;
      return s.selection;
  }
  return 0;
}

LRESULT TrackbarMessage(ControlState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TBM_GETPOS:
      return s.position;
    case TBM_GETRANGEMIN:
      return s.low;
    case TBM_GETRANGEMAX:
      return s.high;
    case TBM_SETRANGE:
      // The two limits are packed as signed 16-bit halves: a low word of 0xFFF6 means -10. The
      // position is then pulled into the new range.
      s.low = short(LOWORD(lParam)), s.high = short(HIWORD(lParam));
      s.position = std::clamp(s.position, s.low, s.high);
      return 0;
    case TBM_SETPOS:
      s.position = std::clamp(int(lParam), s.low, s.high);
      return 0;
  }
  (void)wParam;
  return 0;
}

// One window procedure is made for each class name, and Kind tells Paint what to draw. The state
// is created at WM_NCCREATE and freed at WM_NCDESTROY, so the messages between them find it.
template <const char* Kind>
LRESULT ControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  ControlState* s = StateOf(control);
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrA(control, 0, reinterpret_cast<LONG_PTR>(new ControlState));
      return DefWindowProcA(control, message, wParam, lParam);
    case WM_NCDESTROY:
      delete s;
      // Cleared so that a later message does not find the freed state.
      SetWindowLongPtrA(control, 0, 0);
      return 0;
    case WM_PAINT:
      Paint(control, Kind);
      return 0;
    case BM_GETCHECK:
      return s->check;
    case BM_SETCHECK:
      s->check = UINT(wParam);
      InvalidateRect(control, nullptr, TRUE);
      return 0;
    case BM_CLICK:
      Click(control, *s);
      return 0;
  }
  // The ranges are tested for each kind of control, and a code inside them that the handler does
  // not know answers 0 instead of going to DefWindowProcA. Queries cause a repaint as well.
  if (message >= CB_ADDSTRING && message <= CB_SETCURSEL) {
    const LRESULT result = ListMessage(*s, message, wParam, lParam);
    InvalidateRect(control, nullptr, TRUE);
    return result;
  }
  if (message >= TBM_GETPOS && message <= TBM_SETRANGE) {
    const LRESULT result = TrackbarMessage(*s, message, wParam, lParam);
    InvalidateRect(control, nullptr, TRUE);
    return result;
  }
  return DefWindowProcA(control, message, wParam, lParam);
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kStatic[] = "STATIC";
constexpr char kEdit[] = "EDIT";
constexpr char kButton[] = "BUTTON";
constexpr char kCombo[] = "COMBOBOX";
constexpr char kTrackbar[] = TRACKBAR_CLASSA;

template <const char* Kind>
void Register(int background) {
  WNDCLASSA c{};
  c.lpfnWndProc = ControlProc<Kind>;
  // Room for the one pointer that StateOf reads at offset 0.
  c.cbWndExtra = sizeof(LONG_PTR);
  // Windows takes a system colour index plus one in place of a brush, so that 0 can still mean no
  // background.
  c.hbrBackground = HBRUSH(intptr_t(background + 1));
  c.lpszClassName = Kind;
  RegisterClassA(&c);
}

}  // namespace

// The dialog layer registers them once, with its own class.
void RegisterControlClasses() {
  Register<kStatic>(COLOR_BTNFACE);
  Register<kEdit>(COLOR_WINDOW);
  Register<kButton>(COLOR_BTNFACE);
  Register<kCombo>(COLOR_WINDOW);
  Register<kTrackbar>(COLOR_BTNFACE);
}

}  // namespace gui
