/*
 * Stores samples behind a 44-byte header that is written twice: at open, with the frame count
 * still zero, and at close, with the sizes the count then gives. Samples and header numbers go out
 * low byte first, whatever the host's byte order.
 */
#include "tools/kr4client/wav_writer.h"

#include <cstring>

namespace kr4client {
namespace {

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const char *path) {
  file_ = std::fopen(path, "wb");
  return file_ && writeHeader();
}

bool WavWriter::writeHeader() {
  const uint32_t rate = 48000, dataBytes = frames_ * 4;
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: one second is 48000 * 4 = 192000 data bytes,
  // so 192036 here.
  put32(h + 4, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 2);
  put32(h + 24, rate);
  put32(h + 28, rate * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, dataBytes);
  // Ending at the file's end lets the samples follow the header.
  return std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, 44, file_) == 44 &&
         std::fseek(file_, 0, SEEK_END) == 0;
}

bool WavWriter::write(const int16_t *samples, uint32_t frames) {
  uint8_t bytes[4];
  for (uint32_t i = 0; i < 2 * frames; ++i) {
    put16(bytes, uint16_t(samples[i]));
    if (std::fwrite(bytes, 1, 2, file_) != 2) return false;
  }
  frames_ += frames;
  return true;
}

bool WavWriter::close() {
  if (!file_) return true;
  bool ok = writeHeader();
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

}  // namespace kr4client
