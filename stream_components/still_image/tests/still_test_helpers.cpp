/*
 * Helpers for the tests that compare the conversions with ffmpeg: they run the tool through the
 * shell, exchange raw pictures with it as files, and measure how far two pictures differ. Failures
 * come back as values a test can check, such as false, an empty picture or an extreme score,
 * rather than as exceptions of their own.
 */
#include "stream_components/still_image/tests/still_test_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "media_files/board_layout.h"

namespace stillimg::testing {

bool Ffmpeg(const std::string& arguments) {
  return std::system(
             ("ffmpeg -nostdin -loglevel error -y " + arguments + " 2>/dev/null").c_str()) == 0;
}

// A file that cannot be opened reads as empty.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes LavfiFrame(const std::string& folder, const std::string& source, int width, int height,
                 const std::string& pixelFormat) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string path = folder + "/" + source + "_" + size + "_" + pixelFormat + ".raw";
  // On failure the result is empty, so callers can detect it by checking the size.
  if (!Ffmpeg("-f lavfi -i " + source + "=size=" + size +
              ":rate=25 -frames:v 1 -f rawvideo -pix_fmt " + pixelFormat + " " + path))
    return {};
  return ReadBytes(path);
}

Bytes BoardFromPlanar(const Bytes& planar, int width, int height, bool fieldsApart) {
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  Bytes board(media::BoardPictureBytes(width, height));
  // 4:2:2 planar data holds a full luma plane and two half-size chroma planes: 720x576 has 414720
  // luma bytes and 207360 for each chroma. The check precedes the plane offsets, which depend on
  // that size.
  if (planar.size() != 2 * luma) return {};
  media::PackBoardLayout(planar.data(), planar.data() + luma, planar.data() + luma + luma / 2,
                         width, height, fieldsApart, board.data());
  return board;
}

double Psnr(const Bytes& a, const Bytes& b) {
  // Zero fails any positive minimum, so mismatched or empty pictures cannot pass as similar.
  if (a.size() != b.size() || a.empty()) return 0;
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  // Identical pictures would divide by zero and get 99 instead; a difference of 1 in every byte
  // gives about 48.1 dB.
  return squares == 0 ? 99
                      : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
}

int MaxDifference(const Bytes& a, const Bytes& b) {
  // Larger than any difference between two bytes, so a size mismatch exceeds every limit up to
  // 255.
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

const char* IsaName(StillIsa isa) {
  return isa == StillIsa::Scalar ? "scalar" : isa == StillIsa::Sse2 ? "sse2" : "avx2";
}

}  // namespace stillimg::testing
