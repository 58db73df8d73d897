// The debugger text of a DirectDraw result, for the preview's failures.
#pragma once

#include "win32/types.h"

// Writes the code's text and a line feed to the debugger output; returns the code.
HRESULT ReportDirectDrawError(HRESULT code);
// The text alone ("Unknown ERROR" for a code it does not know).
const char* DirectDrawErrorText(HRESULT code);
