// Device contexts, stock objects, selection and the pixel operations.
#include <cstring>

#include "gui/internal/desktop.h"
#include "gui/internal/gdi_objects.h"
#include "gui/internal/window.h"
#include "win32/error.h"

namespace gui {

namespace {

// Device contexts and the GDI objects drawn through them live behind handles. Each call turns its
// handle back into a shared object and gives up when that fails. Pixel calls then take the desktop
// lock if a DC is on the desktop, ask the DC where its pixels are (surface, clip and origin), and
// work inside that clip. The lock must come before that question and last until the pixels are
// done. Stock objects are built once, on first use, and supply what a new DC has selected.
struct Stock {
  HGDIOBJ objects[DEFAULT_GUI_FONT + 1] = {};
  HBITMAP bitmap = 0;  // the 1 x 1 bitmap of a new memory DC
};

template <typename T>
HGDIOBJ StockHandle(std::shared_ptr<T> object) {
  // Set before a handle exists, because DeleteObject reads this flag to leave the object's handle
  // open.
  object->stock = true;
  return Kr4CreateHandle(std::move(object));
}

Stock MakeStock() {
  Stock s;
  // Indexed by the stock constant itself, so the order must follow WHITE_BRUSH to BLACK_BRUSH.
  const COLORREF greys[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                            RGB(64, 64, 64), RGB(0, 0, 0)};
  for (int i = WHITE_BRUSH; i <= BLACK_BRUSH; ++i)
    s.objects[i] = StockHandle(std::make_shared<BrushObject>(greys[i], false));
  s.objects[NULL_BRUSH] = StockHandle(std::make_shared<BrushObject>(0, true));
  LOGFONTA logical{};
  // A negative height asks for a character height of 13 pixels rather than a cell height.
  logical.lfHeight = -13;
  logical.lfWeight = FW_NORMAL;
  std::strcpy(logical.lfFaceName, "DejaVu Sans");
  HGDIOBJ font = StockHandle(std::make_shared<FontObject>(logical, Face::Open(logical)));
  // The four indices share one handle, so handles cannot tell these fonts apart.
  for (int i : {ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEFAULT_GUI_FONT}) s.objects[i] = font;
  BITMAPINFO one{};
  // The negative height makes the one-row bitmap top-down.
  one.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 1, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  s.bitmap = StockHandle(BitmapObject::Make(&one, 0, 0));
  return s;
}

const Stock& TheStock() {
  // Built by the first caller and never freed, so handles and references to it stay usable during
  // exit.
  static const Stock& stock = *new Stock(MakeStock());
  return stock;
}

HDC MakeDc(HWND window, bool whole, bool memory) {
  // A null window is allowed and means the desktop; only a non-null handle that names no window
  // fails.
  if (window && !IsWindow(window)) return 0;
  auto dc = std::make_shared<DcObject>(window, whole, memory);
  if (memory) {
    // Where uses the bitmap of a memory DC without a null check, so one must be selected from the
    // start.
    dc->bitmapHandle = TheStock().bitmap;
    dc->bitmap = Kr4ObjectAs<BitmapObject>(dc->bitmapHandle);
  }
  return Kr4CreateHandle(dc);
}

// Replaces a selected object; the previous handle.
template <typename T>
HGDIOBJ Swap(HGDIOBJ* handle, std::shared_ptr<T>* slot, HGDIOBJ newHandle,
             std::shared_ptr<T> object) {
  // Handle and pointer change together: GetCurrentObject answers from the handle, while the
  // pointer keeps the object alive. If the old handle was already deleted, dropping its pointer
  // here can free the object.
  HGDIOBJ previous = *handle;
  *handle = newHandle;
  *slot = std::move(object);
  return previous;
}

// Both targets of a blit, with the desktop locked when either is on it.
bool BlitTargets(HDC dst, HDC src, Target* to, Target* from, std::unique_lock<std::mutex>* hold) {
  // The lock goes out through hold, so the caller keeps it while it copies the pixels that the two
  // targets describe.
  std::shared_ptr<DcObject> d = FindDc(dst), s = FindDc(src);
  if (!d || !s) return false;
  *hold = LockPixels(*d, s.get());
  return d->Where(to) && s->Where(from);
}

}  // namespace

DcObject::DcObject(HWND window, bool whole, bool memory)
    : window(window), whole(whole), memory(memory) {
  brushHandle = TheStock().objects[WHITE_BRUSH];
  brush = Kr4ObjectAs<BrushObject>(brushHandle);
  fontHandle = TheStock().objects[SYSTEM_FONT];
  font = Kr4ObjectAs<FontObject>(fontHandle);
}

// Fills in the surface, the clip in surface pixels, and the origin to add to logical coordinates.
// False means that the window has gone. Callers already hold the pixel lock and this takes the
// window lock inside it, so code holding the window lock must not wait for the desktop lock.
bool DcObject::Where(Target* target) const {
  if (memory) {
    target->surface = bitmap->View();
    target->clip = RECT{0, 0, target->surface.width, target->surface.height};
    target->origin = POINT{0, 0};
    return true;
  }
  Desktop& desktop = Desktop::Get();
  const RECT& bounds = desktop.Bounds();
  target->surface = desktop.Pixels();
  RECT area = bounds, visible = bounds;
  if (window) {
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowObject> w = FindLocked(window);
    if (!w) return false;
    area = whole ? ScreenWindowRect(*w) : ScreenClientRect(*w);
    visible = VisibleArea(*w, whole);
  } else {
    area.left = area.top = 0;  // the desktop's DC has the desktop's coordinates
  }
  // Screen coordinates can be negative, but surface pixels start at 0. With bounds.left at -1280
  // and a client area at screen x 100, origin.x is 1380, so logical x 5 lands in column 1385. For
  // the desktop's DC the same bounds give 1280.
  target->origin = POINT{area.left - bounds.left, area.top - bounds.top};
  // A fully hidden window still succeeds, with an empty clip that no pixel falls into.
  target->clip = IsEmpty(visible) ? RECT{}
                                  : RECT{visible.left - bounds.left, visible.top - bounds.top,
                                         visible.right - bounds.left, visible.bottom - bounds.top};
  return true;
}

std::shared_ptr<DcObject> FindDc(HDC dc) { return Kr4ObjectAs<DcObject>(dc); }

std::unique_lock<std::mutex> LockPixels(const DcObject& a, const DcObject* b) {
  // There is one desktop mutex, so it is taken once even when both DCs are on the desktop; locking
  // it twice would deadlock. With two memory DCs the returned lock holds nothing.
  if (a.OnDesktop() || (b && b->OnDesktop()))
    return std::unique_lock<std::mutex>(Desktop::Get().Lock());
  return std::unique_lock<std::mutex>();
}

void FillLogical(const Target& target, const RECT& rect, COLORREF color) {
  RECT area{rect.left + target.origin.x, rect.top + target.origin.y, rect.right + target.origin.x,
            rect.bottom + target.origin.y};
  // The clip is already in surface pixels, so the rectangle must be moved by the origin before the
  // two are compared.
  if (Intersect(area, target.clip, &area)) target.surface.Fill(area, FromColorRef(color));
}

bool BrushColor(HBRUSH brush, COLORREF* color) {
  // Handles are small numbers too: a brush first, then a system colour index + 1.
  if (std::shared_ptr<BrushObject> object = Kr4ObjectAs<BrushObject>(brush)) {
    *color = object->color;
    // A hollow brush gives false here, and is not tried as a system colour.
    return !object->hollow;
  }
  if (brush == 0 || brush > COLOR_BTNTEXT + 1) return false;
  *color = GetSysColor(int(brush) - 1);
  return true;
}

// A null buffer asks for the size needed. A buffer that is too small gets nothing and 0 is
// returned; a larger one is filled only up to the record's size.
int BrushObject::Describe(int size, void* buffer) const {
  if (buffer == nullptr) return sizeof(LOGBRUSH);
  // The cast keeps the comparison signed; without it a negative size would turn into a huge one
  // and pass.
  if (size < int(sizeof(LOGBRUSH))) return 0;
  LOGBRUSH record{hollow ? BS_NULL : BS_SOLID, color, 0};
  std::memcpy(buffer, &record, sizeof record);
  return sizeof(LOGBRUSH);
}

int FontObject::Describe(int size, void* buffer) const {
  if (buffer == nullptr) return sizeof(LOGFONTA);
  if (size < int(sizeof(LOGFONTA))) return 0;
  std::memcpy(buffer, &logical, sizeof logical);
  return sizeof(LOGFONTA);
}

}  // namespace gui

using gui::DcObject;
using gui::FindDc;
using gui::Target;

HDC GetDC(HWND window) { return gui::MakeDc(window, false, false); }
HDC GetWindowDC(HWND window) { return gui::MakeDc(window, true, false); }
// The window is ignored. FindDc comes first so that a handle of another kind is not closed by
// mistake.
int ReleaseDC(HWND, HDC dc) { return FindDc(dc) && CloseHandle(dc); }
// The reference DC is ignored: each memory DC starts with the 1 x 1 stock bitmap until another is
// selected.
HDC CreateCompatibleDC(HDC) { return gui::MakeDc(0, false, true); }
BOOL DeleteDC(HDC dc) { return FindDc(dc) && CloseHandle(dc); }

HGDIOBJ GetStockObject(int object) {
  if (object < 0 || object > DEFAULT_GUI_FONT) return 0;
  // An index that MakeStock left unset gives 0, just like one out of range.
  return gui::TheStock().objects[object];
}

// The object's real type picks the slot, and the handle it replaces is returned so that the caller
// can select it again later.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  if (!d) return 0;
  if (auto bitmap = Kr4ObjectAs<gui::BitmapObject>(object)) {
    if (!d->memory) return 0;  // only memory DCs hold bitmaps
    auto hold = gui::LockPixels(*d);
    return gui::Swap(&d->bitmapHandle, &d->bitmap, object, std::move(bitmap));
  }
  if (auto brush = Kr4ObjectAs<gui::BrushObject>(object))
    return gui::Swap(&d->brushHandle, &d->brush, object, std::move(brush));
  if (auto font = Kr4ObjectAs<gui::FontObject>(object))
    return gui::Swap(&d->fontHandle, &d->font, object, std::move(font));
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::shared_ptr<gui::GdiObject> o = Kr4ObjectAs<gui::GdiObject>(object);
  if (!o) return FALSE;
  // A stock object reports success but keeps its handle, which later DCs still look up when they
  // are made.
  return o->stock || CloseHandle(object);  // a selected object lives on in its DC
}

DWORD GetObjectType(HGDIOBJ object) {
  if (std::shared_ptr<DcObject> dc = Kr4ObjectAs<DcObject>(object))
    return dc->memory ? OBJ_MEMDC : OBJ_DC;
  std::shared_ptr<gui::GdiObject> o = Kr4ObjectAs<gui::GdiObject>(object);
  return o ? o->Type() : 0;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  if (!d) return 0;
  switch (type) {
    case OBJ_BITMAP:
      return d->bitmapHandle;
    case OBJ_BRUSH:
      return d->brushHandle;
    case OBJ_FONT:
      return d->fontHandle;
    default:
      return 0;
  }
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  std::shared_ptr<gui::GdiObject> o = Kr4ObjectAs<gui::GdiObject>(object);
  return o ? o->Describe(size, buffer) : 0;
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop) {
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Target to, from;
  // Declared out here so that the lock lasts until Stretch has finished.
  std::unique_lock<std::mutex> hold;
  if (!gui::BlitTargets(dst, src, &to, &from, &hold)) return FALSE;
  gui::Stretch(to, x, y, width, height, from, srcX, srcY, srcWidth, srcHeight);
  return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  // Equal source and destination sizes make this a copy without scaling.
  return StretchBlt(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_BACKGROUND:
      return RGB(58, 110, 165);
    case COLOR_BTNFACE:
    case COLOR_SCROLLBAR:
      return RGB(212, 208, 200);
    default:
      // Indices without a case are black, COLOR_BTNTEXT among them.
      return RGB(0, 0, 0);
  }
}

HBRUSH CreateSolidBrush(COLORREF color) {
  // Drops the top byte, which is not part of the colour: 0x02FF8040 becomes 0x00FF8040.
  return Kr4CreateHandle(std::make_shared<gui::BrushObject>(color & 0xFFFFFFu, false));
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  COLORREF color;
  // The brush is resolved before any lock is taken; a hollow or unknown one returns FALSE with
  // nothing drawn.
  if (!d || rect == nullptr || !gui::BrushColor(brush, &color)) return FALSE;
  auto hold = gui::LockPixels(*d);
  Target target;
  if (!d->Where(&target)) return FALSE;
  gui::FillLogical(target, *rect, color);
  return TRUE;
}

int FrameRect(HDC dc, const RECT* r, HBRUSH brush) {
  if (r == nullptr || r->right <= r->left || r->bottom <= r->top) return FALSE;
  // Four strips one pixel thick, inside the rectangle. For (10, 10, 20, 15) the bottom strip
  // covers row 14 and the right one column 19, as right and bottom are exclusive.
  const RECT sides[] = {{r->left, r->top, r->right, r->top + 1},
                        {r->left, r->bottom - 1, r->right, r->bottom},
                        {r->left, r->top, r->left + 1, r->bottom},
                        {r->right - 1, r->top, r->right, r->bottom}};
  for (const RECT& side : sides)
    if (!FillRect(dc, &side, brush)) return FALSE;
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  std::shared_ptr<DcObject> d = FindDc(dc);
  if (!d) return CLR_INVALID;
  auto hold = gui::LockPixels(*d);
  Target t;
  if (!d->Where(&t)) return CLR_INVALID;
  int px = x + t.origin.x, py = y + t.origin.y;
  // Points outside the clip, including covered parts of a window, read as CLR_INVALID.
  if (px < t.clip.left || px >= t.clip.right || py < t.clip.top || py >= t.clip.bottom)
    return CLR_INVALID;
  return gui::ToColorRef(t.surface.Read(px, py));
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  RECT pixel{x, y, x + 1, y + 1};
  HBRUSH brush = CreateSolidBrush(color);
  bool drawn = FillRect(dc, &pixel, brush);
  DeleteObject(brush);
  // FillRect also succeeds when the pixel is clipped away, so reading it back is what turns that
  // case into CLR_INVALID. Otherwise the result is the colour as stored.
  return drawn ? GetPixel(dc, x, y) : CLR_INVALID;
}

// Nothing is queued: the drawing calls here write their pixels before they return.
BOOL GdiFlush() { return TRUE; }
