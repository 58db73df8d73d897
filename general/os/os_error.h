// Engine-wide result codes and their texts.
#pragma once

#include <cstdint>

enum : int32_t {
  OS_OK = 0,
  OS_ERR_INTERNAL = 1000,
  OS_ERR_MEMORY = 1001,
  OS_ERR_END_OF_STREAM = 1002,
  OS_ERR_NO_DATA = 1003,
  OS_ERR_NOT_IMPLEMENTED = 1004,
  OS_ERR_IO = 1005,
  OS_ERR_LIBRARY = 1006,
  OS_ERR_FILE_NOT_FOUND = 1007,
  OS_ERR_OD_DECODER = 1008,
  OS_ERR_OPEN_FOR_WRITING = 1011,
  OS_ERR_OPEN_FOR_READING = 1012,
  OS_ERR_NULL_POINTER = 1013,
  OS_ERR_BAD_PARAMETER = 1014,
  OS_ERR_OUT_OF_BOUNDS = 1015,
  OS_ERR_NOT_READY = 1017,
  OS_ERR_TIMEOUT = 1018,
  OS_ERR_END_OF_SEQUENCE = 1019,
  OS_ERR_TIMEOUT_WAIT = 258,  // a condition wait that timed out
};

// Constant text for any code; "unknown error" for codes without one.
const char* OS_GetErrorText(int32_t code);
