/*
 * Converts test pictures between separate luma and chroma planes and the board's packed layout,
 * and builds pictures of one flat colour. Pack and Unpack pass the same false flag to the layout
 * helpers, so both directions use one form of the layout.
 */
#include "board_control/image_scaling/tests/image_test_helpers.h"

namespace boardimg::testing {

std::vector<std::uint8_t> Pack(const media::Picture422& picture) {
  std::vector<std::uint8_t> board(media::BoardPictureBytes(picture.width, picture.height));
  media::PackBoardLayout(picture.y.data(), picture.cb.data(), picture.cr.data(), picture.width,
                         picture.height, false, board.data());
  return board;
}

media::Picture422 Unpack(const std::vector<std::uint8_t>& board, int width, int height) {
  media::Picture422 picture;
  // Sizes the planes first, because the unpacker writes through their raw data pointers.
  picture.Resize(width, height);
  media::UnpackBoardLayout(board.data(), width, height, false, picture.y.data(), picture.cb.data(),
                           picture.cr.data());
  return picture;
}

media::Picture422 Flat(int width, int height, int y, int cb, int cr) {
  media::Picture422 picture;
  picture.Resize(width, height);
  // The cast keeps only the low eight bits, so 256 would fill the plane with 0.
  picture.y.assign(picture.y.size(), static_cast<std::uint8_t>(y));
  picture.cb.assign(picture.cb.size(), static_cast<std::uint8_t>(cb));
  picture.cr.assign(picture.cr.size(), static_cast<std::uint8_t>(cr));
  return picture;
}

std::string IsaCaseName(ImageIsa isa) { return isa == ImageIsa::Sse2 ? "Sse2" : "Plain"; }

}  // namespace boardimg::testing
