// Small MPEG streams for the fuzz programs of the splitter's parsing: our own, built
// here byte by byte, and a few that ffmpeg makes.
#include "tests/fuzz/mpeg_seeds.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// `count` frames of one header padded with zeros.
std::vector<uint8_t> Repeated(std::vector<uint8_t> frame, size_t size, int count) {
  frame.resize(size);
  std::vector<uint8_t> stream;
  for (int i = 0; i < count; ++i) stream.insert(stream.end(), frame.begin(), frame.end());
  return stream;
}

// The transport packets of `payload` on `pid`, the first starting a unit, the last
// padded by an adaptation field.
std::vector<uint8_t> TsPackets(uint16_t pid, std::vector<uint8_t> payload, uint8_t counter) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < payload.size(); at += 184, ++counter) {
    const size_t n = std::min<size_t>(184, payload.size() - at);
    out.insert(out.end(), {0x47, static_cast<uint8_t>((at == 0 ? 0x40 : 0) | pid >> 8),
                           static_cast<uint8_t>(pid),
                           static_cast<uint8_t>((n < 184 ? 0x30 : 0x10) | (counter & 15))});
    if (n < 184) {
      out.push_back(static_cast<uint8_t>(183 - n));
      if (n < 183) out.push_back(0x00);
      out.insert(out.end(), n < 183 ? 182 - n : 0, 0xFF);
    }
    out.insert(out.end(), payload.begin() + static_cast<ptrdiff_t>(at),
               payload.begin() + static_cast<ptrdiff_t>(at + n));
  }
  return out;
}

// Bytes from hex, "N*HH" standing for N bytes HH.
std::vector<uint8_t> FromHex(std::string_view text) {
  std::vector<uint8_t> bytes;
  auto hex = [](std::string_view two) {
    return static_cast<uint8_t>(std::stoi(std::string(two), nullptr, 16));
  };
  while (!text.empty()) {
    const size_t end = std::min(text.find(' '), text.size());
    const std::string_view token = text.substr(0, end);
    if (const size_t star = token.find('*'); star != std::string_view::npos)
      bytes.insert(bytes.end(), std::stoul(std::string(token.substr(0, star))),
                   hex(token.substr(star + 1)));
    else
      for (size_t i = 0; i + 1 < token.size(); i += 2) bytes.push_back(hex(token.substr(i, 2)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return bytes;
}

// A damaged transport stream (a program map of a video and an audio stream, a sequence
// header, an audio packet) whose dispatcher asked for new places for ever.
constexpr std::string_view kEndlessJumps =
    "474000000000 7*ff 474000100000b00d0569c100000001f0002ab104b2 32*ff 0200 133*ff "
    "475000100002b0170001c10000e100f00002e100f00003e101f000f64a0355 75*ff 0000 40*ff "
    "4741003007f481110007d861000001b304003023ff3e7ffe781f400607efff97e541fbffe07d00184741013001"
    "40000001c00488808005210007e9effffd4824ffffff359b3a0274fbefbbbbbbb6df2d 7*ff "
    "016db6db5f7df7777776dbe5b1b6f9f3e6db6df36db6db6befbeee00000004b636df3e7cdb6dbe6db6db6d00f9"
    "f3e6db6df36db6db6befbeeeeeeedb7cb636df3e7cdb6dbe6db6db6d00";

// A damaged system stream whose seek search asked for new places for ever.
constexpr std::string_view kEndlessSearch =
    "0000110000000100ffffffff01ba2100010001bf21000001b30bffffff0000000000000100000ffff8"
    "000001e7e7ffffe7e7f8000001ffffff";

// A video stream whose sequence extensions, repeated, each lowered the picture rate
// further, until the ticks per picture passed 64 bits.
constexpr std::string_view kCompoundedRate =
    "000001b30b0000e301000014000001b5148a0001b718000001b5148a0001b714000001b5148a0001b7ff0000"
    "01b5148a0001b718000001b5140001b71418000001b5148a0001b718000001b5148a00000113000001b5148a"
    "0001b718000001b5148a0001148a000001b5148a0001b71800000100ffff01b7";

// What ffmpeg writes on standard output for `arguments`; empty when it cannot run.
std::vector<uint8_t> FfmpegOutput(const std::string& arguments) {
  std::vector<uint8_t> out;
  FILE* pipe = popen(("ffmpeg -v error -nostdin " + arguments + " - 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  uint8_t buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.insert(out.end(), buffer, buffer + n);
  return pclose(pipe) == 0 ? out : std::vector<uint8_t>();
}

}  // namespace

FuzzSeeds OwnMpegStreams() {
  const std::vector<uint8_t> video = {
      0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01,
      0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3,
      0x41, 0x80, 0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x00, 0x00, 0x01, 0xB7};
  // A program stream: an MPEG-2 pack, a system header, a video PES packet with
  // PTS and DTS carrying the video above, and padding; then the same as an MPEG-1
  // system stream, and the PES packet alone.
  const std::vector<uint8_t> pack2 = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00,
                                      0x04, 0x01, 0x01, 0x89, 0xC3, 0xF9, 0xFF, 0xFF};
  const std::vector<uint8_t> system = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x01, 0x01,
                                       0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20};
  std::vector<uint8_t> pes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0xC0, 0x0A, 0x31,
                              0x00, 0x05, 0xBF, 0x21, 0x11, 0x00, 0x05, 0xA6, 0x41};
  std::vector<uint8_t> packet1 = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x40,
                                  0x20, 0x31, 0x00, 0x05, 0xBF, 0x21};
  const std::vector<uint8_t> padding = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x02, 0xFF, 0xFF};
  const std::vector<uint8_t> pack1 = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00,
                                      0x01, 0x00, 0x01, 0x80, 0x00, 0x01};
  auto wrap = [&](std::vector<uint8_t> packet) {
    packet.insert(packet.end(), video.begin(), video.end());
    const size_t length = packet.size() - 6;
    packet[4] = static_cast<uint8_t>(length >> 8);
    packet[5] = static_cast<uint8_t>(length);
    return packet;
  };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  pes = wrap(pes);
  packet1 = wrap(packet1);
  // A transport stream: a program table, a map of one video stream on PID 0x100 and
  // the PES packet above, twice.
  const std::vector<uint8_t> pat = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                    0x00, 0x01, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> pmt = {0x00, 0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00,
                                    0x00, 0xE1, 0x00, 0xF0, 0x00, 0x02, 0xE1, 0x00,
                                    0xF0, 0x00, 0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> ts =
      join({TsPackets(0, pat, 0), TsPackets(0x1000, pmt, 0), TsPackets(0x100, pes, 0),
            TsPackets(0, pat, 1), TsPackets(0x100, pes, 1)});
  // A map that lists its own PID: a stream whose parser reads sections and has no output.
  std::vector<uint8_t> selfMap = pmt;
  selfMap[14] = 0xF0;
  const std::vector<uint8_t> mapOnItself =
      join({TsPackets(0, pat, 0), TsPackets(0x1000, selfMap, 0), TsPackets(0x100, pes, 0)});
  return {video, ts, mapOnItself, join({pack2, system, pes, padding, pack2, pes}),
          join({pack1, system, packet1, padding, pack1, packet1, {0x00, 0x00, 0x01, 0xB9}}),
          join({pes, padding, pes}),
          // At low rates, so that the longest seed, which sets how long inputs grow, stays short.
          Repeated({0xFF, 0xFD, 0x14, 0xC0}, 96, 3),                      // Layer II, 48 kHz mono
          Repeated({0xFF, 0xF3, 0x24, 0x00}, 48, 3),                      // Layer III, 24 kHz
          Repeated({0x0B, 0x77, 0x12, 0x34, 0x00, 0x41, 0x40}, 128, 3),   // AC-3
          Repeated({0xFF, 0xF1, 0x4C, 0x80, 0x19, 0x1F, 0xFC}, 200, 3)};  // ADTS
}

FuzzSeeds PeerMpegStreams() {
  // Three pictures with B pictures and 0.12 s of Layer II at 32 kHz, in each multiplex.
  const std::string sources =
      "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=32000 -t 0.12 "
      "-c:v mpeg2video -g 3 -bf 1 -c:a mp2 -b:a 64k -f ";
  FuzzSeeds seeds;
  for (const char* format : {"mpegts", "vob", "mpeg"}) {
    std::vector<uint8_t> stream = FfmpegOutput(sources + format);
    if (!stream.empty()) seeds.push_back(std::move(stream));
  }
  return seeds;
}

// Inputs of the program survey's fuzz program (the rewrites in front of the stream): a
// system stream whose system header, read as an audio packet, gave an AC-3 header with
// the reserved rate, which stopped the detection.
constexpr std::string_view kReservedAc3RateLong =
    "0201090605000001ba2100010001800001000001bb000c80010104e1ffe0e0e6c0c020000001e00040402031"
    "0005bf21000001b30b009013ffffe018000001b5148a00010000000001b80008004000000100003f0ffff800"
    "0001b58ffff34180000001011234000001b7000001be0002ffff000001ba2100010001800001000001e00040"
    "4020310005bf21000001b30b009013ffffe018000001b5148a00010000000001b80008004000000100000fff"
    "f800074c 63*c8 0158000001e000404020300005bf 16*ff 025c020000000001ba21000100018000010000"
    "01bb000c80010104e1ffe0e0e6c0c020000001e000404020310005bf21000001b30b209013ffffe018000001"
    "b5148a00010000000001b80008004000000100003f0ffff8000001b58ffff34180000001011234000001b7 5"
    "1*ff fc 42*ff 000001be0002ffff000001ba2100010001800001000001e000404020320005bf21000001b3"
    "0b009013ffff0001e000404020310005bf21000001b30b009013ffffe018000001b5148a0001000000004020"
    "310005bf21000001b30b009013ffffe018000001b5148a00010000000001b800080004e1ffe000000100000f"
    "fff8000001c8c800000f00 9*7a 000c80010104e1ffe0e0e6c01720000001e000404020320001000b772001"
    " 75*ff 00000100003f0ffff8000000000001ba2100000101800001000001bb000c80010104e1ffe0e0e6c0c"
    "020000001e000404020310005bf21000001b30b009013ffffe018000001b5148a00010000b30b009013ffffe"
    "018000001b5148a00feff00000001b80008eb407b7b7b7b7b00000100000ffff8000001000004e1ffe0e0e6c"
    "03238000001e000404030310001000b770001b30b009013ffffe018000001b514258a00feff00000001b8 6*"
    "c8 000001b80008004000000100000ffff8000001b58ffff34180000001011234000001b7000001be0002fff"
    "f000001ba2100010001800001000001e0ffffffff403e010020610000 53*ff c8c8c80004e1ffe0e0e6c032"
    "38 33*c8 7*ff c8c801000001e000 11*ff 00404020310005bf21000001b30b009013ffffe018000001b51"
    "48a01b58ffff34180000001011234000001b7000001be0002ffff000001ba2100010001800001000001e0004"
    "04220310005bf21000001b30b009013ffffe0184040203100000001b5148a000100000001be0002ff05ff000"
    "001ba2100bfff0100 9*ff 01";
constexpr std::string_view kReservedAc3RateShort =
    "0201090605404020310005bf21000001b30b009013ffffe0c8c80000000f002100000101800001000001bb00"
    "0c80010104e1ffe0e0e6c0c020000001e000404020310001000b770001c80b009013ffffe018000001b5148a"
    "00feff00000001b80008eb407b7b7b7b7b00000100000ffff8000001000004e1ff0000ff40000080010104e1"
    "ffe0e0e6c0c020000001e000404020300001000b770001b3 9*ff 010200000001ba21000100018000010000"
    "01bb000c80010040ff0b009013ffffe018000001402001b5";

FuzzSeeds FoundMpegStreams() {
  return {FromHex(kEndlessJumps), FromHex(kEndlessSearch), FromHex(kCompoundedRate)};
}

FuzzSeeds FoundSurveyInputs() {
  return {FromHex(kReservedAc3RateLong), FromHex(kReservedAc3RateShort)};
}
