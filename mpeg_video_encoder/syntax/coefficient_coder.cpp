/*
 * Builds the three lookup tables that turn a run and level into a ready code, and sets up the
 * stream state that picks among them. Init must succeed before a block is coded, because it
 * fetches the shared tables.
 */
#include "mpeg_video_encoder/syntax/coefficient_coder.h"

#include "mpeg_video_encoder/syntax/vlc_tables.h"

#include <memory>

namespace venc {
namespace {

void FillEscapes(std::uint64_t* table, int levelBits) {
  const int length = 6 + 6 + levelBits;
  for (int level = -64; level < 64; ++level)
    for (int run = 0; run < 64; ++run) {
      // The mask keeps the level in two's complement: with 8 bits, -3 becomes 0xFD and the whole
      // escape takes 6 + 6 + 8 = 20 bits.
      const std::uint32_t levelField = static_cast<std::uint32_t>(level) & ((1u << levelBits) - 1);
      const std::uint32_t bits = (kCoefficientEscape.bits << (6 + levelBits)) |
                                 (static_cast<std::uint32_t>(run) << levelBits) | levelField;
      table[CoefficientTables::Index(run, level)] = PackedCode(bits, length);
    }
}

void FillCodes(std::uint64_t* table, const RunLevelCode* codes, int count) {
  for (int i = 0; i < count; ++i) {
    const RunLevelCode& c = codes[i];
    // The sign is one more bit at the end, 1 for a negative level.
    const int length = c.code.length + 1;
    const std::uint32_t positive = static_cast<std::uint32_t>(c.code.bits) << 1;
    table[CoefficientTables::Index(c.run, c.level)] = PackedCode(positive, length);
    table[CoefficientTables::Index(c.run, -c.level)] = PackedCode(positive | 1, length);
  }
}

std::unique_ptr<CoefficientTables> BuildTables() {
  auto t = std::make_unique<CoefficientTables>();
  FillEscapes(t->mpeg1, 8);
  FillEscapes(t->mpeg2, 12);
  FillEscapes(t->mpeg2Intra, 12);
  // Codes go in after the escapes because they overwrite them; table one likewise starts as table
  // zero and then takes its differing entries.
  FillCodes(t->mpeg1, kCoefficientTableZero, kCoefficientTableZeroSize);
  FillCodes(t->mpeg2, kCoefficientTableZero, kCoefficientTableZeroSize);
  FillCodes(t->mpeg2Intra, kCoefficientTableZero, kCoefficientTableZeroSize);
  FillCodes(t->mpeg2Intra, kCoefficientTableOneChanges, kCoefficientTableOneChangesSize);
  return t;
}

}  // namespace

const CoefficientTables& CoefficientTables::Shared() {
  // Built once, then only read: every encoder of the process shares them.
  static const std::unique_ptr<CoefficientTables> tables = BuildTables();
  return *tables;
}

bool CoefficientCoder::Init(int precision, bool intraVlc, int version, int chromaCode) {
  // Both refusals come before the first assignment, so a failed call leaves the state as it was.
  if (chromaCode != 1 && chromaCode != 2) return false;
  if (version == 2 && (precision < 8 || precision > 11)) return false;
  chromaFormat = chromaCode == 2 ? 1 : 2;
  mpegVersion = version == 2 ? 2 : 1;
  intraDcPrecision = mpegVersion == 2 ? precision : 8;
  // Mid-range of the DC precision: 10 bits give 128 << 2 = 512.
  dcReset = 128 << (intraDcPrecision - 8);
  intraVlcFormat = mpegVersion == 2 && intraVlc;
  tables = &CoefficientTables::Shared();
  ResetDcPredictors();
  return true;
}

void CoefficientCoder::ResetDcPredictors() {
  for (int& p : dcPredictors) p = dcReset;
}

}  // namespace venc
