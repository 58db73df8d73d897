// Everything of the Windows API this platform layer provides.
#pragma once

#include "win32/debug.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/guid.h"
#include "win32/handles.h"
#include "win32/module.h"
#include "win32/rpc.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"
#include "win32/types.h"
