// The whole shared type library: enumerations, records, interfaces, class ids.
#pragma once

#include "framework/class_ids.h"
#include "framework/component_interfaces.h"
#include "framework/device_interfaces.h"
#include "framework/host_interfaces.h"
#include "framework/klm_enums.h"
#include "framework/klm_records.h"
#include "framework/packet_interfaces.h"
#include "framework/parameter_interfaces.h"
