// The engine's table of capture drivers: the built-in driver first, then the
// drivers of the capture plug-ins ("*.cpe" shared objects in the executable's
// folder exporting `extern "C" Capture_createInstance`).
#pragma once

#include <cstdint>

#include "mab/capture/cap_driver.h"

class MAB_BufferPool;

constexpr int32_t kCapMaxDrivers = 10;

// What a plug-in exports, as the engine calls it: 0 and a driver, or a failure.
typedef int32_t (*CAP_CreateInstance)(MAB_BufferPool* audioPool, MAB_BufferPool* videoPool,
                                      MAB_CaptureDriver** driver);

// Fills table (kCapMaxDrivers entries) and count; the built-in driver's failing init is
// returned at once with nothing kept. A broken plug-in is left out and unloaded.
int32_t MAB_loadCaptureDrivers(MAB_BufferPool* audioPool, MAB_BufferPool* videoPool,
                               MAB_CaptureDriver** table, int32_t* count);

// The same with the built-in driver given and the plug-ins taken from folder.
int32_t CAP_loadCaptureDrivers(MAB_CaptureDriver* builtIn, const char* folder,
                               MAB_BufferPool* audioPool, MAB_BufferPool* videoPool,
                               MAB_CaptureDriver** table, int32_t* count);
