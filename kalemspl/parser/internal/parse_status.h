// Results of the parsing library's operations: plain 32-bit codes, never exceptions.
#pragma once

#include <cstdint>

namespace kalem {

inline constexpr uint32_t kParseOk = 0;
inline constexpr uint32_t kParseFailed = 1;
// The data ran out inside a header: call again with the next bytes.
inline constexpr uint32_t kParseNeedMore = 0x800000;
// Parse before the parser was told where in the source its next byte lies.
inline constexpr uint32_t kParseNoPosition = 71;
inline constexpr uint32_t kParseNullPointer = 0x80004003;

}  // namespace kalem
