/*
 * Reads 16-bit PCM from a WAV file. Open walks the chunks after the RIFF header, takes the layout
 * from the format chunk and stops at the data chunk, with the file standing at the first sample.
 * Read continues from that position and counts down the data bytes left, so it may be called only
 * after Open has succeeded. The file stays open until the destructor.
 */
#include "audio_codecs/wav_file.h"

#include <cerrno>
#include <cstring>

namespace audio {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr int kMaxChannels = 8;

// The top byte is made unsigned before the shift, as 128 or more shifted by 24 would not fit an
// int.
uint32_t Little32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

WavReader::~WavReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WavReader::Open(const std::string& path, std::string& error) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  return ReadHeader(error);
}

bool WavReader::ReadFormat(uint32_t size, std::string& error) {
  uint8_t fmt[40] = {};
  // Reads at most 40 bytes, enough for the extensible form, and needs the 16 every form has. The
  // buffer starts as zeros, so fields missing from a shorter chunk read as 0.
  if (size < 16 || std::fread(fmt, 1, size < sizeof fmt ? size : sizeof fmt, file_) < 16) {
    error = "truncated WAV format chunk";
    return false;
  }
  // Skip what is not read, and the pad byte of an odd-sized chunk.
  long rest = static_cast<long>(size > sizeof fmt ? size - sizeof fmt : 0) + (size & 1);
  if (rest > 0) std::fseek(file_, rest, SEEK_CUR);
  uint16_t tag = Little16(fmt);
  if (tag == kFormatExtensible && size >= 26) tag = Little16(fmt + 24);  // sub-format GUID
  channels_ = Little16(fmt + 2);
  sampleRate_ = static_cast<int>(Little32(fmt + 4));
  int bits = Little16(fmt + 14);
  if (tag != kFormatPcm || bits != 16) {
    error = "not a 16-bit PCM WAV file";
    return false;
  }
  // A rate above the int range turns negative in the cast and is refused here as well. With at
  // least one channel, the frame size that Read divides by is never 0.
  if (channels_ < 1 || channels_ > kMaxChannels || sampleRate_ <= 0) {
    error = "unsupported WAV layout: " + std::to_string(channels_) + " channels";
    return false;
  }
  return true;
}

bool WavReader::ReadHeader(std::string& error) {
  uint8_t riff[12];
  if (std::fread(riff, 1, 12, file_) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    error = "not a WAV file (no RIFF/WAVE header)";
    return false;
  }
  bool haveFormat = false;
  for (;;) {
    uint8_t chunk[8];
    // The end of the file is noticed here, also after a skipped chunk that claims more than the
    // file has, since fseek may move past the end.
    if (std::fread(chunk, 1, 8, file_) != 8) {
      error = haveFormat ? "WAV file has no data chunk" : "WAV file has no format chunk";
      return false;
    }
    uint32_t size = Little32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (!ReadFormat(size, error)) return false;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        error = "WAV data chunk before its format chunk";
        return false;
      }
      // A streamed file may leave the size at 0 or all ones: read to the end.
      remaining_ = (size == 0 || size == 0xFFFFFFFFu) ? UINT64_MAX : size;
      return true;
    } else if (std::fseek(file_, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) {
      error = "truncated WAV file";
      return false;
    }
  }
}

int WavReader::Read(int16_t* samples, int frames) {
  const uint64_t frameBytes = 2u * static_cast<uint64_t>(channels_);
  uint64_t wanted = static_cast<uint64_t>(frames);
  // Only whole frames are read: with 12 bytes left, 4-byte frames and 8 wanted, this gives 3.
  if (wanted * frameBytes > remaining_) wanted = remaining_ / frameBytes;
  // Read in place, then put each sample in host order.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(samples);
  // The frame is the element size, so fread's result counts complete frames.
  size_t got = std::fread(bytes, frameBytes, wanted, file_);
  // Sample i is built from the two bytes it then overwrites, so the samples after it are still
  // unread input.
  for (size_t i = 0; i < got * channels_; ++i) samples[i] = static_cast<int16_t>(Little16(bytes + 2 * i));
  remaining_ -= got * frameBytes;
  return static_cast<int>(got);
}

}  // namespace audio
