// The WAV reader over any file: refused with a reason, or a header whose
// samples read to the end of the data without fault.
#include <string>

#include "audio_codecs/wav_file.h"
#include "tests/fuzz/fuzz_input_file.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

void PutLittle(std::vector<uint8_t> &out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> Wav(uint16_t tag, uint16_t channels, uint32_t formatSize, uint32_t dataSize) {
  std::vector<uint8_t> out = FuzzBytes("RIFF");
  PutLittle(out, 4 + 8 + formatSize + 8 + dataSize, 4);
  const std::vector<uint8_t> wave = FuzzBytes("WAVEfmt ");
  out.insert(out.end(), wave.begin(), wave.end());
  PutLittle(out, formatSize, 4);
  PutLittle(out, tag, 2);
  PutLittle(out, channels, 2);
  PutLittle(out, 48000, 4);
  PutLittle(out, 48000 * 2 * channels, 4);
  PutLittle(out, 2 * channels, 2);
  PutLittle(out, 16, 2);
  for (uint32_t i = 16; i < formatSize; ++i) out.push_back(i == 24 ? 1 : 0);  // extensible: PCM sub-format
  const std::vector<uint8_t> chunk = FuzzBytes("data");
  out.insert(out.end(), chunk.begin(), chunk.end());
  PutLittle(out, dataSize, 4);
  for (uint32_t i = 0; i < dataSize; ++i) out.push_back(static_cast<uint8_t>(i * 7));
  return out;
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() { return {Wav(1, 2, 16, 64), Wav(0xFFFE, 1, 40, 30), Wav(1, 6, 18, 0)}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  audio::WavReader reader;
  std::string error;
  if (!reader.Open(FuzzInputFile(data, size), error)) {
    FuzzCheck(!error.empty(), "a refused WAV file has a reason");
    return 0;
  }
  FuzzCheck(reader.Channels() >= 1 && reader.Channels() <= 8 && reader.SampleRate() > 0, "a WAV layout in range");
  int16_t samples[8 * 37];
  while (reader.Read(samples, 37) > 0) {
  }
  return 0;
}
