#include "media_files/internal/stream_survey.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

namespace media::survey {
namespace {

constexpr double kPtsRate = 90000;
constexpr std::size_t kTsPacket = 188;

// One elementary stream's time stamps: their span, and the least step between two in a row
// (a picture's or a packet's time), which stands for the last one's length.
struct Span {
  StreamKind kind = StreamKind::kVideo;
  std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = -1, previous = -1;
  std::int64_t step = std::numeric_limits<std::int64_t>::max();

  void Add(std::int64_t pts) {
    if (previous >= 0 && pts > previous) step = std::min(step, pts - previous);
    previous = pts;
    first = std::min(first, pts);
    last = std::max(last, pts);
  }
  double Seconds() const {
    const std::int64_t tail = step == std::numeric_limits<std::int64_t>::max() ? 0 : step;
    return static_cast<double>(last - first + tail) / kPtsRate;
  }
};

using Spans = std::map<int, Span>;  // by stream id or PID

// The head and the tail of a long file are read, not all of it: a week's capture holds
// terabytes.
constexpr std::size_t kWindow = 16 << 20;

bool SameStreams(const Spans& head, const Spans& tail) {
  if (head.size() != tail.size()) return false;
  for (const auto& [key, span] : head)
    if (!tail.count(key)) return false;
  return true;
}

void Merge(Spans& into, const Spans& from) {
  for (const auto& [key, span] : from) {
    Span& held = into[key];
    held.first = std::min(held.first, span.first);
    held.last = std::max(held.last, span.last);
    held.step = std::min(held.step, span.step);
  }
}

std::int64_t Pts(const std::uint8_t* p) {
  return (std::int64_t{(p[0] >> 1) & 7} << 30) | (std::int64_t{p[1]} << 22) |
         (std::int64_t{p[2] >> 1} << 15) | (std::int64_t{p[3]} << 7) | (p[4] >> 1);
}

bool StartCode(const std::uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The kind of a PES stream id; false for one that carries neither.
bool KindOf(std::uint8_t id, StreamKind& kind) {
  if (id >= 0xE0 && id <= 0xEF) kind = StreamKind::kVideo;
  else if ((id >= 0xC0 && id <= 0xDF) || id == 0xBD) kind = StreamKind::kAudio;
  else return false;
  return true;
}

// The PTS of the PES packet at p (n bytes of it at hand), MPEG-2 or MPEG-1 syntax; -1 without one.
std::int64_t PesPts(const std::uint8_t* p, std::size_t n) {
  if (n < 9) return -1;
  if ((p[6] & 0xC0) == 0x80) return (p[7] & 0x80) && n >= 14 ? Pts(p + 9) : -1;
  std::size_t i = 6;
  while (i < n && i < 6 + 16 && p[i] == 0xFF) ++i;  // stuffing
  if (i < n && (p[i] & 0xC0) == 0x40) i += 2;       // buffer size
  return i + 5 <= n && (p[i] & 0xE0) == 0x20 ? Pts(p + i) : -1;
}

void AddPes(Spans& spans, int key, const std::uint8_t* p, std::size_t n) {
  StreamKind kind;
  if (!KindOf(p[3], kind)) return;
  const std::int64_t pts = PesPts(p, n);
  Span& span = spans[key];
  span.kind = kind;
  if (pts >= 0) span.Add(pts);
}

// Where the first pack header of bytes cut anywhere begins (one with the marker bits of an
// MPEG-2 or an MPEG-1 pack), or `size`.
std::size_t PackSync(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 14 <= size; ++i)
    if (StartCode(data + i) && data[i + 3] == 0xBA &&
        ((data[i + 4] & 0xC4) == 0x44 || (data[i + 4] & 0xF1) == 0x21))
      return i;
  return size;
}

// Where the first of three transport packets in a row begins, or `size`.
std::size_t TransportSync(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 2 * kTsPacket < size; ++i)
    if (data[i] == 0x47 && data[i + kTsPacket] == 0x47 && data[i + 2 * kTsPacket] == 0x47) return i;
  return size;
}

// Pack after pack; false when no pack header opens the bytes' first start code.
bool ProgramSpans(const std::uint8_t* data, std::size_t size, Spans& spans) {
  bool packs = false;
  for (std::size_t i = 0; i + 6 <= size;) {
    if (!StartCode(data + i)) {
      ++i;
      continue;
    }
    const std::uint8_t id = data[i + 3];
    if (id == 0xBA) {
      if (i + 14 > size) break;
      packs = true;
      i += (data[i + 4] & 0xC0) == 0x40 ? 14 + (data[i + 13] & 7) : 12;
    } else if (!packs) {
      return false;
    } else if (id >= 0xBB) {
      const std::size_t length = std::size_t{data[i + 4]} << 8 | data[i + 5];
      AddPes(spans, id, data + i, std::min(size - i, 6 + length));
      i += 6 + length;
    } else {
      i += 4;  // an end code, or a stray start code
    }
  }
  return packs;
}

bool TransportSpans(const std::uint8_t* data, std::size_t size, Spans& spans) {
  if (size < 2 * kTsPacket || data[0] != 0x47 || data[kTsPacket] != 0x47) return false;
  for (std::size_t i = 0; i + kTsPacket <= size && data[i] == 0x47; i += kTsPacket) {
    const std::uint8_t* packet = data + i;
    const bool unitStart = packet[1] & 0x40;
    const int pid = (packet[1] & 0x1F) << 8 | packet[2];
    const int control = (packet[3] >> 4) & 3;
    std::size_t payload = 4;
    if (control & 2) payload += 1 + packet[4];
    if (!(control & 1) || !unitStart || payload + 9 > kTsPacket) continue;
    if (StartCode(packet + payload)) AddPes(spans, pid, packet + payload, kTsPacket - payload);
  }
  return true;
}

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint64_t Be64(const std::uint8_t* p) { return std::uint64_t{Be32(p)} << 32 | Be32(p + 4); }

// Calls found(type, payload, payload size) for each box in [data, data + size).
template <typename Found>
void Boxes(const std::uint8_t* data, std::size_t size, Found found) {
  for (std::size_t i = 0; i + 8 <= size;) {
    std::uint64_t length = Be32(data + i);
    std::size_t header = 8;
    if (length == 1) {
      if (i + 16 > size) return;
      length = Be64(data + i + 8);
      header = 16;
    } else if (length == 0) {
      length = size - i;
    }
    if (length < header || length > size - i) return;
    found(std::string(reinterpret_cast<const char*>(data + i + 4), 4), data + i + header,
          static_cast<std::size_t>(length) - header);
    i += static_cast<std::size_t>(length);
  }
}

}  // namespace

bool MpegSpans(const std::uint8_t* data, std::size_t size, double seconds[kStreamKinds]) {
  Spans spans;
  const bool transport = TransportSpans(data, std::min(size, kWindow), spans);
  if (!transport && !ProgramSpans(data, std::min(size, kWindow), spans)) return false;
  if (size > kWindow) {
    // The start of each stream is in the file's head and its end in its tail; a stream found in
    // one and not the other starts late or ends early, which only the whole file tells.
    Spans tail;
    std::size_t from = std::max(size - kWindow, kWindow);
    from +=
        transport ? TransportSync(data + from, size - from) : PackSync(data + from, size - from);
    if (transport) TransportSpans(data + from, size - from, tail);
    else ProgramSpans(data + from, size - from, tail);
    if (SameStreams(spans, tail)) {
      Merge(spans, tail);
    } else {
      spans.clear();
      if (transport) TransportSpans(data, size, spans);
      else ProgramSpans(data, size, spans);
    }
  }
  for (const auto& [key, span] : spans) {
    double& held = seconds[static_cast<int>(span.kind)];
    held = std::max(held, span.last < 0 ? 0.0 : span.Seconds());
  }
  return true;
}

bool Mp4Spans(const std::uint8_t* data, std::size_t size, double seconds[kStreamKinds]) {
  if (size < 8 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
  auto track = [&](const std::uint8_t* media, std::size_t length) {
    double duration = -1;
    int kind = -1;
    Boxes(media, length, [&](const std::string& type, const std::uint8_t* p, std::size_t n) {
      if (type == "mdhd" && n >= 20) {
        const bool wide = p[0] == 1 && n >= 32;
        const std::uint32_t scale = Be32(p + (wide ? 20 : 12));
        const std::uint64_t units = wide ? Be64(p + 24) : Be32(p + 16);
        if (scale > 0) duration = static_cast<double>(units) / scale;
      } else if (type == "hdlr" && n >= 12) {
        const std::string handler(reinterpret_cast<const char*>(p + 8), 4);
        kind = handler == "vide"   ? static_cast<int>(StreamKind::kVideo)
               : handler == "soun" ? static_cast<int>(StreamKind::kAudio)
                                   : -1;
      }
    });
    if (kind >= 0 && duration >= 0) seconds[kind] = std::max(seconds[kind], duration);
  };
  Boxes(data, size, [&](const std::string& type, const std::uint8_t* p, std::size_t n) {
    if (type != "moov") return;
    Boxes(p, n, [&](const std::string& trak, const std::uint8_t* t, std::size_t tn) {
      if (trak != "trak") return;
      Boxes(t, tn, [&](const std::string& mdia, const std::uint8_t* m, std::size_t mn) {
        if (mdia == "mdia") track(m, mn);
      });
    });
  });
  return true;
}

bool WavSpan(const std::uint8_t* data, std::size_t size, double seconds[kStreamKinds]) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    return false;
  std::uint32_t bytesPerSecond = 0;
  for (std::size_t i = 12; i + 8 <= size;) {
    const std::uint32_t length = Le32(data + i + 4);
    if (std::memcmp(data + i, "fmt ", 4) == 0 && i + 20 <= size)
      bytesPerSecond = Le32(data + i + 16);
    if (std::memcmp(data + i, "data", 4) == 0) {
      const std::size_t held = std::min<std::size_t>(size - i - 8, length ? length : size);
      if (bytesPerSecond > 0)
        seconds[static_cast<int>(StreamKind::kAudio)] = static_cast<double>(held) / bytesPerSecond;
      break;
    }
    i += 8 + length + (length & 1);
  }
  return true;
}

}  // namespace media::survey
