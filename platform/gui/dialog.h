// Dialogs as data: a template is a small table of controls in dialog units, the dialog
// procedure sees WM_INITDIALOG, WM_COMMAND and WM_HSCROLL from its controls, and the
// controls (static, edit, buttons, combo box, trackbar) keep their state for the
// dialog calls. Dialogs are modeless children drawn like any window; a page is judged
// by what it drew (DrawTextA and MessageBoxA keep a record) and by its pixels.
#pragma once

#include <string>
#include <vector>

#include "gui/types.h"
#include "gui/user.h"
#include "win32/types.h"

typedef INT_PTR (*DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// One control: its class ("STATIC", "EDIT", "BUTTON", "COMBOBOX", TRACKBAR_CLASSA), id,
// text and place in dialog units.
struct Kr4DialogItem {
  LPCSTR className;
  int id;
  LPCSTR text;
  int x, y, cx, cy;
  DWORD style;
  DWORD exStyle;
};
struct Kr4DialogTemplate {
  DWORD style;
  int cx, cy;  // dialog units
  LPCSTR font;
  int pointSize;
  const Kr4DialogItem* items;
  int itemCount;
};

// Dialog units of the 8-point dialog font: 3/2 pixel across, 13/8 pixel down.
int Kr4DialogUnitsX(int units);
int Kr4DialogUnitsY(int units);
// Creates the dialog (a child of `parent` when the template says WS_CHILD) and its
// controls, then sends WM_INITDIALOG with `param`; null when a control cannot be made.
// The procedure answers non-zero for the messages it handled.
HWND Kr4CreateDialog(const Kr4DialogTemplate* dialog, HWND parent, DLGPROC proc, LPARAM param);
// The dialog's own long values (Get/SetWindowLongPtrA).
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
#define BST_UNCHECKED 0u
#define BST_CHECKED 1u
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// By the WS_DISABLED style; the previous state: non-zero when it was disabled.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

// Styles and messages of the controls.
#define SS_LEFT 0x0u
#define SS_CENTER 0x1u
#define SS_ETCHEDHORZ 0x10u
#define ES_READONLY 0x0800u
#define BS_PUSHBUTTON 0x0u
#define BS_CHECKBOX 0x2u
#define BS_AUTOCHECKBOX 0x3u
#define BS_RADIOBUTTON 0x4u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
#define BS_TYPEMASK 0xFu
#define CBS_DROPDOWNLIST 0x3u
#define TBS_HORZ 0x0u
#define DS_SETFONT 0x40u
#define WS_TABSTOP 0x00010000u
#define WS_GROUP 0x00020000u
#define TRACKBAR_CLASSA "msctls_trackbar32"

#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_CLICK 0x00F5u
#define BN_CLICKED 0
#define CB_ADDSTRING 0x0143u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_RESETCONTENT 0x014Bu
#define CB_SETCURSEL 0x014Eu
#define CB_ERR (-1)
#define CBN_SELCHANGE 1
#define TBM_GETPOS 0x0400u
#define TBM_GETRANGEMIN 0x0401u
#define TBM_GETRANGEMAX 0x0402u
#define TBM_SETPOS 0x0405u
#define TBM_SETRANGE 0x0406u
#define TB_THUMBPOSITION 4

// Text in a rectangle, one line. DT_CALCRECT only measures (the rectangle's right and
// bottom become the text's); DT_RIGHT and DT_CENTER align; DT_NOCLIP draws past the
// rectangle. The height of the text, 0 on failure.
#define DT_LEFT 0x0u
#define DT_CENTER 0x1u
#define DT_RIGHT 0x2u
#define DT_VCENTER 0x4u
#define DT_SINGLELINE 0x20u
#define DT_NOCLIP 0x100u
#define DT_CALCRECT 0x400u
int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format);

// Every drawing DrawTextA made (measuring is not drawing), in order.
struct Kr4DrawnText {
  std::string text;
  RECT rect;  // where it went
  UINT format;
  COLORREF color;
};
// The record so far, emptied.
std::vector<Kr4DrawnText> Kr4TakeDrawnText();

// Message boxes show nothing: each is recorded and answers IDOK (IDYES for MB_YESNO).
#define MB_OK 0x0u
#define MB_YESNO 0x4u
#define MB_ICONINFORMATION 0x40u
#define MB_TASKMODAL 0x2000u
#define IDOK 1
#define IDYES 6
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
struct Kr4MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<Kr4MessageBoxRecord> Kr4TakeMessageBoxes();
