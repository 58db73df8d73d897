// Everything of the filter layer: records and interfaces, the base classes,
// transform filters, seeking, property pages, filter libraries and the graph.
#pragma once

#include "dshow/allocator.h"
#include "dshow/base.h"
#include "dshow/capture.h"
#include "dshow/factory.h"
#include "dshow/filter.h"
#include "dshow/graph.h"
#include "dshow/interfaces.h"
#include "dshow/media_type.h"
#include "dshow/position.h"
#include "dshow/property_page.h"
#include "dshow/sink.h"
#include "dshow/transform.h"
#include "dshow/types.h"
