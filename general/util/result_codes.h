// Texts of the engine's result codes, and the mapping of its general codes to the codes
// its entry points return.
#pragma once

#include <cstdint>

// The entry points' text for their codes, the engine-wide text for any other value.
const char* MAB_getErrorMessage(int32_t code);
// 1000 + k becomes 1 + k for k = 0..15; every other value is returned unchanged.
int32_t MAB_mapInternalError(int32_t code);
