/*
 * Makes small elementary streams with known sizes and timing, runs them through the multiplexer's
 * C interface, and parses the result back into packs and packets. Data goes from SyntheticVideo
 * and SyntheticAudio into MuxStreams, whose output bytes ReadProgramStream can take apart; Payload
 * then joins one stream's packets for comparison with the input. The reader decodes headers with
 * its own code rather than the multiplexer's. Failures are reported through MuxRun::ok, or
 * ProgramStream::valid and error.
 */
#include "mux_test_helpers.h"

#include <algorithm>

namespace muxtest {

namespace {

void PutCode(std::vector<uint8_t>& out, uint8_t code) { out.insert(out.end(), {0, 0, 1, code}); }

// The ten-bit temporal reference spans two bytes, followed by the type: 5 with type 2 gives 0x01
// 0x50. Headers take 12 bytes, so the picture is exactly the requested size from 13 up. The 0x55
// filler cannot imitate a start code.
void PutPicture(std::vector<uint8_t>& out, int temporalReference, int type, int bytes) {
  PutCode(out, 0x00);
  out.push_back(static_cast<uint8_t>(temporalReference >> 2));
  out.push_back(static_cast<uint8_t>(((temporalReference & 3) << 6) | (type << 3)));
  out.insert(out.end(), {0xFF, 0xF8});
  PutCode(out, 0x01);
  out.insert(out.end(), static_cast<size_t>(std::max(bytes - 12, 1)), 0x55);
}

// Gathers 33 bits stored as 3, 15 and 15, dropping the marker bit behind each group and the prefix
// in the top four bits. For example, 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000, one second.
int64_t ReadTime(const uint8_t* p) {
  return (int64_t{(p[0] >> 1) & 7} << 30) | (int64_t{p[1]} << 22) | (int64_t{p[2] >> 1} << 15) |
         (int64_t{p[3]} << 7) | (p[4] >> 1);
}

// Returns the header length from the start code, or 0 when malformed.
size_t ReadPacketHeader(const uint8_t* p, size_t length, Packet& packet) {
  size_t i = 6;
  if ((p[6] & 0xC0) == 0x80) {  // MPEG-2 PES header
    const int flags = p[7] >> 6;
    if (flags >= 2) packet.pts = ReadTime(p + 9);
    if (flags == 3) packet.dts = ReadTime(p + 14);
    // Nine fixed bytes plus the header data length in p[8]. The value may exceed the packet, which
    // the caller checks.
    return 9 + p[8];
  }
  while (i < length && p[i] == 0xFF) ++i;
  // The optional two-byte buffer size comes after the stuffing and before the times, so it must be
  // stepped over before the prefix tests below.
  if ((p[i] & 0xC0) == 0x40) i += 2;
  if ((p[i] & 0xF0) == 0x20) {
    packet.pts = ReadTime(p + i);
    return i + 5;
  }
  if ((p[i] & 0xF0) == 0x30) {
    packet.pts = ReadTime(p + i);
    packet.dts = ReadTime(p + i + 5);
    return i + 10;
  }
  // A lone 0x0F means the packet has no times: FF FF 0F from offset 6 gives a header of 9 bytes.
  return p[i] == 0x0F ? i + 1 : 0;
}

}  // namespace

std::vector<uint8_t> SyntheticVideo(int gops, int picturesPerGop, int pictureBytes, bool withB) {
  std::vector<uint8_t> out;
  for (int g = 0; g < gops; ++g) {
    PutCode(out, 0xB3);  // 352x288, 4:3, 25 Hz, 1,000,000 bit/s, VBV 20 KB
    out.insert(out.end(), {0x16, 0x01, 0x20, 0x23, 0x02, 0x71, 0x20, 0xA0});
    PutCode(out, 0xB8);
    out.insert(out.end(), {0x00, 0x08, 0x00, 0x40});
    for (int i = 0; i < picturesPerGop; ++i) {
      int tr = i;
      int type = i == 0 ? 1 : 2;
      if (withB) {
        // Each P picture is coded ahead of the two B pictures shown before it. Seven pictures get
        // 2, 5, 3, 4, 8, 6, 7. Sizes of 1 + 3n complete the last group; others leave gaps in the
        // display order.
        const int group = i == 0 ? 0 : (i - 1) / 3;
        const int phase = i == 0 ? 0 : (i - 1) % 3;
        if (i == 0) tr = 2;
        else if (phase == 0) tr = 3 * group + 5;
        else tr = 3 * group + phase + 2;
        if (i != 0 && phase != 0) type = 3;
      }
      PutPicture(out, tr, type, pictureBytes);
    }
  }
  return out;
}

// A frame holds 1152 samples, so 1152 * 192000 / 48000 / 8 = 576 bytes: four of header and 572 of
// filler, which has no 0xFF to pass for a sync word.
std::vector<uint8_t> SyntheticAudio(int frames) {
  std::vector<uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    out.insert(out.end(), {0xFF, 0xFD, 0xA4, 0x04});
    out.insert(out.end(), 572, 0x55);
  }
  return out;
}

MuxVideoStreamInfo VideoRecord(int32_t kind, int32_t form) { return {25.0f, 1000000, kind, form}; }

MuxAudioStreamInfo AudioRecord(int32_t kind, uint32_t sampleRate, int32_t channels,
                               uint32_t bitRate, int32_t form) {
  return {bitRate, sampleRate, channels, kind, form, {0, 0}};
}

MuxRun MuxStreams(int32_t kind, const std::vector<uint8_t>& video,
                  const std::vector<uint8_t>& audio, uint32_t muxRate) {
  MuxRun run;
  MuxHandle mux = MUX_Create(1, 1, 0, 0, kind);
  const MuxVideoStreamInfo v = VideoRecord(kind == kMuxKindSystem || kind == kMuxKindVcd ? 1 : 2);
  const MuxAudioStreamInfo a = kind == kMuxKindSvcd  ? AudioRecord(32, 44100)
                               : kind == kMuxKindVcd ? AudioRecord(32, 44100, 2, 224000)
                                                     : AudioRecord();
  MUX_AddVideoStream(mux, &v, 0);
  MUX_AddAudioStream(mux, &a, 0);
  bool ok = (kind == kMuxKindVcd ? MUX_StartVcd(mux, 1, true)
                                 : MUX_Start(mux, 0, 0, muxRate, muxRate > 0, true)) == 2;
  const auto collect = [&] {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    if (MUX_GetData(mux, &data, &length)) run.output.insert(run.output.end(), data, data + length);
  };
  // Audio runs are sized to keep pace with the video at their rates.
  const size_t videoRun = 4000;
  // For example, 4000 * 192000 / 1000000 = 768 bytes. The minimum of 1 keeps the loop advancing.
  const size_t audioRun = std::max<size_t>(1, videoRun * a.bitRate / v.bitRate);
  for (size_t vi = 0, ai = 0; ok && (vi < video.size() || ai < audio.size());) {
    if (vi < video.size()) {
      const size_t n = std::min(videoRun, video.size() - vi);
      ok = MUX_PutData(mux, 0, video.data() + vi, static_cast<int32_t>(n));
      vi += n;
      collect();
    }
    if (ok && ai < audio.size()) {
      const size_t n = std::min(audioRun, audio.size() - ai);
      ok = MUX_PutData(mux, 1, audio.data() + ai, static_cast<int32_t>(n));
      ai += n;
      collect();
    }
  }
  ok = ok && MUX_EndStream(mux, 0) && MUX_EndStream(mux, 1) && MUX_EndAll(mux);
  // Output already waiting is read first; only when there is none does MUX_GetData run another
  // step. After a failure the loop is skipped, but the handle is still destroyed below.
  for (bool more = ok; more;) {  // until a step yields nothing
    const uint8_t* data = nullptr;
    int32_t size = MUX_GetOutputSize(mux);
    more = size > 0 ? MUX_ReadOutput(mux, &data, size) : MUX_GetData(mux, &data, &size);
    if (more) run.output.insert(run.output.end(), data, data + size);
  }
  MUX_Destroy(mux);
  run.ok = ok;
  return run;
}

std::vector<uint8_t> ProgramStream::Payload(uint8_t id) const {
  std::vector<uint8_t> out;
  for (const Packet& p : packets) {
    if (p.id == id) out.insert(out.end(), p.payload.begin(), p.payload.end());
  }
  return out;
}

ProgramStream ReadProgramStream(const std::vector<uint8_t>& bytes) {
  ProgramStream ps;
  size_t at = 0;
  // Captures the position by reference, so the message names where parsing stopped. What was read
  // up to then stays in the result, with valid still false.
  const auto fail = [&](const char* why) {
    ps.error = std::string(why) + " at " + std::to_string(at);
    return ps;
  };
  while (at + 4 <= bytes.size()) {
    // Zero bytes between packs (VCD completes audio sectors with them) are skipped.
    if (bytes[at] == 0 && !(bytes[at + 1] == 0 && bytes[at + 2] == 1)) {
      ++at;
      continue;
    }
    const uint8_t* p = bytes.data() + at;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) return fail("no start code");
    const uint8_t code = p[3];
    // Nothing may follow the end code, not even the zero bytes accepted between packs.
    if (code == 0xB9) {
      ps.endCode = true;
      at += 4;
      if (at != bytes.size()) return fail("bytes behind the end code");
      break;
    }
    if (code == 0xBA) {
      const bool mpeg2 = (p[4] & 0xC0) == 0x40;
      const size_t size = mpeg2 ? 14 + (p[13] & 7) : 12;
      if (at + size > bytes.size()) return fail("short pack header");
      ps.packs.push_back({at, ReadTime(p + 4) & ((int64_t{1} << 33) - 1)});
      if (mpeg2) {  // the SCR's bits sit one place further in the MPEG-2 layout
        // Replaces the value just stored, which was read in the MPEG-1 layout. The 27 MHz
        // extension is left out, so both layouts give 90 kHz units.
        ps.packs.back().scr = (int64_t{(p[4] >> 3) & 7} << 30) | (int64_t{p[4] & 3} << 28) |
                              (int64_t{p[5]} << 20) | (int64_t{(p[6] >> 3)} << 15) |
                              (int64_t{p[6] & 3} << 13) | (int64_t{p[7]} << 5) | (p[8] >> 3);
      }
      at += size;
      continue;
    }
    if (at + 6 > bytes.size()) return fail("short packet");
    // The length field counts only what follows it, hence the 6 for start code and field.
    const size_t length = 6 + ((p[4] << 8) | p[5]);
    if (at + length > bytes.size()) return fail("packet runs past the end");
    if (code == 0xBB) {
      if (!ps.packs.empty()) ps.packs.back().systemHeader = true;
    } else if (code != 0xBE && code != 0xBF) {  // padding and navigation data are left out
      Packet packet;
      packet.offset = at;
      packet.id = code;
      const size_t header = ReadPacketHeader(p, length, packet);
      // A header longer than its packet would put the start of the payload behind its end.
      if (header == 0 || header > length) return fail("bad packet header");
      packet.payload.assign(p + header, p + length);
      ps.packets.push_back(std::move(packet));
    }
    at += length;
  }
  ps.valid = ps.endCode;
  if (!ps.endCode && ps.error.empty()) ps.error = "no end code";
  return ps;
}

}  // namespace muxtest
