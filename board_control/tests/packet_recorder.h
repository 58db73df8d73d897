// A downstream component that notes every packet it receives: its stream, times,
// flags and, while Receive runs, what it points at (the frame's burnt-in code,
// the PCM bytes).
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "board/video_source.h"
#include "board_control/stream_formats.h"
#include "com/object.h"
#include "framework/base_component_impl.h"
#include "media_files/board_layout.h"

namespace kr4test {

struct ReceivedPacket {
  LONG stream;
  LONGLONG start, stop, mediaStart, mediaStop;
  LONG length;
  LONG discontinuity;
  const BYTE* pointer;
  int32_t height;
  uint32_t interlaceFlags;
  uint32_t frameCode;  // video: the code burnt into the frame
};

class CPacketRecorder : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CPacketRecorder)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }

  HRESULT ProcessPacket(LONG stream, IStreamPacket* packet) override {
    ReceivedPacket r{stream, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0};
    packet->get_Time(&r.start, &r.stop);
    packet->get_MediaTime(&r.mediaStart, &r.mediaStop);
    packet->get_ActualDataLength(&r.length);
    packet->get_DiscontinuityFlag(&r.discontinuity);
    BYTE* pointer = nullptr;
    packet->get_Pointer(&pointer);
    r.pointer = pointer;
    std::lock_guard<std::mutex> guard(lock_);
    if (stream == 2) {
      const auto* samples = reinterpret_cast<const int16_t*>(pointer);
      pcm_.insert(pcm_.end(), samples, samples + r.length / 2);
    } else {
      boardctl::VideoFormatBlock format{};
      BYTE* block = nullptr;
      packet->get_Format(&block);
      if (block) std::memcpy(&format, block, sizeof format);
      r.height = format.bitmap.height;
      r.interlaceFlags = format.interlaceFlags;
      if (stream == 7) r.frameCode = FrameCode(pointer, format.bitmap.width, r.height);
    }
    packets_.push_back(r);
    return S_OK;
  }

  std::vector<ReceivedPacket> Packets(LONG stream) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ReceivedPacket> kept;
    for (const ReceivedPacket& p : packets_)
      if (p.stream == stream) kept.push_back(p);
    return kept;
  }
  size_t Count(LONG stream) { return Packets(stream).size(); }
  std::vector<int16_t> Pcm() {
    std::lock_guard<std::mutex> guard(lock_);
    return pcm_;
  }

 private:
  static uint32_t FrameCode(const BYTE* frame, int width, int height) {
    std::vector<uint8_t> y(size_t(width) * height), cb(y.size() / 2), cr(y.size() / 2);
    media::UnpackBoardLayout(frame, width, height, media::BoardFieldsApart(height), y.data(),
                             cb.data(), cr.data());
    return board::readFrameCode(y.data(), width);
  }

  std::mutex lock_;
  std::vector<ReceivedPacket> packets_;
  std::vector<int16_t> pcm_;
};

}  // namespace kr4test
