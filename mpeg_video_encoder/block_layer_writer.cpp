#include "mpeg_video_encoder/block_layer_writer.h"

#include "mpeg_video_encoder/video_bit_writer.h"
#include "mpeg_video_encoder/vlc_tables.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace venc {
namespace {

void PutCode(VideoBitWriter& writer, VlcCode code)
{
    writer.PutBits(code.bits, code.length);
}

void PutPacked(VideoBitWriter& writer, std::uint32_t packed)
{
    const int length = static_cast<int>(packed & 0xFF);
    writer.PutBits(packed >> (32 - length), length);
}

// Predictor 0 serves luminance, 1 Cb and 2 Cr; blocks after the four luminance
// ones alternate Cb, Cr.
int ComponentOf(int block)
{
    return block < 4 ? 0 : 1 + ((block - 4) & 1);
}

void WriteDcDifference(VideoBitWriter& writer, CoefficientCoder& coder, int component, int level)
{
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

void WriteEscape(VideoBitWriter& writer, int mpegVersion, int run, int level)
{
    PutCode(writer, kCoefficientEscape);
    writer.PutBits(static_cast<std::uint32_t>(run), 6);
    if (mpegVersion == 2) {
        level = std::clamp(level, -2047, 2047);
        writer.PutBits(static_cast<std::uint32_t>(level) & 0xFFF, 12);
        return;
    }
    level = std::clamp(level, -255, 255);
    if (level >= -127 && level <= 127) {
        writer.PutBits(static_cast<std::uint32_t>(level) & 0xFF, 8);
    } else if (level > 0) {
        writer.PutBits(0x00, 8);
        writer.PutBits(static_cast<std::uint32_t>(level), 8);
    } else {
        writer.PutBits(0x80, 8);
        writer.PutBits(static_cast<std::uint32_t>(level + 256), 8);
    }
}

void WritePair(VideoBitWriter& writer, const CoefficientCoder& coder, const std::uint32_t* table, RunLevel pair)
{
    const int run = pair.run & 63;
    if (pair.level >= -64 && pair.level <= 63)
        PutPacked(writer, table[CoefficientTables::Index(run, pair.level)]);
    else
        WriteEscape(writer, coder.mpegVersion, run, pair.level);
}

const std::uint32_t* TableFor(const CoefficientCoder& coder, bool intra)
{
    if (coder.mpegVersion == 1)
        return coder.tables->mpeg1;
    return intra && coder.intraVlcFormat ? coder.tables->mpeg2Intra : coder.tables->mpeg2;
}

void WriteIntraBlock(VideoBitWriter& writer, CoefficientCoder& coder, int block, const BlockRunLevels& list)
{
    const int component = ComponentOf(block);
    const int count = std::clamp(list.count, 0, 64);
    WriteDcDifference(writer, coder, component, count > 0 ? list.pairs[0].level : coder.dcPredictors[component]);
    const std::uint32_t* table = TableFor(coder, true);
    for (int i = 1; i < count; ++i)
        WritePair(writer, coder, table, list.pairs[i]);
    PutCode(writer, coder.intraVlcFormat ? kEndOfBlockTableOne : kEndOfBlockTableZero);
}

void WriteNonIntraBlock(VideoBitWriter& writer, const CoefficientCoder& coder, const BlockRunLevels& list)
{
    const int count = std::clamp(list.count, 0, 64);
    if (count == 0)
        return;
    const std::uint32_t* table = TableFor(coder, false);
    int i = 0;
    const RunLevel first = list.pairs[0];
    if (first.run == 0 && (first.level == 1 || first.level == -1)) {
        writer.PutBits(first.level > 0 ? 0x2 : 0x3, 2);  // the short form of the first coefficient
        i = 1;
    }
    for (; i < count; ++i)
        WritePair(writer, coder, table, list.pairs[i]);
    PutCode(writer, kEndOfBlockTableZero);
}

}  // namespace

void WriteBlockLayer(VideoBitWriter& writer, CoefficientCoder& coder, const MacroblockBlocks& blocks)
{
    for (int b = 0; b < coder.BlockCount(); ++b) {
        if (blocks.intra)
            WriteIntraBlock(writer, coder, b, blocks.blocks[b]);
        else
            WriteNonIntraBlock(writer, coder, blocks.blocks[b]);
    }
}

}  // namespace venc
