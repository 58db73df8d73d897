// Words for the multiplexer's codes, as each kind means them.
#pragma once

#include <cstdint>

namespace mux {

// Never null; a code the multiplexer does not record gets a general text.
const char* DescribeCode(int32_t kind, uint32_t code);

}  // namespace mux
