#pragma once

#include "mpeg_video_encoder/common/aligned_allocator.h"
#include "mpeg_video_encoder/common/block_data.h"
#include "mpeg_video_encoder/kernels/quant_kernels.h"

#include <cstdint>

namespace venc {

struct BlockQuantiserSettings {
  bool customIntra = false;
  bool customNonIntra = false;
  bool qScaleType = false;
  int intraDcPrecision = 8;  // 8..11
  KernelChoice kernels;
  bool mpeg2 = true;
  int chromaCode = 2;                    // 2 4:2:0, 1 4:2:2
  const float* normalisation = nullptr;  // the forward transform's scale per coefficient
};

// Quantises a macroblock's coefficients into run/level lists and back, by
// multiplier tables built once for every quantiser index, so each coefficient
// costs one multiplication.
class BlockQuantiser {
 public:
  BlockQuantiser() = default;
  ~BlockQuantiser();
  BlockQuantiser(const BlockQuantiser&) = delete;
  BlockQuantiser& operator=(const BlockQuantiser&) = delete;

  bool Init(const BlockQuantiserSettings& settings);
  void SetQuantiser(int index);  // 1..31
  // Chooses the coefficient layout the inverse transform of the size code reads.
  void SetFormat(int sizeCode);
  // The inverse transform's coefficient table for the processor level.
  const std::int16_t* TransformTable() const { return idctTable_; }

  void QuantiseIntra(const std::int16_t* coefficients, MacroblockBlocks& lists) const;
  // Returns the coded block pattern, the first block in the top bit.
  int QuantiseNonIntra(const std::int16_t* coefficients, MacroblockBlocks& lists) const;
  // Only the blocks with levels are written.
  void DequantiseIntra(std::int16_t* output, const MacroblockBlocks& lists) const;
  void DequantiseNonIntra(std::int16_t* output, const MacroblockBlocks& lists) const;

  // Multipliers lie where their coefficients do: forward ones where the forward transform
  // leaves them, inverse ones where the inverse transform reads them (transposed, or in the
  // conventional layout for the Plain tables).
  const std::int16_t* Multipliers(int table, int index) const {
    return tables_[table] + (index - 1) * 64;
  }
  enum Table {
    kForwardIntra,
    kForwardNonIntra,
    kInverseIntra,
    kInverseNonIntra,
    kInverseIntraPlain,
    kInverseNonIntraPlain,
    kTables
  };

 private:
  void BuildTables(const std::uint8_t* intraMatrix, const std::uint8_t* nonIntraMatrix,
                   const float* normalisation);
  void Dequantise(std::int16_t* output, const MacroblockBlocks& lists, Table table,
                  DequantBlocksFn kernel) const;

  QuantKernels kernels_{};
  AlignedAllocator allocator_{4};
  KernelChoice choice_;
  bool mpeg2_ = true;
  int quantiser_ = 1;
  int intraDcPrecision_ = 8;
  bool qScaleType_ = false;
  int blockCount_ = 6;
  std::int16_t* tables_[kTables] = {};
  std::int16_t plainScan_[64] = {};
  const std::int16_t* inverseScan_ = nullptr;
  std::int16_t idctTable_[64] = {};
};

}  // namespace venc
