#include "picture_count.h"

#include <algorithm>
#include <cstring>

namespace kdec {
namespace {

constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kExtensionCode = 0xB5;
constexpr int kPictureCodingExtension = 8;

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
    // Start codes are rare: jump from one 0x01 byte to the next.
    const void* one = std::memchr(data + i, 1, size - i);
    const size_t at =
        one == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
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
