/*
 * Makes MPEG-2 test streams with command-line encoders and returns edited copies of them. Each
 * editing function turns a fraction of the stream into a byte offset, searches from there for a
 * start code with StartCodeFrom, and changes the bytes at or just after it. A search that finds
 * nothing yields the stream's size, which the callers test for or use as the insertion point.
 */
#include "kalemdec/decoder/tests/sequence_stream_helpers.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kalem::testing {

std::vector<uint8_t> Mpeg2encStream(const std::string& path, int width, int height, int kbps,
                                    int seconds) {
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
      std::to_string(height) + ":rate=25:duration=" + std::to_string(seconds) +
      " -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 3 -b " + std::to_string(kbps) +
      " -o '" + path + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

size_t StartCodeFrom(const std::vector<uint8_t>& bytes, size_t from, uint8_t code) {
  for (size_t i = from; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) return i;
  }
  return bytes.size();
}

std::vector<uint8_t> WithEndCodeAt(std::vector<uint8_t> bytes, double fraction) {
  const auto from = static_cast<size_t>(static_cast<double>(bytes.size()) * fraction);
  // With no picture start code left, this is the stream's size and the end code is appended.
  const size_t at = StartCodeFrom(bytes, from, 0x00);
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), {0, 0, 1, 0xB7});
  return bytes;
}

std::vector<uint8_t> WithSizeExtensionDamagedAt(std::vector<uint8_t> bytes, double fraction) {
  // The start code 0xB5 opens other extensions too; the loop goes on until the four-bit identifier
  // is 1.
  size_t at =
      StartCodeFrom(bytes, static_cast<size_t>(static_cast<double>(bytes.size()) * fraction), 0xB5);
  while (at + 6 < bytes.size() && bytes[at + 4] >> 4 != 1) at = StartCodeFrom(bytes, at + 4, 0xB5);
  if (at + 6 >= bytes.size()) return {};
  // horizontal_size_extension: the last bit of the second byte and the first of the third.
  bytes[at + 5] |= 1;
  // The two bits now read binary 10, which adds 2 * 4096 to the width.
  bytes[at + 6] &= 0x7F;
  return bytes;
}

std::vector<uint8_t> WithSizeHeaderDamagedAt(std::vector<uint8_t> bytes, double fraction) {
  const size_t at =
      StartCodeFrom(bytes, static_cast<size_t>(static_cast<double>(bytes.size()) * fraction), 0xB3);
  if (at + 4 >= bytes.size()) return {};
  bytes[at + 4] |= 0x80;  // the top bit of horizontal_size_value
  return bytes;
}

}  // namespace kalem::testing
