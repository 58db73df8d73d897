// Everything of COM this platform layer provides (server side: com/server.h).
#pragma once

#include "com/activation.h"
#include "com/bstr.h"
#include "com/class_factory.h"
#include "com/dispatch.h"
#include "com/hresult.h"
#include "com/object.h"
#include "com/ptr.h"
#include "com/record_info.h"
#include "com/runtime.h"
#include "com/safearray.h"
#include "com/task_memory.h"
#include "com/unknown.h"
#include "com/variant.h"
