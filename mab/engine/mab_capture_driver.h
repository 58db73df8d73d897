// The engine's side of its capture drivers: the driver interface lives with the capture code.
#pragma once

#include "mab/capture/cap_driver.h"
#include "mab/capture/cap_plugins.h"
