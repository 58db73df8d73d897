#pragma once

#include <cstdint>

namespace venc {

// One variable-length code: the low `length` bits of `bits`, sent most significant first.
struct VlcCode {
  std::uint16_t bits;
  std::uint8_t length;
};

// One entry of a coefficient code table: code without its sign bit.
struct RunLevelCode {
  std::uint8_t run;
  std::uint8_t level;
  VlcCode code;
};

// macroblock_address_increment 1..33, index 0 unused.
extern const VlcCode kAddressIncrementCodes[34];
inline constexpr VlcCode kMacroblockEscape{0x008, 11};

// coded_block_pattern 0..63 (0 only in 4:2:2 streams).
extern const VlcCode kCodedBlockPatternCodes[64];

// motion_code 0..16 without the sign bit.
extern const VlcCode kMotionCodes[17];

// dct_dc_size 0..11 for luminance and chrominance.
extern const VlcCode kDcSizeLumaCodes[12];
extern const VlcCode kDcSizeChromaCodes[12];

// DCT coefficient table zero, and the pairs whose codes differ in table one
// (used with intra_vlc_format 1).
extern const RunLevelCode kCoefficientTableZero[];
extern const int kCoefficientTableZeroSize;
extern const RunLevelCode kCoefficientTableOneChanges[];
extern const int kCoefficientTableOneChangesSize;

inline constexpr VlcCode kEndOfBlockTableZero{0x2, 2};
inline constexpr VlcCode kEndOfBlockTableOne{0x6, 4};
inline constexpr VlcCode kCoefficientEscape{0x1, 6};

}  // namespace venc
