// The UDP socket a SAP broadcaster or listener works on.
#pragma once

#include <cstdint>

#include "general/os/os_socket.h"

namespace sap {

// The log category and the thread priority of the broadcaster's and the listener's threads.
inline constexpr const char* kCategory = "sap";
inline constexpr int kPriority = 3;

// Bound to port (on any address for a group, else on the interface), sending to the
// destination, with large buffers; null and the code on failure.
int OpenSocket(bool multicast, uint32_t interfaceAddress, uint16_t port, uint32_t destination,
               uint16_t destinationPort, OS_Socket** sock);

}  // namespace sap
