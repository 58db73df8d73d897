#include "mpeg_video_encoder/syntax/block_layer_writer.h"

#include "mpeg_video_encoder/syntax/video_bit_writer.h"
#include "mpeg_video_encoder/syntax/vlc_tables.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace venc {
namespace {

// Packs fields into a 64-bit register and stores it whole after every field,
// moving on by the bytes completed, without a branch or room check per field:
// for output that is known to fit with a word to spare.
class WordPacker {
 public:
  // Starts at `out` with the writer's pending bits (fewer than 8).
  WordPacker(std::uint8_t* out, std::uint32_t pendingValue, int pendingBits)
      : out_(out),
        word_(pendingBits > 0 ? std::uint64_t{pendingValue} << (64 - pendingBits) : 0),
        bits_(static_cast<std::uint64_t>(pendingBits)) {}

  // The low `count` bits of value, 1 <= count <= 32.
  void PutBits(std::uint32_t value, int count) {
    const std::uint64_t field = value & ((std::uint64_t{1} << count) - 1);
    Append(field << (64 - bits_ - static_cast<std::uint64_t>(count)),
           static_cast<std::uint64_t>(count));
  }

  // A code of a coefficient table: left-aligned, its length in the low byte.
  void PutPacked(std::uint64_t packed) {
    Append((packed & ~std::uint64_t{0xFF}) >> bits_, packed & 0xFF);
  }

  // Stores the whole bytes still held; returns the number of bytes stored
  // since `start` and leaves the bits of a part byte pending.
  int Finish(const std::uint8_t* start, std::uint32_t& pendingValue, int& pendingBits) {
    for (; bits_ >= 8; bits_ -= 8) {
      *out_++ = static_cast<std::uint8_t>(word_ >> 56);
      word_ <<= 8;
    }
    pendingBits = static_cast<int>(bits_);
    pendingValue = bits_ > 0 ? static_cast<std::uint32_t>(word_ >> (64 - bits_)) : 0;
    return static_cast<int>(out_ - start);
  }

 private:
  void Append(std::uint64_t placed, std::uint64_t count) {
    word_ |= placed;
    bits_ += count;
    const std::uint64_t bigEndian = __builtin_bswap64(word_);
    std::memcpy(out_, &bigEndian, 8);
    out_ += bits_ >> 3;
    word_ <<= bits_ & ~std::uint64_t{7};
    bits_ &= 7;
  }

  std::uint8_t* out_;
  std::uint64_t word_;  // pending bits from the top
  std::uint64_t bits_;  // as wide as the pointer and the word, so that using it takes no widening
};

template <class Sink>
void PutCode(Sink& writer, VlcCode code) {
  writer.PutBits(code.bits, code.length);
}

void PutPacked(VideoBitWriter& writer, std::uint64_t packed) {
  const int length = static_cast<int>(packed & 0xFF);
  writer.PutBits(static_cast<std::uint32_t>(packed >> (64 - length)), length);
}

void PutPacked(WordPacker& packer, std::uint64_t packed) { packer.PutPacked(packed); }

// Predictor 0 serves luminance, 1 Cb and 2 Cr; blocks after the four luminance
// ones alternate Cb, Cr.
int ComponentOf(int block) { return block < 4 ? 0 : 1 + ((block - 4) & 1); }

template <class Sink>
void WriteDcDifference(Sink& writer, CoefficientCoder& coder, int component, int level) {
  level = std::clamp(level, 0, (1 << coder.intraDcPrecision) - 1);
  int& predictor = coder.dcPredictors[component];
  const int difference = level - predictor;
  predictor = level;
  const int size = std::bit_width(static_cast<unsigned>(std::abs(difference)));
  PutCode(writer, component == 0 ? kDcSizeLumaCodes[size] : kDcSizeChromaCodes[size]);
  if (size > 0) {
    const int field = difference < 0 ? difference + (1 << size) - 1 : difference;
    writer.PutBits(static_cast<std::uint32_t>(field), size);
  }
}

// A coefficient without a code of its own: escape, 6-bit run, then the level
// in 12 bits (MPEG-2) or in 8 or 16 bits (MPEG-1); one field of up to 28 bits.
struct Field {
  std::uint32_t bits;
  int length;
};

Field EscapeField(int mpegVersion, int run, int level) {
  const std::uint32_t prefix =
      (std::uint32_t{kCoefficientEscape.bits} << 6) | static_cast<std::uint32_t>(run);
  if (mpegVersion == 2) {
    level = std::clamp(level, -2047, 2047);
    return {(prefix << 12) | (static_cast<std::uint32_t>(level) & 0xFFF), 24};
  }
  level = std::clamp(level, -255, 255);
  if (level >= -127 && level <= 127)
    return {(prefix << 8) | (static_cast<std::uint32_t>(level) & 0xFF), 20};
  const std::uint32_t wide = level > 0 ? static_cast<std::uint32_t>(level)
                                       : 0x8000u | static_cast<std::uint32_t>(level + 256);
  return {(prefix << 16) | wide, 28};
}

template <class Sink>
void WritePair(Sink& writer, const CoefficientCoder& coder, const std::uint64_t* table,
               RunLevel pair) {
  const int run = pair.run & 63;
  // Levels -64..63 by one unsigned comparison, and an index that needs no widening.
  const unsigned row = static_cast<unsigned>(pair.level + 64);
  if (row < 128) PutPacked(writer, table[row * 64 + static_cast<unsigned>(run)]);
  else {
    const Field escape = EscapeField(coder.mpegVersion, run, pair.level);
    writer.PutBits(escape.bits, escape.length);
  }
}

const std::uint64_t* TableFor(const CoefficientCoder& coder, bool intra) {
  if (coder.mpegVersion == 1) return coder.tables->mpeg1;
  return intra && coder.intraVlcFormat ? coder.tables->mpeg2Intra : coder.tables->mpeg2;
}

template <class Sink>
void WriteIntraBlock(Sink& writer, CoefficientCoder& coder, int block, const BlockRunLevels& list) {
  const int component = ComponentOf(block);
  const int count = std::clamp(list.count, 0, 64);
  WriteDcDifference(writer, coder, component,
                    count > 0 ? list.pairs[0].level : coder.dcPredictors[component]);
  const std::uint64_t* table = TableFor(coder, true);
  for (int i = 1; i < count; ++i) WritePair(writer, coder, table, list.pairs[i]);
  PutCode(writer, coder.intraVlcFormat ? kEndOfBlockTableOne : kEndOfBlockTableZero);
}

template <class Sink>
void WriteNonIntraBlock(Sink& writer, const CoefficientCoder& coder, const BlockRunLevels& list) {
  const int count = std::clamp(list.count, 0, 64);
  if (count == 0) return;
  const std::uint64_t* table = TableFor(coder, false);
  int i = 0;
  const RunLevel first = list.pairs[0];
  if (first.run == 0 && (first.level == 1 || first.level == -1)) {
    writer.PutBits(first.level > 0 ? 0x2 : 0x3, 2);  // the short form of the first coefficient
    i = 1;
  }
  for (; i < count; ++i) WritePair(writer, coder, table, list.pairs[i]);
  PutCode(writer, kEndOfBlockTableZero);
}

template <class Sink>
void WriteBlocks(Sink& writer, CoefficientCoder& coder, const MacroblockBlocks& blocks) {
  for (int b = 0; b < coder.BlockCount(); ++b) {
    if (blocks.intra) WriteIntraBlock(writer, coder, b, blocks.blocks[b]);
    else WriteNonIntraBlock(writer, coder, blocks.blocks[b]);
  }
}

}  // namespace

void WriteBlockLayer(VideoBitWriter& writer, CoefficientCoder& coder,
                     const MacroblockBlocks& blocks) {
  WriteBlocks(writer, coder, blocks);
}

int PackBlockLayer(std::uint8_t* out, std::uint32_t& pendingValue, int& pendingBits,
                   CoefficientCoder& coder, const MacroblockBlocks& blocks) {
  // A local packer, so its register and count stay out of memory.
  WordPacker packer(out, pendingValue, pendingBits);
  WriteBlocks(packer, coder, blocks);
  return packer.Finish(out, pendingValue, pendingBits);
}

}  // namespace venc
