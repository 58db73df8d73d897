// The WAV reader over any bytes: refused with a reason, or a header whose
// samples read to the end of the data without fault.
#include <sstream>
#include <string>

#include "media_files/wav.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

std::vector<uint8_t> Wav(int rate, int channels, uint32_t dataBytes, uint32_t headerBytes) {
  uint8_t header[media::kWavHeaderBytes];
  media::MakeWavHeader(rate, channels, headerBytes, header);
  std::vector<uint8_t> out(header, header + sizeof header);
  for (uint32_t i = 0; i < dataBytes; ++i) out.push_back(static_cast<uint8_t>(i * 7));
  return out;
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  std::vector<uint8_t> listed = Wav(44100, 1, 30, 30);
  // An odd-sized chunk and its pad byte between the format and the data.
  const std::vector<uint8_t> list = FuzzBytes(std::string_view("LIST\3\0\0\0abc\0", 12));
  listed.insert(listed.begin() + 36, list.begin(), list.end());
  return {Wav(48000, 2, 64, 64), Wav(32000, 6, 48, 0), listed};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  media::WavReader reader;
  std::string error;
  if (!reader.Open(in, error)) {
    FuzzCheck(!error.empty(), "a refused WAV file has a reason");
    return 0;
  }
  FuzzCheck(reader.Channels() >= 1 && reader.Channels() <= media::kWavMaxChannels &&
                reader.SampleRate() > 0,
            "a WAV layout in range");
  int16_t samples[media::kWavMaxChannels * 37];
  while (reader.Read(samples, 37) > 0) {
  }
  return 0;
}
