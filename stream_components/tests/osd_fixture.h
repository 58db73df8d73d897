// What the OSD tests share: packets with a video format, a sink that keeps what reaches it,
// and the host's objects registered so that the OSD control can make its pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/stream_packet.h"

// A packet of `bytes` bytes (actual length too) with a video format of width x height.
CStreamPacket* MakeVideoPacket(std::size_t bytes, int width, int height);

// Keeps the target rectangle and the first bytes of each packet it receives and the two
// values of each format notice.
class COsdSink : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(COsdSink)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  STDMETHODIMP Receive(LONG lStreamId, IStreamPacket* iPacket) override;
  STDMETHODIMP NotifyFormat(KLM_CONNECTION* pConnection, IStreamPacket* pFormatPacket) override;

  struct Delivery {
    RECT target;
    std::vector<std::uint8_t> head;  // the first 4 bytes
  };
  std::vector<Delivery> deliveries;
  std::vector<std::pair<LONG, LONG>> states;
};

// ffmpeg's picture of a file as 8-bit planes of Y, Cb, Cr at full range, one byte per pixel.
std::vector<std::uint8_t> FfmpegYuv444(const std::string& file, int width, int height);
