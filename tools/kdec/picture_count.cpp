#include "picture_count.h"

#include <emmintrin.h>

#include <algorithm>

namespace kdec {
namespace {

constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kExtensionCode = 0xB5;
constexpr int kPictureCodingExtension = 8;

// Bit k set where at[k] == value.
int Matches(const uint8_t* at, __m128i value) {
  return _mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), value));
}

// The first 0x01 in data[from..size) that ends a 00 00 01 inside it, or that is one of its
// first two bytes (zeros carried from before may complete the prefix); size when none.
size_t NextPrefixEnd(const uint8_t* data, size_t from, size_t size) {
  size_t p = from;
  for (; p < size && p < from + 2; ++p) {
    if (data[p] == 1) return p;
  }
  // Sixteen positions a step: a lone 0x01 byte is common in coded data, a prefix is not.
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  for (; p + 16 <= size; p += 16) {
    const int hits =
        Matches(data + p, one) & Matches(data + p - 1, zero) & Matches(data + p - 2, zero);
    if (hits != 0) return p + static_cast<size_t>(__builtin_ctz(hits));
  }
  for (; p < size; ++p) {
    if (data[p] == 1 && data[p - 1] == 0 && data[p - 2] == 0) return p;
  }
  return size;
}

}  // namespace

void PictureCount::Scan(const uint8_t* data, size_t size) {
  size_t i = 0;
  while (i < size) {
    if (codeNext_) {
      codeNext_ = false;
      zeros_ = 0;  // the value byte begins no start code of its own
      OnCode(data[i++]);
      continue;
    }
    if (extensionByte_ >= 0) {
      zeros_ = data[i] == 0 ? std::min(zeros_ + 1, 2) : 0;
      OnExtensionByte(data[i++]);
      continue;
    }
    const size_t at = NextPrefixEnd(data, i, size);
    zeros_ = ZerosBefore(data, i, at);
    if (at == size) return;
    codeNext_ = zeros_ == 2;
    zeros_ = 0;
    i = at + 1;
  }
}

int PictureCount::ZerosBefore(const uint8_t* data, size_t from, size_t to) const {
  int zeros = 0;
  while (zeros < 2 && to > from + zeros && data[to - zeros - 1] == 0) ++zeros;
  if (to == from + zeros) zeros = std::min(zeros + zeros_, 2);
  return zeros;
}

long PictureCount::Frames() const { return frames_ + (pictureOpen_ ? 1 : 0) + fields_ / 2; }

void PictureCount::OnCode(uint8_t code) {
  if (code == kExtensionCode && pictureOpen_) {
    extensionByte_ = 0;
    return;
  }
  // A picture without a coding extension (MPEG-1) is a frame.
  if (pictureOpen_) EndPicture(false);
  pictureOpen_ = code == kPictureCode;
}

// The picture structure is the low two bits of the extension's third byte: 3 is a frame.
void PictureCount::OnExtensionByte(uint8_t byte) {
  const int index = extensionByte_++;
  if (index == 0 && (byte >> 4) != kPictureCodingExtension) {
    extensionByte_ = -1;  // another extension: the picture's own may still follow
  } else if (index == 2) {
    extensionByte_ = -1;
    EndPicture((byte & 3) != 3);
  }
}

void PictureCount::EndPicture(bool field) {
  pictureOpen_ = false;
  if (field) {
    ++fields_;
  } else {
    ++frames_;
  }
}

}  // namespace kdec
