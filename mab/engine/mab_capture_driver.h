// The engine's side of its capture drivers: the driver interface lives with the capture code.
#pragma once

#include "mab/capture/CAP_PlugIns.h"
#include "mab/capture/cap_driver.h"
