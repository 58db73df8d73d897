// The DirectDraw objects behind "ddraw.dll" (internal).
#pragma once

#include "gui/ddraw.h"
#include "gui/internal/desktop.h"

namespace gui::ddraw {

// The DirectDraw object of the monitor's display device.
HRESULT CreateDirectDraw(const Monitor& monitor, IDirectDraw7** directDraw);

// The faults surfaces answer with now (DD_OK: none).
struct SurfaceFaults {
  HRESULT createOffscreen = DD_OK;
  HRESULT restore = DD_OK;
};
SurfaceFaults CurrentSurfaceFaults();

void LosePrimaries();

}  // namespace gui::ddraw
