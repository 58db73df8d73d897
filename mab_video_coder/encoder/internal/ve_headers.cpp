/*
 * Picks the MPEG-4 profile and level byte for a parameter record and assembles the decoder
 * configuration that carries it. The macroblock rate, bitrate and VBV size are compared with
 * tables of level bounds, or with a separate set of Simple rules. The chosen byte then goes into a
 * fixed start-code prefix, followed by a bit-packed visual object header and the core's own layer
 * bytes.
 */
#include "mab_video_coder/encoder/internal/ve_headers.h"

#include "general/util/bit_io.h"

namespace {

struct LevelBound {
  int64_t macroblocks;  // MB/s must be below
  int64_t bitrate;      // at most
  int64_t vbv;          // at most
  int value;
};

constexpr LevelBound kAdvancedTools[] = {
    {2971, 128000, 163840, 0xF0},
    {5941, 384000, 655360, 0xF2},
    {11881, 768000, 655360, 0xF3},
    {11881, 1500000, 1064960, 0xF7},
};
constexpr LevelBound kOtherTools[] = {
    {1486, 64000, 163840, 0x08},   {5941, 128000, 655360, 0x02},    {11881, 384000, 655360, 0x03},
    {11881, 768000, 655360, 0xF3}, {11881, 1500000, 1064960, 0xF7},
};
constexpr LevelBound kEitherTools[] = {
    {23761, 3000000, 1310720, 0xF4},
    {48601, 8000000, 1835008, 0xF5},
};

template <size_t N>
int firstFitting(const LevelBound (&table)[N], int64_t macroblocks, int64_t bitrate, int64_t vbv) {
  // The first row that fits wins, so rows must run from the tightest level to the loosest. In
  // kOtherTools, 9900 macroblocks/s at 400000 bps with a VBV of 655360 fails two rows on
  // macroblocks and the third on bitrate, then takes 0xF3.
  for (const LevelBound& bound : table) {
    if (macroblocks < bound.macroblocks && bitrate <= bound.bitrate && vbv <= bound.vbv) {
      return bound.value;
    }
  }
  return -1;
}

bool isSize(const VE_EncodingParams& p, int width, int height) {
  return p.Width == width && p.Height == height;
}

int simpleProfileLevel(const VE_EncodingParams& p, int64_t macroblocks) {
  const bool small = isSize(p, 128, 96) || isSize(p, 176, 144);
  // A small picture that misses these bounds is not refused; it falls through to the wider ones
  // below.
  if (small && p.Bitrate <= 64000 && macroblocks < 1486 && p.VBV < 163840) return 0x08;
  if (!small && !isSize(p, 352, 288)) return -1;
  if (p.VBV >= 655360) return -1;
  if (p.Bitrate <= 128000 && macroblocks < 5941) return 0x02;
  if (p.Bitrate <= 384000 && macroblocks < 11881) return 0x03;
  return -1;
}

// Same layout as a caller's colour record; only entries 1, 2, 4, 5 and 6 are written.
constexpr uint8_t kNoColour[7] = {1, 5, 0, 1, 5, 5, 5};

}  // namespace

int64_t VE_macroblocksPerSecond(const VE_EncodingParams& p) {
  const double frameRate = static_cast<double>(p.TimeResolution) / p.VOPTimeIcrement;
  return static_cast<int64_t>((p.Width / 16) * (p.Height / 16) * frameRate);
}

int VE_profileAndLevel(const VE_EncodingParams& p) {
  const int64_t macroblocks = VE_macroblocksPerSecond(p);
  if (p.SimpleProfileOnly) return simpleProfileLevel(p, macroblocks);
  // One of these tools alone is enough to rule out the levels of kOtherTools.
  const bool advanced = p.NbOfB >= 1 || p.QuarterPel || p.GMC;
  int value = advanced ? firstFitting(kAdvancedTools, macroblocks, p.Bitrate, p.VBV)
                       : firstFitting(kOtherTools, macroblocks, p.Bitrate, p.VBV);
  if (value < 0) value = firstFitting(kEitherTools, macroblocks, p.Bitrate, p.VBV);
  return value < 0 ? 0x00 : value;
}

std::vector<uint8_t> VE_buildDecoderInfo(int profileAndLevel, const uint8_t* colour,
                                         bool laterVersion, const std::vector<uint8_t>& layer) {
  const uint8_t* signal = colour ? colour : kNoColour;
  uint32_t words[4] = {};
  AE_BitWriter writer;
  writer.attach(words);
  if (laterVersion) {
    writer.putBits(1, 1);  // is_visual_object_identifier
    writer.putBits(5, 4);  // visual_object_verid
    writer.putBits(1, 3);  // visual_object_priority
  } else {
    writer.putBits(0, 1);
  }
  writer.putBits(1, 4);  // visual_object_type: video
  writer.putBits(1, 1);  // video_signal_type
  writer.putBits(signal[1] & 7, 3);
  writer.putBits(signal[2] & 1, 1);
  writer.putBits(1, 1);  // colour_description
  writer.putBits(signal[4], 8);
  writer.putBits(signal[5], 8);
  writer.putBits(signal[6], 8);
  writer.putBits(0, 1);  // next_start_code: a zero bit, then ones to the byte boundary
  // Without the version fields 36 bits are written by now, so 4 ones fill up to 40 bits, or 5
  // bytes. With them it is 43 bits, 5 ones and 6 bytes.
  const uint32_t stuffing = (8 - writer.getBitCount() % 8) % 8;
  if (stuffing) writer.putBits((1u << stuffing) - 1, stuffing);
  const uint32_t objectBytes = writer.getBitCount() / 8;
  writer.flush();

  const uint8_t head[] = {0, 0, 1, 0xB0, static_cast<uint8_t>(profileAndLevel), 0, 0, 1, 0xB5};
  const auto* bytes = reinterpret_cast<const uint8_t*>(words);
  std::vector<uint8_t> info(sizeof head + objectBytes + layer.size());
  auto at = std::copy(std::begin(head), std::end(head), info.begin());
  // The inner copy runs first and returns where the layer bytes must begin.
  std::copy(layer.begin(), layer.end(), std::copy(bytes, bytes + objectBytes, at));
  return info;
}
