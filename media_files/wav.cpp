/*
 * Walks the chunks of a RIFF stream to the first sample, hands the samples out in host order, and
 * writes the same format behind a plain 44-byte header. WavReader::Open must succeed before Read:
 * it leaves the stream at the data and sets the channel count and byte budget that Read works
 * with. WavWriter::Open puts out a header for zero frames, Write counts the frames that reached
 * the file, and Close goes back to fill in the sizes. Every number passes through the
 * little-endian helpers, so the host's byte order does not matter.
 */
#include "media_files/wav.h"

#include "media_files/input_file.h"

#include <cstring>
#include <vector>

namespace media {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit in an
// int. The bytes 80 BB 00 00 give 48000.
std::uint32_t Little32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Little16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Lowest byte first; returns the place after the last byte, so that calls can be chained through
// the header.
std::uint8_t* Put(std::uint8_t* p, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<std::uint8_t>(value >> (8 * i));
  return p;
}

std::uint8_t* Tag(std::uint8_t* p, const char* tag) {
  std::memcpy(p, tag, 4);
  return p + 4;
}

bool ReadBytes(std::istream& in, std::uint8_t* bytes, std::size_t count) {
  in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(in.gcount()) == count;
}

}  // namespace

void MakeWavHeader(int rate, int channels, std::uint32_t dataBytes,
                   std::uint8_t header[kWavHeaderBytes]) {
  // The bytes of one frame over all channels: 4 for stereo.
  const std::uint32_t blockAlign = static_cast<std::uint32_t>(channels) * 2;
  std::uint8_t* p = Tag(header, "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36, so 19200 data bytes give
  // 19236.
  p = Put(p, 36 + dataBytes, 4);
  p = Tag(Tag(p, "WAVE"), "fmt ");
  p = Put(p, 16, 4);
  p = Put(p, kFormatPcm, 2);
  p = Put(p, static_cast<std::uint32_t>(channels), 2);
  p = Put(p, static_cast<std::uint32_t>(rate), 4);
  p = Put(p, static_cast<std::uint32_t>(rate) * blockAlign, 4);
  p = Put(p, blockAlign, 2);
  p = Put(p, 16, 2);
  p = Tag(p, "data");
  Put(p, dataBytes, 4);
}

bool WavReader::OpenFile(const std::string& path, std::string& error) {
  owned_ = OpenInput(path, error);
  if (owned_ == nullptr) return false;
  if (Open(*owned_, error)) return true;
  error = path + ": " + error;
  return false;
}

// Reads past the bytes rather than seeking, so it works on a pipe and notices when the stream ends
// early. Each step is at most 1 GiB, which fits any streamsize.
bool WavReader::Skip(std::uint64_t bytes) {
  for (; bytes > 0; bytes -= static_cast<std::uint64_t>(in_->gcount())) {
    const std::streamsize step =
        static_cast<std::streamsize>(bytes < (1u << 30) ? bytes : (1u << 30));
    in_->ignore(step);
    if (in_->gcount() != step) return false;
  }
  return true;
}

bool WavReader::ReadFormat(std::uint32_t size, std::string& error) {
  // 40 bytes hold an extensible format chunk; a shorter chunk leaves the rest at zero.
  std::uint8_t fmt[40] = {};
  const std::uint32_t kept = size < sizeof fmt ? size : static_cast<std::uint32_t>(sizeof fmt);
  // What is not read is skipped, with the pad byte of an odd-sized chunk.
  if (size < 16 || !ReadBytes(*in_, fmt, kept) || !Skip(size - kept + (size & 1))) {
    error = "truncated WAV format chunk";
    return false;
  }
  std::uint16_t tag = Little16(fmt);
  // An extensible chunk too short to reach its sub-format keeps the tag 0xFFFE and is refused
  // below.
  if (tag == kFormatExtensible && size >= 26) tag = Little16(fmt + 24);  // sub-format GUID
  channels_ = Little16(fmt + 2);
  sampleRate_ = static_cast<int>(Little32(fmt + 4));
  const int bits = Little16(fmt + 14);
  if (tag != kFormatPcm || bits != 16) {
    error = "not a 16-bit PCM WAV file";
    return false;
  }
  // At least one channel keeps Read from dividing by zero. A rate of 0x80000000 or more turns
  // negative as an int and is refused with zero.
  if (channels_ < 1 || channels_ > kWavMaxChannels || sampleRate_ <= 0) {
    error = "unsupported WAV layout: " + std::to_string(channels_) + " channels";
    return false;
  }
  return true;
}

bool WavReader::Open(std::istream& in, std::string& error) {
  in_ = &in;
  std::uint8_t riff[12];
  if (!ReadBytes(in, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    error = "not a WAV file (no RIFF/WAVE header)";
    return false;
  }
  bool haveFormat = false;
  for (;;) {
    std::uint8_t chunk[8];
    if (!ReadBytes(in, chunk, sizeof chunk)) {
      error = haveFormat ? "WAV file has no data chunk" : "WAV file has no format chunk";
      return false;
    }
    // The size leaves out the pad byte after an odd-sized chunk. An unknown chunk adds it in 64
    // bits, so that 0xFFFFFFFF becomes 2^32 instead of wrapping to 0.
    const std::uint32_t size = Little32(chunk + 4);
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
    } else if (!Skip(static_cast<std::uint64_t>(size) + (size & 1))) {
      error = "truncated WAV file: chunk '" + std::string(reinterpret_cast<char*>(chunk), 4) +
              "' claims " + std::to_string(size) + " bytes";
      return false;
    }
  }
}

// Delivers whole frames only; `samples` needs room for `frames` times the channel count. With 10
// bytes left in a stereo file, a request for 5 frames is cut to 2.
int WavReader::Read(std::int16_t* samples, int frames) {
  const std::uint64_t frameBytes = 2u * static_cast<std::uint64_t>(channels_);
  std::uint64_t wanted = static_cast<std::uint64_t>(frames);
  if (wanted * frameBytes > remaining_) wanted = remaining_ / frameBytes;
  // Read in place, then put each sample in host order.
  auto* bytes = reinterpret_cast<std::uint8_t*>(samples);
  in_->read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(wanted * frameBytes));
  // A frame cut off by the end of the stream is not counted: 7 bytes of stereo make 1 frame.
  const std::uint64_t got = static_cast<std::uint64_t>(in_->gcount()) / frameBytes;
  for (std::uint64_t i = 0; i < got * channels_; ++i)
    samples[i] = static_cast<std::int16_t>(Little16(bytes + 2 * i));
  remaining_ -= got * frameBytes;
  return static_cast<int>(got);
}

bool WavWriter::Open(const std::string& path, int rate, int channels, std::string& error) {
  rate_ = rate;
  channels_ = channels;
  frames_ = 0;
  return file_.Open(path, error) && WriteHeader(error);
}

// Leaves the file positioned at its end (-1), so that samples follow the header at Open and
// nothing is overwritten after a later call.
bool WavWriter::WriteHeader(std::string& error) {
  std::uint8_t header[kWavHeaderBytes];
  MakeWavHeader(rate_, channels_, frames_ * 2u * static_cast<std::uint32_t>(channels_), header);
  return file_.Seek(0, error) && file_.Write(header, sizeof header, error) && file_.Seek(-1, error);
}

bool WavWriter::Write(const std::int16_t* samples, std::uint32_t frames, std::string& error) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * 2 *
                                  static_cast<std::size_t>(channels_));
  for (std::size_t i = 0; i < bytes.size() / 2; ++i)
    Put(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]), 2);
  if (!file_.Write(bytes.data(), bytes.size(), error)) return false;
  // Counted only after the write succeeded, so the header does not claim frames that failed.
  frames_ += frames;
  return true;
}

bool WavWriter::Close(std::string& error) {
  if (!file_.IsOpen()) return true;
  std::string closing;
  const bool header = WriteHeader(error);
  // Closed in any case; the first failure is the one told.
  const bool closed = file_.Close(header ? error : closing);
  return header && closed;
}

}  // namespace media
