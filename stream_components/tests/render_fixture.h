// What the render and preview tests share: board pictures from ffmpeg's test pattern, packets
// in the device control's form, and a render started in a parent window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "com/ptr.h"
#include "framework/parameter_interfaces.h"
#include "framework/stream_packet.h"
#include "gui/internal/gui.h"
#include "stream_components/video_render.h"

namespace render_test {

// A packet of a board picture as the device control delivers it: a VIDEOINFOHEADER2 with
// source and target {0, 0, width, height}, interlace flags 1 above 288 lines, 16-bit header,
// media times frame .. frame + 1. Without picture bytes the packet holds black.
CStreamPacket* BoardPacket(int width, int height, LONGLONG frame,
                           const std::vector<std::uint8_t>* picture = nullptr);

// ffmpeg's testsrc2 as `frames` pictures of yuv422p in one raw file; empty when ffmpeg fails.
bool WriteTestPattern(const std::string& path, int width, int height, int frames);
// One yuv422p picture of a raw file, regrouped into the board layout (fields apart above 288
// lines); the planar bytes too when asked.
std::vector<std::uint8_t> ReadBoardPicture(const std::string& path, int width, int height,
                                           int index, std::vector<std::uint8_t>* planar = nullptr);

// Peak signal-to-noise ratio of two equally long byte strings.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);
// The blue, green and red bytes of a rectangle of read-back pixels.
std::vector<std::uint8_t> Bgr(const Kr4Pixels& pixels, const RECT& area);

// Only a hang waits this long, however busy the machine.
constexpr std::chrono::seconds kHang{120};
// Whether `done` came true before kHang passed, asking every millisecond.
bool WaitUntil(const std::function<bool()>& done);

// A render with its parameters reachable by name; started by the test, stopped and released
// at the end.
class RenderUnderTest {
 public:
  RenderUnderTest();
  ~RenderUnderTest();

  CVideoRender& Render() { return *render_; }
  HRESULT SetInt(const char16_t* name, LONG value);
  HRESULT SetBool(const char16_t* name, LONG value);
  HRESULT SetMode(LONG mode);
  HRESULT Start(HWND parent);
  HRESULT Stop();
  // Receives the packet and releases it; when the render took it, waits until the render
  // thread has served its draw request. Whether the render took it.
  bool Deliver(CStreamPacket* packet);

 private:
  Kr4ComPtr<IBaseComponent> component_;
  Kr4ComPtr<IBaseParameter> parameters_;
  CVideoRender* render_ = nullptr;
};

}  // namespace render_test
