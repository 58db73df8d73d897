#pragma once
// How often a SAP announcement is repeated: the share of the announcement bandwidth
// that this session gets among the sessions heard, spread at random by up to a third.

#include <cstddef>
#include <cstdint>

namespace sap {

inline constexpr uint32_t kMinIntervalMs = 300;
inline constexpr uint32_t kDefaultBandwidth = 20000;  // bit/s

// Interval before the spread; never below kMinIntervalMs (an empty list would give 0).
uint32_t baseIntervalMs(std::size_t announcements, std::size_t sdpLength, uint32_t bandwidth);
// The base interval spread by a random draw r (only its low 15 bits count).
uint32_t spreadIntervalMs(uint32_t base, int r);

}  // namespace sap
