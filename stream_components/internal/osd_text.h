// Text for the OSD canvas: the component's fonts by size index, text rendered into a
// 24-bit DIB, and that DIB turned into a 32-bit picture with the text's and the
// background's colours and opacities.
#pragma once

#include <string>

#include "gui/gdi.h"
#include "stream_components/internal/osd_images.h"

namespace osd {

// The font's GDI height for a size index (held to 0 .. 40).
int FontHeight(int size);
// A font of the face, style bits (KLM_TEXT_STYLE_FLAG) and size index.
HFONT CreateOsdFont(const std::string& face, int style, int size);

// The text drawn opaquely in `textColor` on `backColor` into a 24-bit bottom-up DIB whose
// width is the extent rounded up past the next multiple of 8. E_FAIL when measuring or
// drawing fails; S_FALSE without a device context.
HRESULT RenderTextToDib(const std::string& text, HFONT font, COLORREF textColor, COLORREF backColor,
                        DibImage* dib);

// Renders for a 32-bit picture: grey text at `alpha` on black without a background
// (backColor -1), else white on black.
HRESULT RenderOsdText(const std::string& text, HFONT font, LONG backColor, int alpha,
                      DibImage* dib);

// The 32-bit picture of a rendered text: lit pixels take the text colour (and, without a
// background, their grey level as alpha, else `alpha`); dark ones are transparent, or the
// background colour at `backAlpha`.
DibImage TextPicture(const DibImage& rendered, COLORREF color, LONG backColor, int alpha,
                     int backAlpha);

// The text's extent in the font; false when it cannot be measured.
bool MeasureText(const std::string& text, HFONT font, SIZE* extent);

}  // namespace osd
