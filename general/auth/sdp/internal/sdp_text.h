// Number forms of the SDP text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Integer part, "." and eight truncated digits, as the engine writes reals.
std::string AU_SDPDecimal(double value);
// Two upper-case digits per byte.
std::string AU_SDPHex(const uint8_t* data, size_t size);
