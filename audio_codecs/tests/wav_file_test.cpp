/*
 * Builds small WAV files byte by byte, writes each to the same temporary path and opens it with
 * WavReader. The cases differ in their format chunk, an extra chunk and the data size in the
 * header, while the samples stay the same. Files that open must give the known samples and then
 * report the end; refused ones must leave an error text.
 */
#include "audio_codecs/wav_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace audio {
namespace {

void Put16(std::string& s, int v) { s += static_cast<char>(v & 255), s += static_cast<char>((v >> 8) & 255); }
// Low half first, which with Put16 gives the little-endian order of WAV fields.
void Put32(std::string& s, uint32_t v) { Put16(s, v & 0xffff), Put16(s, v >> 16); }

// The body is 16 bytes in the plain form and 40 in the extensible one, where the real tag sits at
// offset 24, the place WavReader reads it from.
std::string FormatChunk(int tag, int channels, int rate, int bits, bool extensible) {
  std::string body;
  Put16(body, extensible ? 0xFFFE : tag);
  Put16(body, channels);
  Put32(body, rate);
  Put32(body, rate * channels * bits / 8);
  Put16(body, channels * bits / 8);
  Put16(body, bits);
  if (extensible) {
    Put16(body, 22);
    Put16(body, bits);
    Put32(body, 3);
    Put16(body, tag);  // first two bytes of the sub-format GUID
    body += std::string(14, '\0');
  }
  std::string chunk = "fmt ";
  Put32(chunk, static_cast<uint32_t>(body.size()));
  return chunk + body;
}

struct Case {
  const char* name;
  std::string fmt;
  bool extraChunk;
  uint32_t dataSize;  // as written in the header; 0 for a streamed file
  bool opens;
  int frames;
};

TEST(WavReader, ReadsPcmAndRefusesTheRest) {
  // The length is given because the literal holds zero bytes, at which a plain C string would end.
  // The samples are 1, -1, 2, -2, 3, -3: three stereo frames.
  const std::string samples = std::string("\x01\x00\xff\xff\x02\x00\xfe\xff\x03\x00\xfd\xff", 12);
  const Case cases[] = {
      {"plain", FormatChunk(1, 2, 48000, 16, false), false, 12, true, 3},
      {"extensible, a LIST chunk first", FormatChunk(1, 2, 48000, 16, true), true, 12, true, 3},
      {"streamed, size 0", FormatChunk(1, 2, 48000, 16, false), false, 0, true, 3},
      {"size beyond the file", FormatChunk(1, 2, 48000, 16, false), false, 400, true, 3},
      {"24-bit", FormatChunk(1, 2, 48000, 24, false), false, 12, false, 0},
      {"float", FormatChunk(3, 2, 48000, 16, false), false, 12, false, 0},
      {"no channels", FormatChunk(1, 0, 48000, 16, false), false, 12, false, 0},
      {"no format chunk", "", false, 12, false, 0},
  };
  const std::string path = (std::filesystem::temp_directory_path() / "kr4_wav_reader_test.wav").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = "RIFF";
    Put32(file, 0);
    file += "WAVE";
    // The odd size 3 is followed by a pad byte, which the reader must skip to find the next chunk.
    // The literal is split because "abc" would otherwise be read as part of the hex escape.
    if (c.extraChunk) file += std::string("LIST\x03\x00\x00\x00" "abc" "\x00", 12);
    file += c.fmt + "data";
    Put32(file, c.dataSize);
    file += samples;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reader opens it.
    std::ofstream(path, std::ios::binary) << file;
    WavReader reader;
    std::string error;
    ASSERT_EQ(reader.Open(path, error), c.opens) << error;
    if (!c.opens) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(reader.Channels(), 2);
    EXPECT_EQ(reader.SampleRate(), 48000);
    int16_t pcm[16] = {};
    // Asks for more than the file holds, so the count must come from the header's size or the
    // file's end.
    ASSERT_EQ(reader.Read(pcm, 8), c.frames);
    EXPECT_EQ(pcm[0], 1);
    EXPECT_EQ(pcm[1], -1);
    EXPECT_EQ(pcm[5], -3);
    EXPECT_EQ(reader.Read(pcm, 8), 0);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace audio
