// Big-endian byte output with nested boxes, and a bounded big-endian reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace mp4 {

using Bytes = std::vector<uint8_t>;

// The 32-bit code of the first four characters.
constexpr uint32_t FourCC(std::string_view s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

class ByteWriter {
 public:
  void U8(uint32_t v) { bytes_.push_back(uint8_t(v)); }
  void U16(uint32_t v) { Be(v, 2); }
  void U24(uint32_t v) { Be(v, 3); }
  void U32(uint32_t v) { Be(v, 4); }
  void U64(uint64_t v) { Be(v, 8); }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Append(const uint8_t* data, size_t n) {
    const size_t at = bytes_.size();
    bytes_.resize(at + n);
    std::copy_n(data, n, bytes_.begin() + at);
  }
  void Append(const Bytes& b) { Append(b.data(), b.size()); }
  void Text(std::string_view s) { Append(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

  // A box: its 32-bit size is filled in by End; a full box adds version and flags.
  size_t Begin(uint32_t type);
  size_t BeginFull(uint32_t type, uint8_t version, uint32_t flags);
  void End(size_t start);

  size_t Size() const { return bytes_.size(); }
  const Bytes& Data() const { return bytes_; }
  Bytes& Data() { return bytes_; }

 private:
  void Be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  Bytes bytes_;
};

using UserData = std::vector<std::pair<uint32_t, Bytes>>;
// A 'udta' box of the items (type and payload each); nothing when there are none.
void PutUserData(ByteWriter& out, const UserData& items);
// The unity transformation of movie and track headers.
void PutUnityMatrix(ByteWriter& out);

// Reads inside [data, data + size) only; a read past the end sets the failure flag
// and answers 0, so callers check Ok() once after a run of reads.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t U8() { return uint32_t(Take(1)); }
  uint32_t U16() { return uint32_t(Take(2)); }
  uint32_t U32() { return uint32_t(Take(4)); }
  const uint8_t* Skip(size_t n);
  size_t Left() const { return size_ - pos_; }
  size_t Pos() const { return pos_; }
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }

 private:
  uint64_t Take(int n);
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace mp4
