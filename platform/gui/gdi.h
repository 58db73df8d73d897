// GDI on memory surfaces by the Windows calls.
//
// A window's device context draws into the desktop framebuffer (32-bit BGRX), clipped to
// the window's client area (GetWindowDC: the whole window) inside its ancestors and the
// desktop, and to nothing while the window or an ancestor is hidden. A memory device
// context draws into its selected bitmap. Bitmaps are DIB sections of 8 (with a colour
// table), 24 or 32 bits, top-down or bottom-up. Text is DejaVu Sans whatever the face
// name, rendered in grey levels by FreeType.
#pragma once

#include "gui/types.h"
#include "win32/types.h"

// Device contexts.
HDC GetDC(HWND window);  // a null window: the whole desktop
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC CreateCompatibleDC(HDC dc);  // a memory DC holding a 1 x 1 bitmap
BOOL DeleteDC(HDC dc);

// Objects: bitmaps (memory DCs only), brushes and fonts. SelectObject gives the previous
// object; deleting a stock object does nothing and succeeds.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
HGDIOBJ GetStockObject(int object);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10
DWORD GetObjectType(HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
// Bitmaps fill a BITMAP, or with the size of a DIBSECTION that record; brushes a
// LOGBRUSH, fonts a LOGFONTA. A null buffer asks for the size.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);

// DIB sections. With a section (a win32 file mapping) the bits are a view of it at the
// offset, else memory of their own. Rows are padded to 4 bytes.
#define DIB_RGB_COLORS 0u
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);  // 32 bits, top-down
// On the bitmap selected into a memory DC; the number of entries set.
UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors);
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors);

#define SRCCOPY 0x00CC0020u
// SRCCOPY only; StretchBlt takes the nearest sample and mirrors for negative sizes.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop);
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_BTNTEXT 18
DWORD GetSysColor(int index);
typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH;
#define BS_SOLID 0u
#define BS_NULL 1u
HBRUSH CreateSolidBrush(COLORREF color);
// The brush may be a system colour index + 1, as in a window class.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
#define CLR_INVALID 0xFFFFFFFFu
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
BOOL GdiFlush();

// Fonts and text. A negative height is the character (em) height in pixels, a positive
// one the cell height; 0 means 16 pixels. Weights from 600 are bold; italic is slanted.
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#define LF_FACESIZE 32
typedef struct tagLOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA;
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR face);
HFONT CreateFontIndirectA(const LOGFONTA* font);
typedef struct tagTEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICA;
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);

#define TRANSPARENT 1
#define OPAQUE 2
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
// Text is read as Latin-1. The extent is the sum of the advances by the ascent plus descent.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size);
#define ETO_OPAQUE 0x0002u
#define ETO_CLIPPED 0x0004u
// The text box (x, y, x + extent) is filled with the background colour in OPAQUE mode;
// ETO_OPAQUE fills the rectangle given instead (the box without one) and ETO_CLIPPED
// clips to it. Glyphs are drawn in the text colour, blended by their grey level, and never
// outside the text box. `advances` (may be null) gives each character's advance.
BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                 const INT* advances);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
