// Process-wide state that tests start again from scratch (internal to the layer).
#pragma once

// Forgets the loaded configuration and the set path.
void OS_ConfigReset();
// Forgets the debug log's configuration walk, counters and trace file state.
void OS_DebugReset();
