// Everything of the window and drawing layer.
#pragma once

#include "gui/clipboard.h"
#include "gui/dialog.h"
#include "gui/gdi.h"
#include "gui/internal/readback.h"
#include "gui/resources.h"
#include "gui/types.h"
#include "gui/user.h"
