#pragma once

#include <cstdint>

namespace venc {

// Lookup tables indexed by (level + 64) * 64 + run for levels -64..63: each entry
// holds its code left-aligned in 64 bits, as a packer places it, with the length in
// the low byte. Pairs without a code of their own hold their escape.
struct CoefficientTables {
  static constexpr int kEntries = 8192;
  std::uint64_t mpeg1[kEntries];       // table zero, 20-bit escapes
  std::uint64_t mpeg2[kEntries];       // table zero, 24-bit escapes
  std::uint64_t mpeg2Intra[kEntries];  // table one, 24-bit escapes

  static const CoefficientTables& Shared();
  static int Index(int run, int level) { return (level + 64) * 64 + run; }
};

// A code of at most 32 bits.
inline std::uint64_t PackedCode(std::uint32_t bits, int length) {
  return (std::uint64_t{bits} << (64 - length)) | static_cast<std::uint64_t>(length);
}

// Per-stream state of the block layer: DC precision and predictors, chroma
// format and which coefficient table and escape the stream uses.
struct CoefficientCoder {
  int intraDcPrecision = 8;
  int dcReset = 128;
  int chromaFormat = 1;  // 1 4:2:0, 2 4:2:2
  int mpegVersion = 1;
  bool intraVlcFormat = false;
  int dcPredictors[3] = {128, 128, 128};
  const CoefficientTables* tables = nullptr;

  bool Init(int precision, bool intraVlc, int version, int chromaCode);
  void ResetDcPredictors();
  int BlockCount() const { return chromaFormat == 1 ? 6 : 8; }
};

}  // namespace venc
