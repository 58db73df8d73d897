// The clipboard of this process and movable global memory by the Windows calls.
//
// One thread at a time holds the clipboard open; OpenClipboard on another thread fails
// with ERROR_ACCESS_DENIED until it is closed. SetClipboardData hands the memory to the
// clipboard, which frees it when emptied; GetClipboardData lends it.
#pragma once

#include "gui/types.h"
#include "win32/types.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
// Every block is a handle (GMEM_FIXED too); its address comes from GlobalLock.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL memory);
// FALSE with NO_ERROR once the last lock is gone.
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// Null on success, the handle on failure.
HGLOBAL GlobalFree(HGLOBAL memory);

#define CF_TEXT 1u
#define CF_BITMAP 2u
#define CF_DIB 8u
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE memory);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
