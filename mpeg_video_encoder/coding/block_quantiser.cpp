#include "mpeg_video_encoder/coding/block_quantiser.h"

#include "mpeg_video_encoder/kernels/quant_matrices.h"
#include "mpeg_video_encoder/kernels/transform_kernels.h"

#include <algorithm>
#include <utility>

namespace venc {

namespace {

constexpr int kTableValues = 31 * 64;
// From an inverse table to its conventional-layout form.
constexpr int kPlain = BlockQuantiser::kInverseIntraPlain - BlockQuantiser::kInverseIntra;

std::int16_t Rounded(double value) {
  return static_cast<std::int16_t>(
      std::min(static_cast<double>(static_cast<int>(value + 0.5)), 32767.0));
}

}  // namespace

BlockQuantiser::~BlockQuantiser() {
  for (std::int16_t* table : tables_) allocator_.Free(table);
}

bool BlockQuantiser::Init(const BlockQuantiserSettings& s) {
  if (!s.normalisation || (s.chromaCode != 1 && s.chromaCode != 2)) return false;
  if (s.intraDcPrecision < 8 || s.intraDcPrecision > 11) return false;
  for (std::int16_t*& table : tables_) {
    if (!table)
      table = static_cast<std::int16_t*>(allocator_.Allocate(kTableValues * sizeof(std::int16_t)));
    if (!table) return false;
  }
  choice_ = s.kernels;
  mpeg2_ = s.mpeg2;
  qScaleType_ = s.qScaleType;
  intraDcPrecision_ = s.intraDcPrecision;
  blockCount_ = s.chromaCode == 1 ? 8 : 6;
  kernels_ = QuantKernelsFor(choice_, mpeg2_);
  for (int i = 0; i < 64; ++i) plainScan_[i] = kZigzagScan[i];
  // The custom intra matrix is the default one; only the non-intra choice changes anything.
  BuildTables(kDefaultIntraMatrix, s.customNonIntra ? kNonIntraMatrix : nullptr, s.normalisation);
  BuildIdctTable(idctTable_, choice_.level >= 2);
  inverseScan_ = kTransposedZigzagScan.data();
  SetQuantiser(1);
  return true;
}

void BlockQuantiser::BuildTables(const std::uint8_t* intraMatrix,
                                 const std::uint8_t* nonIntraMatrix, const float* normalisation) {
  const int dcDivisor = 1 << (11 - intraDcPrecision_);
  for (int q = 1; q <= 31; ++q) {
    const int scale = QuantiserScale(qScaleType_, q);
    std::int16_t* row[kTables];
    for (int t = 0; t < kTables; ++t) row[t] = tables_[t] + (q - 1) * 64;
    for (int i = 0; i < 64; ++i) {
      const int z = kZigzagScan[i];
      const double factor = normalisation[(z & 7) * 8];
      const int w = intraMatrix[z];
      const int n = nonIntraMatrix ? nonIntraMatrix[z] : 16;
      const int at = kTransposedZigzagScan[i];
      row[kForwardIntra][at] = i == 0 ? Rounded(131072.0 / dcDivisor * factor)
                                      : Rounded(2097152.0 / (w * scale) * factor);
      row[kForwardNonIntra][at] = Rounded(1048576.0 / (n * scale) * factor);
      using Layout = std::pair<int, const std::int16_t*>;
      for (const auto& [table, order] :
           {Layout{0, kTransposedZigzagScan.data()}, Layout{kPlain, plainScan_}}) {
        row[kInverseIntra + table][order[i]] =
            static_cast<std::int16_t>(i == 0 ? dcDivisor : w * scale);
        row[kInverseNonIntra + table][order[i]] = static_cast<std::int16_t>(n * scale);
      }
    }
  }
}

void BlockQuantiser::SetQuantiser(int index) { quantiser_ = std::clamp(index, 1, 31); }

void BlockQuantiser::SetFormat(int sizeCode) {
  // The plain and MMX inverse transforms take transposed coefficients except at size code 7.
  inverseScan_ = (choice_.level == 3 || sizeCode == 7) ? plainScan_ : kTransposedZigzagScan.data();
}

// The kernels step from list to list by a whole list.
static_assert(sizeof(BlockRunLevels) == kRunLevelListWords * sizeof(std::int32_t));

void BlockQuantiser::QuantiseIntra(const std::int16_t* coefficients,
                                   MacroblockBlocks& lists) const {
  kernels_.quantiseBlocksIntra(coefficients, Multipliers(kForwardIntra, quantiser_),
                               &lists.blocks[0].count, blockCount_, mpeg2_ ? 1 : 0,
                               kTransposedZigzagScan.data());
}

int BlockQuantiser::QuantiseNonIntra(const std::int16_t* coefficients,
                                     MacroblockBlocks& lists) const {
  return kernels_.quantiseBlocksNonIntra(coefficients, Multipliers(kForwardNonIntra, quantiser_),
                                         &lists.blocks[0].count, blockCount_, mpeg2_ ? 1 : 0,
                                         kTransposedZigzagScan.data());
}

void BlockQuantiser::Dequantise(std::int16_t* output, const MacroblockBlocks& lists, Table table,
                                DequantBlocksFn kernel) const {
  // A block without levels is left as it was: it is neither transformed back nor added.
  const std::int16_t* m =
      Multipliers(inverseScan_ == plainScan_ ? table + kPlain : table, quantiser_);
  kernel(output, m, &lists.blocks[0].count, blockCount_, inverseScan_);
}

void BlockQuantiser::DequantiseIntra(std::int16_t* output, const MacroblockBlocks& lists) const {
  Dequantise(output, lists, kInverseIntra, kernels_.dequantiseBlocksIntra);
}

void BlockQuantiser::DequantiseNonIntra(std::int16_t* output, const MacroblockBlocks& lists) const {
  Dequantise(output, lists, kInverseNonIntra, kernels_.dequantiseBlocksNonIntra);
}

}  // namespace venc
