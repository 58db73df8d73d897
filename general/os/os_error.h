// Engine-wide result codes and their texts.
#pragma once

#include <cstdint>

enum : int32_t {
  OS_OK = 0,
  OS_ERR_INTERNAL = 1000,
  OS_ERR_MEMORY = 1001,
  OS_ERR_IO = 1005,
  OS_ERR_LIBRARY = 1006,
  OS_ERR_FILE_NOT_FOUND = 1007,
  OS_ERR_TIMEOUT_WAIT = 258,  // a condition wait that timed out
};

// Constant text for any code; "unknown error" for codes without one.
const char* OS_GetErrorText(int32_t code);
