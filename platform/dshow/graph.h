// A small filter graph: filters added by hand and connected pin to pin (no
// automatic building); pause, run and stop reach the filters downstream first;
// seeking goes to the filters that answer IMediaSeeking (renderers pass it
// upstream); completion is EC_COMPLETE from every renderer (a filter with a
// connected input and no connected output), or the first EC_ERRORABORT.
#pragma once

#include "dshow/interfaces.h"

// A new graph, asked for iid.
HRESULT Kr4CreateFilterGraph(REFIID iid, void** object);
