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
  for (std::int16_t* table : tables) allocator.Free(table);
}

bool BlockQuantiser::Init(const BlockQuantiserSettings& s) {
  if (!s.normalisation || (s.chromaCode != 1 && s.chromaCode != 2)) return false;
  if (s.intraDcPrecision < 8 || s.intraDcPrecision > 11) return false;
  for (std::int16_t*& table : tables) {
    if (!table)
      table = static_cast<std::int16_t*>(allocator.Allocate(kTableValues * sizeof(std::int16_t)));
    if (!table) return false;
  }
  choice = s.kernels;
  mpeg2 = s.mpeg2;
  qScaleType = s.qScaleType;
  intraDcPrecision = s.intraDcPrecision;
  blockCount = s.chromaCode == 1 ? 8 : 6;
  kernels = QuantKernelsFor(choice, mpeg2);
  for (int i = 0; i < 64; ++i) plainScan[i] = kZigzagScan[i];
  // The custom intra matrix is the default one; only the non-intra choice changes anything.
  BuildTables(kDefaultIntraMatrix, s.customNonIntra ? kNonIntraMatrix : nullptr, s.normalisation);
  BuildIdctTable(idctTable, choice.level >= 2);
  inverseScan = kTransposedZigzagScan.data();
  SetQuantiser(1);
  return true;
}

void BlockQuantiser::BuildTables(const std::uint8_t* intraMatrix,
                                 const std::uint8_t* nonIntraMatrix, const float* normalisation) {
  const int dcDivisor = 1 << (11 - intraDcPrecision);
  for (int q = 1; q <= 31; ++q) {
    const int scale = QuantiserScale(qScaleType, q);
    std::int16_t* row[kTables];
    for (int t = 0; t < kTables; ++t) row[t] = tables[t] + (q - 1) * 64;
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
           {Layout{0, kTransposedZigzagScan.data()}, Layout{kPlain, plainScan}}) {
        row[kInverseIntra + table][order[i]] =
            static_cast<std::int16_t>(i == 0 ? dcDivisor : w * scale);
        row[kInverseNonIntra + table][order[i]] = static_cast<std::int16_t>(n * scale);
      }
    }
  }
}

void BlockQuantiser::SetQuantiser(int index) { quantiser = std::clamp(index, 1, 31); }

void BlockQuantiser::SetFormat(int sizeCode) {
  // The plain and MMX inverse transforms take transposed coefficients except at size code 7.
  inverseScan = (choice.level == 3 || sizeCode == 7) ? plainScan : kTransposedZigzagScan.data();
}

// The kernels step from list to list by a whole list.
static_assert(sizeof(BlockRunLevels) == kRunLevelListWords * sizeof(std::int32_t));

void BlockQuantiser::QuantiseIntra(const std::int16_t* coefficients,
                                   MacroblockBlocks& lists) const {
  kernels.quantiseBlocksIntra(coefficients, Multipliers(kForwardIntra, quantiser),
                              &lists.blocks[0].count, blockCount, mpeg2 ? 1 : 0,
                              kTransposedZigzagScan.data());
}

int BlockQuantiser::QuantiseNonIntra(const std::int16_t* coefficients,
                                     MacroblockBlocks& lists) const {
  return kernels.quantiseBlocksNonIntra(coefficients, Multipliers(kForwardNonIntra, quantiser),
                                        &lists.blocks[0].count, blockCount, mpeg2 ? 1 : 0,
                                        kTransposedZigzagScan.data());
}

void BlockQuantiser::Dequantise(std::int16_t* output, const MacroblockBlocks& lists, Table table,
                                DequantBlocksFn kernel) const {
  // A block without levels is left as it was: it is neither transformed back nor added.
  const std::int16_t* m = Multipliers(inverseScan == plainScan ? table + kPlain : table, quantiser);
  kernel(output, m, &lists.blocks[0].count, blockCount, inverseScan);
}

void BlockQuantiser::DequantiseIntra(std::int16_t* output, const MacroblockBlocks& lists) const {
  Dequantise(output, lists, kInverseIntra, kernels.dequantiseBlocksIntra);
}

void BlockQuantiser::DequantiseNonIntra(std::int16_t* output, const MacroblockBlocks& lists) const {
  Dequantise(output, lists, kInverseNonIntra, kernels.dequantiseBlocksNonIntra);
}

}  // namespace venc
