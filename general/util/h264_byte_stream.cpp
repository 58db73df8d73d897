/*
 * Rewrites a start-code stream in two stages: Scan records where each NAL unit lies without
 * copying it, then an entry point checks the units, works out the exact output size, allocates
 * once and fills the block. The recorded units point into the caller's data, which must therefore
 * stay in place until the call returns. Errors are found before the allocation, so a failed call
 * leaves *output and *outputLength untouched.
 */
#include "general/util/h264_byte_stream.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"

namespace {

constexpr int kSequenceParameterSet = 7;
constexpr int kPictureParameterSet = 8;

struct NalUnit {
  const uint8_t* bytes;  // from the header byte on
  size_t size;
  int type() const { return bytes[0] & 0x1F; }
};

struct ByteStream {
  std::vector<NalUnit> units;
  size_t zeroRuns = 0;  // zero bytes of padding in front of start codes
};

bool ZerosAt(const uint8_t* data, size_t length, size_t i, uint8_t third) {
  return i + 3 <= length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == third;
}

// Splits the stream at its start codes. Every byte must be padding, part of a start code or
// inside a unit; a unit holds at least its header byte.
bool Scan(const uint8_t* data, size_t length, ByteStream* stream) {
  NalUnit* open = nullptr;
  for (size_t i = 0; i < length;) {
    // A zero is padding when two more zeros follow it, so 00 00 00 01 counts one padding byte and
    // then a start code. Padding also closes the open unit: zeros that lead to no start code end
    // in the refusal below.
    if (ZerosAt(data, length, i, 0)) {
      open = nullptr;
      ++stream->zeroRuns;
      ++i;
    } else if (ZerosAt(data, length, i, 1)) {
      i += 3;
      // Refuses a start code with nothing, padding or another start code behind it. This is what
      // lets type() read bytes[0] of a recorded unit.
      if (i == length || ZerosAt(data, length, i, 0) || ZerosAt(data, length, i, 1)) return false;
      stream->units.push_back({data + i, 0});
      open = &stream->units.back();
    } else if (open) {
      ++open->size;
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

bool IsParameterSet(const NalUnit& unit) {
  return unit.type() == kSequenceParameterSet || unit.type() == kPictureParameterSet;
}

bool ValidFieldSize(int lengthFieldSize) {
  if (lengthFieldSize == 1 || lengthFieldSize == 2 || lengthFieldSize == 4) return true;
  OS_DebugAssert(__FILE__, __LINE__,
                 "lengthFieldSize == 1 || lengthFieldSize == 2 || lengthFieldSize == 4");
  return false;
}

// Writes the low bytes of value, highest first: 259 in two bytes is 01 03. Higher bits are
// dropped, so callers check the range first.
uint8_t* PutBigEndian(uint8_t* p, size_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *p++ = uint8_t(value >> (8 * i));
  return p;
}

uint8_t* PutUnit(uint8_t* p, const NalUnit& unit, int lengthFieldSize) {
  p = PutBigEndian(p, unit.size, lengthFieldSize);
  memcpy(p, unit.bytes, unit.size);
  return p + unit.size;
}

// Always a real block, so an access unit of parameter sets only is not taken for no memory.
uint8_t* Allocate(size_t size) { return static_cast<uint8_t*>(malloc(size ? size : 1)); }

}  // namespace

int UT_H264ConvertAU(int lengthFieldSize, const uint8_t* data, size_t length, uint8_t** output,
                     size_t* outputLength) {
  if (!ValidFieldSize(lengthFieldSize)) return OS_ERR_INTERNAL;
  ByteStream stream;
  if (!Scan(data, length, &stream)) return OS_ERR_INTERNAL;
  // 255, 65535 or UINT32_MAX. Four bytes are handled apart because a shift by 32 is undefined
  // where size_t has 32 bits.
  const size_t limit = lengthFieldSize == 4 ? UINT32_MAX : (size_t(1) << (8 * lengthFieldSize)) - 1;
  size_t size = 0;
  for (const NalUnit& unit : stream.units) {
    if (IsParameterSet(unit)) continue;
    if (unit.size > limit) return OS_ERR_INTERNAL;
    size += lengthFieldSize + unit.size;
  }
  uint8_t* out = Allocate(size);
  if (!out) return OS_ERR_MEMORY;
  uint8_t* p = out;
  for (const NalUnit& unit : stream.units) {
    if (!IsParameterSet(unit)) p = PutUnit(p, unit, lengthFieldSize);
  }
  // Holds only while the sizing loop and the writing loop skip the same units.
  OS_ASSERT(p == out + size);
  *output = out;
  *outputLength = size;
  return OS_OK;
}

int UT_H264BuildDecoderConfig(int lengthFieldSize, const uint8_t* data, size_t length,
                              uint8_t** output, size_t* outputLength) {
  if (!ValidFieldSize(lengthFieldSize)) return OS_ERR_INTERNAL;
  ByteStream stream;
  if (!Scan(data, length, &stream)) return OS_ERR_INTERNAL;
  std::vector<NalUnit> sequenceSets, pictureSets;
  for (const NalUnit& unit : stream.units) {
    // The record stores the length of a set in two bytes, whatever lengthFieldSize is.
    if (!IsParameterSet(unit) || unit.size > 0xFFFF) return OS_ERR_INTERNAL;
    (unit.type() == kSequenceParameterSet ? sequenceSets : pictureSets).push_back(unit);
  }
  // The sequence set count has five bits in its byte and the picture set count has eight. The
  // first sequence set needs its header and the three bytes copied from behind it.
  if (sequenceSets.empty() || sequenceSets.size() >= 32 || pictureSets.empty() ||
      pictureSets.size() >= 256 || sequenceSets[0].size < 4) {
    return OS_ERR_INTERNAL;
  }
  // Each unit trades a 3-byte start code for a 2-byte length, padding goes, and seven fixed bytes
  // come in. Sets of 4 and 4 bytes behind 00 00 00 01 and 00 00 01 take 15 bytes, giving 15 - 2 -
  // 1 + 7 = 19.
  const size_t size = length - stream.units.size() - stream.zeroRuns + 7;
  uint8_t* out = Allocate(size);
  if (!out) return OS_ERR_MEMORY;
  const uint8_t* profile = sequenceSets[0].bytes + 1;  // profile, compatibility, level
  uint8_t* p = out;
  *p++ = 1;
  memcpy(p, profile, 3);
  p += 3;
  *p++ = uint8_t(0xFC | (lengthFieldSize - 1));
  *p++ = uint8_t(0xE0 | sequenceSets.size());
  for (const NalUnit& unit : sequenceSets) p = PutUnit(p, unit, 2);
  *p++ = uint8_t(pictureSets.size());
  for (const NalUnit& unit : pictureSets) p = PutUnit(p, unit, 2);
  OS_ASSERT(p == out + size);
  *output = out;
  *outputLength = size;
  return OS_OK;
}
