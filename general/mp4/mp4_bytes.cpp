/*
 * Builds boxes whose size is known only once their content is in, and reads numbers back within
 * bounds.
 */
#include "general/mp4/mp4_bytes.h"

namespace mp4 {

// Answers an offset rather than a pointer, since the buffer may move while the box is filled.
size_t ByteWriter::Begin(uint32_t type) {
  const size_t start = bytes_.size();
  U32(0);
  U32(type);
  return start;
}

size_t ByteWriter::BeginFull(uint32_t type, uint8_t version, uint32_t flags) {
  const size_t start = Begin(type);
  U8(version);
  U24(flags);
  return start;
}

// The size includes the 8-byte header. Inner boxes are ended before the outer one.
void ByteWriter::End(size_t start) {
  const uint32_t size = uint32_t(bytes_.size() - start);
  for (int i = 0; i < 4; ++i) bytes_[start + i] = uint8_t(size >> (24 - 8 * i));
}

void PutUserData(ByteWriter& out, const UserData& items) {
  if (items.empty()) return;
  const size_t udta = out.Begin(FourCC("udta"));
  for (const auto& [type, payload] : items) {
    const size_t box = out.Begin(type);
    out.Append(payload);
    out.End(box);
  }
  out.End(udta);
}

void PutUnityMatrix(ByteWriter& out) {
  for (uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) out.U32(m);
}

const uint8_t* ByteReader::Skip(size_t n) {
  // Comparing with what is left avoids an overflow of pos_ + n. The failure sticks, so later reads
  // fail too.
  if (!ok_ || n > Left()) {
    ok_ = false;
    return nullptr;
  }
  const uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

uint64_t ByteReader::Take(int n) {
  const uint8_t* p = Skip(size_t(n));
  uint64_t v = 0;
  for (int i = 0; p && i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace mp4
