// Process-wide state that tests start again from scratch (internal to the layer).
#pragma once

#include <cstdint>

// Forgets the loaded configuration and the set path.
void OS_ConfigReset();
// Forgets the debug log's configuration walk, counters and trace file state.
void OS_DebugReset();
// Replaces the socket layer's interface list (NULL: read the system's again).
void OS_SocketSetInterfaces(const uint32_t* list, uint32_t count);
