// The picture count kdec compares its output with: frame and field pictures, MPEG-1 pictures
// without extensions, and start codes cut between the pieces it reads.
#include "tools/kdec/picture_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<uint8_t> Code(uint8_t value, std::vector<uint8_t> payload) {
  payload.insert(payload.begin(), {0, 0, 1, value});
  return payload;
}

// A picture header, then a picture coding extension of `structure` (0: none) and a slice.
void AddPicture(std::vector<uint8_t>& stream, int structure) {
  const auto add = [&stream](const std::vector<uint8_t>& unit) {
    stream.insert(stream.end(), unit.begin(), unit.end());
  };
  add(Code(0x00, {0x00, 0x0F, 0xFF, 0xF8}));
  if (structure != 0) {
    add(Code(0xB5, {0x3F, 0xFF, 0xF0, 0x00}));  // another extension first
    add(Code(0xB5, {0x8F, 0xFF, static_cast<uint8_t>(0xF0 | structure), 0x80}));
  }
  // Slice bytes with zeros and lone 0x01 bytes in them, long enough for whole 16-byte steps.
  std::vector<uint8_t> slice = {0x12, 0x00, 0x00, 0x00, 0x34, 0x01, 0x00, 0x01, 0x01};
  for (int i = 0; i < 40; ++i) slice.push_back(i % 3 == 0 ? 0x01 : (i % 3 == 1 ? 0x00 : 0x80));
  add(Code(0x01, slice));
}

long CountInPieces(const std::vector<uint8_t>& stream, size_t piece) {
  kdec::PictureCount count;
  for (size_t at = 0; at < stream.size(); at += piece) {
    count.Scan(stream.data() + at, std::min(piece, stream.size() - at));
  }
  return count.Frames();
}

TEST(PictureCount, FramesFieldsAndMpeg1PicturesInPiecesOfAnySize) {
  std::vector<uint8_t> stream = Code(0xB3, {0x16, 0x01, 0x20, 0x13});
  AddPicture(stream, 3);  // frame
  AddPicture(stream, 1);  // two fields: one frame
  AddPicture(stream, 2);
  AddPicture(stream, 0);  // MPEG-1
  AddPicture(stream, 0);
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{17},
                       size_t{33}, stream.size()}) {
    EXPECT_EQ(CountInPieces(stream, piece), 4) << "pieces of " << piece;
  }
}

}  // namespace
