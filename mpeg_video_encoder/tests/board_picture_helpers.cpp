#include "mpeg_video_encoder/tests/board_picture_helpers.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace venc::fixture {
namespace {

bool ReadPlanar(const std::filesystem::path& path, int width, int height, int chromaHeight,
                YuvPicture* picture) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
  const std::size_t chromaBytes = static_cast<std::size_t>(width / 2) * chromaHeight;
  if (bytes.size() < lumaBytes + 2 * chromaBytes) return false;
  picture->width = width;
  picture->height = height;
  picture->chromaHeight = chromaHeight;
  picture->y.assign(bytes.begin(), bytes.begin() + lumaBytes);
  picture->cb.assign(bytes.begin() + lumaBytes, bytes.begin() + lumaBytes + chromaBytes);
  picture->cr.assign(bytes.begin() + lumaBytes + chromaBytes,
                     bytes.begin() + lumaBytes + 2 * chromaBytes);
  return true;
}

bool Run(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

}  // namespace

bool MakeTestFrames(const std::filesystem::path& folder, int width, int height,
                    YuvPicture* frame422, YuvPicture* frame420) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::filesystem::path source = folder / "frame422.yuv", reduced = folder / "frame420.yuv";
  const bool made =
      Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + size +
          ":rate=25 -frames:v 1 -pix_fmt yuv422p -f rawvideo '" + source.string() + "'") &&
      Run("ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv422p -s " + size + " -i '" +
          source.string() + "' -sws_flags area -vf format=yuv420p -f rawvideo '" +
          reduced.string() + "'");
  return made && ReadPlanar(source, width, height, height, frame422) &&
         ReadPlanar(reduced, width, height, height / 2, frame420);
}

std::vector<std::uint8_t> PackBoardLayout(const YuvPicture& frame, bool fieldAfterField) {
  const int w = frame.width, h = frame.height;
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(2) * w * h);
  for (int y = 0; y < h; ++y) {
    const int stored = fieldAfterField ? (y % 2 ? (h + 1) / 2 + y / 2 : y / 2) : y;
    std::uint8_t* row = packed.data() + static_cast<std::size_t>(2) * w * stored;
    for (int x = 0; x < w; ++x)
      row[(x / 16) * 32 + x % 16] = static_cast<std::uint8_t>(frame.Y(x, y));
    for (int x = 0; x < w / 2; ++x) {
      row[(x / 8) * 32 + 16 + x % 8] = static_cast<std::uint8_t>(frame.Cb(x, y));
      row[(x / 8) * 32 + 24 + x % 8] = static_cast<std::uint8_t>(frame.Cr(x, y));
    }
  }
  return packed;
}

std::vector<std::uint8_t> PackPlanar(const YuvPicture& picture) {
  std::vector<std::uint8_t> packed(picture.y);
  packed.insert(packed.end(), picture.cb.begin(), picture.cb.end());
  packed.insert(packed.end(), picture.cr.begin(), picture.cr.end());
  return packed;
}

}  // namespace venc::fixture
