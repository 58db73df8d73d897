/*
 * Turns DirectDraw result codes into readable text by searching a fixed table, and sends that text
 * to the debugger. The reporting function hands its code back, so it can stand inside a test or a
 * return without changing the result.
 */
#include "stream_components/preview/ddraw_errors.h"

#include <string>

#include "gui/ddraw.h"
#include "win32/debug.h"

namespace {

// The texts are string literals, so a pointer taken from an entry stays valid for the whole run
// and must not be freed.
struct ErrorText {
  HRESULT code;
  const char* text;
};

// Where DirectDraw documents a sentence the sentence is shown, else the code's name.
constexpr ErrorText kTexts[] = {
    {DDERR_UNSUPPORTED, "Unsupported"},
    {DDERR_GENERIC, "DDERR_GENERIC"},
    {DDERR_OUTOFMEMORY,
     "DirectDraw doesn't have enough available memory to perform the operation."},
    {DDERR_INVALIDPARAMS, "One or more of the parameters passed to the method are incorrect."},
    {DDERR_INCOMPATIBLEPRIMARY,
     "The primary surface creation request does not match the existing primary surface."},
    {DDERR_INVALIDCAPS,
     "One or more of the capability bits passed to the callback function are incorrect."},
    {DDERR_INVALIDCLIPLIST, "DDERR_INVALIDCLIPLIST"},
    {DDERR_INVALIDOBJECT, "DirectDraw received a pointer to an invalid DirectDraw object."},
    {DDERR_INVALIDPIXELFORMAT, "The pixel format was invalid as specified."},
    {DDERR_INVALIDRECT, "DDERR_INVALIDRECT"},
    {DDERR_NOALPHAHW,
     "No alpha acceleration hardware is present or available, which caused the requested "
     "operation to fail."},
    {DDERR_NOCLIPLIST, "DDERR_NOCLIPLIST"},
    {DDERR_NOCOOPERATIVELEVELSET,
     "The IDirectDraw2::SetCooperativeLevel method was not called before the surface was "
     "created."},
    {DDERR_NOEXCLUSIVEMODE,
     "The operation requires the application to have exclusive mode, but the application "
     "doesn't have exclusive mode."},
    {DDERR_NOFLIPHW, "Flipping visible surfaces isn't supported."},
    {DDERR_NOMIRRORHW, "DDERR_NOMIRRORHW"},
    {DDERR_NOOVERLAYHW,
     "The operation can't be carried out because no overlay hardware is present or available."},
    {DDERR_NORASTEROPHW, "DDERR_NORASTEROPHW"},
    {DDERR_NOROTATIONHW, "DDERR_NOROTATIONHW"},
    {DDERR_NOSTRETCHHW, "DDERR_NOSTRETCHHW"},
    {DDERR_NOZBUFFERHW,
     "The operation to create a z-buffer in display memory or to perform a blit using a "
     "z-buffer can't be carried out because there is no hardware support for z-buffers."},
    {DDERR_OUTOFVIDEOMEMORY,
     "DirectDraw doesn't have enough display memory to perform the operation."},
    {DDERR_SURFACEBUSY, "DDERR_SURFACEBUSY"},
    {DDERR_SURFACELOST, "DDERR_SURFACELOST"},
    {DDERR_WASSTILLDRAWING, "DDERR_WASSTILLDRAWING"},
    {DDERR_NODIRECTDRAWHW,
     "Hardware-only DirectDraw object creation isn't possible; the driver doesn't support any "
     "hardware."},
    {DDERR_PRIMARYSURFACEALREADYEXISTS, "The application has already created a primary surface."},
    {DDERR_NOEMULATION, "Software emulation isn't available."},
    {DDERR_NOBLTHW, "DDERR_NOBLTHW"},
    {DDERR_NODDROPSHW, "DDERR_NODDROPSHW"},
    {DDERR_UNSUPPORTEDMODE, "The display is currently in an unsupportedmode."},
    {DDERR_NOMIPMAPHW,
     "The operation can't be carried out because no mipmap texture mapping hardware is present "
     "or available."},
};

}  // namespace

// Searches from the top and returns the first match. DDERR_SURFACELOST, for example, gives its own
// name, while DDERR_UNSUPPORTED gives a sentence. Some of these codes equal general COM ones, so
// E_FAIL is shown as DDERR_GENERIC and E_INVALIDARG as the parameter sentence. The table has no
// entry for success, so S_OK also ends at the text for unknown codes; callers test for failure
// first.
const char* DirectDrawErrorText(HRESULT code) {
  for (const ErrorText& entry : kTexts)
    if (entry.code == code) return entry.text;
  return "Unknown ERROR";
}

HRESULT ReportDirectDrawError(HRESULT code) {
  // The line feed is added because OutputDebugStringA writes none itself. The joined string is a
  // temporary that lives until the call returns, which is long enough for its pointer.
  OutputDebugStringA((std::string(DirectDrawErrorText(code)) + "\n").c_str());
  return code;
}
