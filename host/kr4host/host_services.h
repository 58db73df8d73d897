// The host's objects that kr4host hands to every component: the reference
// clock, the event log and the adviser, created by class identifier.
#pragma once

#include <string>

#include "com/ptr.h"
#include "framework/component_interfaces.h"
#include "framework/host_interfaces.h"

struct HostServices {
  Kr4ComPtr<IKalemReferenceClock> clock;
  Kr4ComPtr<IEventLog> eventLog;
  Kr4ComPtr<IAdviser> adviser;
};

// False with one line in *error when the host's object library is not registered, or the
// registry file cannot be used (naming it and a damaged file's line).
bool CreateHostServices(HostServices* services, std::string* error);
// The clock, event log and adviser as one command list, for every branch.
HRESULT SendHostServices(const HostServices& services, IBaseComponent* component);
