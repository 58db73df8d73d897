/*
 * Builds packets for the OSD tests and keeps what they compare. The sink copies a few values out
 * of each packet during the call and holds no packet afterwards. The ffmpeg helper converts
 * through a raw file next to the picture and reports a failure as an empty vector.
 */
#include "stream_components/tests/osd_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "dshow/types.h"

CStreamPacket* MakeVideoPacket(std::size_t bytes, int width, int height) {
  auto* packet = new CStreamPacket(static_cast<LONG>(bytes), nullptr);
  VIDEOINFOHEADER2 format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = height;
  packet->put_Format(reinterpret_cast<BYTE*>(&format), sizeof format);
  packet->put_ActualDataLength(static_cast<LONG>(bytes));
  return packet;
}

STDMETHODIMP COsdSink::Receive(LONG, IStreamPacket* iPacket) {
  BYTE *format = nullptr, *data = nullptr;
  iPacket->get_Format(&format);
  iPacket->get_Pointer(&data);
  // Relies on a VIDEOINFOHEADER2 as the format and on at least four data bytes; neither is checked
  // here.
  Delivery delivery{{}, {data, data + 4}};
  std::memcpy(&delivery.target, format + offsetof(VIDEOINFOHEADER2, rcTarget), sizeof(RECT));
  deliveries.push_back(delivery);
  return S_OK;
}

STDMETHODIMP COsdSink::NotifyFormat(KLM_CONNECTION*, IStreamPacket* pFormatPacket) {
  BYTE* format = nullptr;
  LONG size = 0;
  pFormatPacket->get_Format(&format);
  pFormatPacket->get_FormatSize(&size);
  LONG values[2] = {-1, -1};
  // A format that isn't exactly two LONGs is recorded as {-1, -1}, so it shows up in the list.
  if (size == sizeof values) std::memcpy(values, format, sizeof values);
  states.emplace_back(values[0], values[1]);
  return S_OK;
}

std::vector<std::uint8_t> FfmpegYuv444(const std::string& file, int width, int height) {
  const std::string raw = file + ".yuv";
  const audio_test::CommandResult converted = audio_test::RunCommand(
      "ffmpeg -v error -y -i " + file +
      " -sws_flags accurate_rnd+full_chroma_int -pix_fmt yuvj444p -f rawvideo " + raw);
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  // Three full planes are expected: 200 x 100 pixels must give 60000 bytes.
  if (converted.exitCode != 0 || bytes.size() != 3u * width * height) bytes.clear();
  return bytes;
}
