// The dialog window class, dialog creation from a template and the dialog calls.
#include <cstdio>
#include <mutex>
#include <vector>

#include "gui/dialog.h"
#include "gui/gdi.h"
#include "gui/internal/window.h"
#include "win32/error.h"

namespace gui {

void RegisterControlClasses();

// A real brush: small handle values may name objects rather than system colours.
void FillSysColor(HDC dc, const RECT& rect, int index) {
  HBRUSH brush = CreateSolidBrush(GetSysColor(index));
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// The live children of a window, in creation order.
std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> children;
  // The lock is held only while the handles are copied, so callers can go on to call window
  // functions on the result without holding it.
  std::lock_guard<std::mutex> hold(WindowLock());
  for (const auto& [handle, w] : Windows())
    if (w->parent == parent && !w->destroying) children.push_back(handle);
  return children;
}

namespace {

constexpr char kDialogClass[] = "#32770";
constexpr DWORD kControlIdNotFound = 1421;

DLGPROC ProcOf(HWND dialog) {
  return reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
}

// The background is painted before the procedure sees WM_PAINT, so what it draws stays.
LRESULT DialogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(dialog, &paint);
    RECT client;
    GetClientRect(dialog, &client);
    FillSysColor(dc, client, COLOR_BTNFACE);
    EndPaint(dialog, &paint);
  }
  DLGPROC proc = ProcOf(dialog);
  // A non-zero answer only says the message was handled. The result the sender gets is read from
  // the DWLP_MSGRESULT slot, so the procedure must store it there before returning.
  if (proc && proc(dialog, message, wParam, lParam))
    return GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
  // WM_PAINT stops here because BeginPaint and EndPaint have already run above, whether or not the
  // procedure handled it.
  return message == WM_PAINT ? 0 : DefWindowProcA(dialog, message, wParam, lParam);
}

void RegisterDialogClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA c{};
    c.lpfnWndProc = DialogWindowProc;
    // Room for the slots at offsets 0, 8 and 16. With an 8-byte LONG_PTR that is 16 + 8 = 24
    // bytes.
    c.cbWndExtra = DWLP_USER + sizeof(LONG_PTR);
    c.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    c.lpszClassName = kDialogClass;
    RegisterClassA(&c);
    RegisterControlClasses();
  });
}

bool CreateItem(HWND dialog, const Kr4DialogItem& item) {
  // For a child window the menu argument carries the control id, which GetDlgCtrlID later reads
  // back through GWLP_ID.
  return CreateWindowExA(item.exStyle, item.className, item.text, item.style | WS_CHILD,
                         Kr4DialogUnitsX(item.x), Kr4DialogUnitsY(item.y), Kr4DialogUnitsX(item.cx),
                         Kr4DialogUnitsY(item.cy), dialog, HMENU(item.id), nullptr, nullptr) != 0;
}

}  // namespace

}  // namespace gui

// Multiplying before dividing keeps the fraction until the end, then truncates: 7 units give 21 /
// 2 = 10 pixels across, and 10 units give 130 / 8 = 16 down.
int Kr4DialogUnitsX(int units) { return units * 3 / 2; }
int Kr4DialogUnitsY(int units) { return units * 13 / 8; }

HWND Kr4CreateDialog(const Kr4DialogTemplate* t, HWND parent, DLGPROC proc, LPARAM param) {
  if (t == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  gui::RegisterDialogClasses();
  // WS_VISIBLE is held back so the dialog stays hidden until its controls exist and WM_INITDIALOG
  // has run; ShowWindow below then applies it.
  HWND dialog =
      CreateWindowExA(0, gui::kDialogClass, "", t->style & ~WS_VISIBLE, 0, 0,
                      Kr4DialogUnitsX(t->cx), Kr4DialogUnitsY(t->cy), parent, 0, nullptr, nullptr);
  if (!dialog) return 0;
  for (int i = 0; i < t->itemCount; ++i) {
    // One failed control gives up the whole dialog. Destroying it here keeps a half-built window
    // from being left behind.
    if (!gui::CreateItem(dialog, t->items[i])) {
      DestroyWindow(dialog);
      return 0;
    }
  }
  // Stored only once all controls exist, so messages sent during their creation do not reach a
  // procedure that expects an initialised dialog.
  SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  // Called directly rather than through the window procedure, and the answer is ignored.
  if (proc) proc(dialog, WM_INITDIALOG, 0, param);
  if (t->style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

HWND GetDlgItem(HWND dialog, int id) {
  // With duplicate ids the earliest created child wins. Only direct children are searched.
  for (HWND child : gui::ChildrenOf(dialog))
    if (GetDlgCtrlID(child) == id) return child;
  SetLastError(gui::kControlIdNotFound);
  return 0;
}

int GetDlgCtrlID(HWND control) { return int(GetWindowLongPtrA(control, GWLP_ID)); }

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  if (!item || !SetWindowTextA(item, text)) return FALSE;
  return InvalidateRect(item, nullptr, TRUE);
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    // Leaves an empty string rather than stale buffer contents when the control does not exist.
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  return UINT(GetWindowTextA(item, text, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The longest result, "-2147483648", needs 12 bytes with its terminator. The same bits
  // 0xFFFFFFFF print as -1 when signed and 4294967295 when not.
  char text[16];
  if (isSigned) std::snprintf(text, sizeof text, "%d", int(value));
  else std::snprintf(text, sizeof text, "%u", value);
  return SetDlgItemTextA(dialog, id, text);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  // A missing control also gives 0, so IsDlgButtonChecked reports it as unchecked.
  return item ? SendMessageA(item, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SendMessageA(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  return UINT(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL EnableWindow(HWND window, BOOL enable) {
  const DWORD style = DWORD(GetWindowLongA(window, GWL_STYLE));
  const BOOL wasDisabled = (style & WS_DISABLED) != 0;
  if (!IsWindow(window)) return FALSE;
  SetWindowLongA(window, GWL_STYLE, LONG(enable ? style & ~WS_DISABLED : style | WS_DISABLED));
  // True only when the state flips: disabled (1) and enabling (1), or enabled (0) and disabling
  // (0). Otherwise no repaint is requested.
  if (wasDisabled == BOOL(enable != 0)) InvalidateRect(window, nullptr, TRUE);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
  return IsWindow(window) && !(DWORD(GetWindowLongA(window, GWL_STYLE)) & WS_DISABLED);
}
