// Register access of the driver and its client. Both reach the board's
// registers only through these accessors, which route an address inside a
// mapped register window to the board model; the windows themselves are
// inaccessible mappings, so a direct access faults instead of missing the
// board. Addresses outside every window are ordinary memory.
#pragma once

#include "win32/types.h"

ULONG READ_REGISTER_ULONG(volatile ULONG* address);
void WRITE_REGISTER_ULONG(volatile ULONG* address, ULONG value);

namespace kernel {

class PciBoard;

// Reserves an address range standing for BAR0 offsets [barOffset, barOffset +
// length) of the board: below 4 GB when below4G (a client's view, whose
// addresses travel as 32-bit words). Null when no address space is left.
void* mapRegisterWindow(PciBoard& board, uint32_t barOffset, uint32_t length, bool below4G);
void unmapRegisterWindow(void* address);

}  // namespace kernel
