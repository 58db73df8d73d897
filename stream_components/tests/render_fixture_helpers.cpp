/*
 * Carries a picture from ffmpeg to the render and back into a number a test can judge. A raw
 * pattern file is written, single frames are regrouped into the board layout and wrapped in timed
 * packets, and RenderUnderTest feeds these to a live render. Pixels read back from the window are
 * reduced to byte strings and compared by Psnr. Deliver goes by the render's own counters, so it
 * needs a render that has been started; parameters are set through the same object by name.
 */
#include "stream_components/tests/render_fixture.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "dshow/types.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "media_files/board_layout.h"
#include "win32/time.h"

namespace render_test {

// The caller owns the returned packet and must release it, which Deliver does.
CStreamPacket* BoardPacket(int width, int height, LONGLONG frame,
                           const std::vector<std::uint8_t>* picture) {
  const LONG bytes = LONG(media::BoardPictureBytes(width, height));
  auto* packet = new CStreamPacket(bytes, nullptr);
  BYTE* data = nullptr;
  packet->get_Pointer(&data);
  // A picture shorter than the packet is treated like none and gives black; extra bytes of a
  // longer one are ignored. Black follows the board's groups of 32 bytes: 0 to 15 are luma 16, 16
  // to 31 are chroma 128.
  if (picture && LONG(picture->size()) >= bytes) std::memcpy(data, picture->data(), bytes);
  else
    for (LONG i = 0; i < bytes; ++i) data[i] = (i % 32) < 16 ? 16 : 128;
  packet->put_ActualDataLength(bytes);
  VIDEOINFOHEADER2 format{};
  format.rcSource = format.rcTarget = RECT{0, 0, width, height};
  format.dwInterlaceFlags = media::BoardFieldsApart(height) ? 1 : 0;
  format.dwPictAspectRatioX = 4, format.dwPictAspectRatioY = 3;
  format.AvgTimePerFrame = 400000;
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 16;
  format.bmiHeader.biSizeImage = DWORD(bytes);
  packet->put_Format(reinterpret_cast<BYTE*>(&format), sizeof format);
  // Times are in units of 100 ns, so 400000 is 40 ms, or 25 frames a second. Frame 3 runs from
  // 1200000 to 1600000, while its media time is simply 3 to 4.
  LONGLONG start = frame * 400000, stop = start + 400000;
  packet->put_Time(&start, &stop);
  LONGLONG mediaStart = frame, mediaStop = frame + 1;
  packet->put_MediaTime(&mediaStart, &mediaStop);
  return packet;
}

bool WriteTestPattern(const std::string& path, int width, int height, int frames) {
  const audio_test::CommandResult made = audio_test::RunCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
      std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) +
      " -pix_fmt yuv422p -f rawvideo " + path);
  return made.exitCode == 0;
}

std::vector<std::uint8_t> ReadBoardPicture(const std::string& path, int width, int height,
                                           int index, std::vector<std::uint8_t>* planar) {
  const std::size_t bytes = media::BoardPictureBytes(width, height);
  std::vector<std::uint8_t> planes(bytes), board(bytes);
  std::ifstream in(path, std::ios::binary);
  // Frames lie back to back without headers, so the offset is the picture size times the index:
  // frame 2 at 720x576 starts at byte 1658880.
  in.seekg(static_cast<std::streamoff>(bytes) * index);
  // A file that is missing or ends too early gives an empty result, and planar is left untouched.
  if (!in.read(reinterpret_cast<char*>(planes.data()), static_cast<std::streamsize>(bytes)))
    return {};
  const std::size_t luma = std::size_t(width) * height;
  media::PackBoardLayout(planes.data(), planes.data() + luma, planes.data() + luma + luma / 2,
                         width, height, media::BoardFieldsApart(height), board.data());
  if (planar) *planar = planes;
  return board;
}

// Different lengths or empty input score 0, so a lost picture fails a minimum. Equal input would
// divide by zero and scores 99 instead. If every byte is off by 8, the mean square is 64 and the
// result about 30.1 dB.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Rows run from the top, and the area is clipped at the right and bottom edges, so a window that
// is too small yields fewer bytes and Psnr then returns 0.
std::vector<std::uint8_t> Bgr(const Kr4Pixels& pixels, const RECT& area) {
  std::vector<std::uint8_t> bytes;
  for (LONG y = area.top; y < area.bottom && y < pixels.height; ++y)
    for (LONG x = area.left; x < area.right && x < pixels.width; ++x) {
      const std::uint32_t p = pixels.bgrx[std::size_t(y) * pixels.width + x];
      // Blue is in the lowest byte: 0x00FF8000 is stored as 0x00, 0x80, 0xFF.
      bytes.push_back(std::uint8_t(p));
      bytes.push_back(std::uint8_t(p >> 8));
      bytes.push_back(std::uint8_t(p >> 16));
    }
  return bytes;
}

RenderUnderTest::RenderUnderTest() {
  Kr4CreateComObject<CVideoRender>(nullptr, IID_IBaseComponent,
                                   reinterpret_cast<void**>(&component_));
  // A plain pointer to the object component_ holds, valid only as long as component_ keeps it.
  render_ = static_cast<CVideoRender*>(component_.Get());
  component_->Initialize(nullptr);
  parameters_.QueryFrom(component_.Get());
}

// Also runs when a failed assertion leaves the test early, so the render is stopped before it is
// uninitialized and its pointers are released.
RenderUnderTest::~RenderUnderTest() {
  component_->Stop(0, nullptr);
  component_->UnInitialize(nullptr);
}

HRESULT RenderUnderTest::SetInt(const char16_t* name, LONG value) {
  X_INT given(nullptr, name, nullptr, value, 0, 0, 0);
  return parameters_->put_ParameterByName(&given);
}

HRESULT RenderUnderTest::SetBool(const char16_t* name, LONG value) {
  X_BOOL given(nullptr, name, value, 0);
  return parameters_->put_ParameterByName(&given);
}

HRESULT RenderUnderTest::SetMode(LONG mode) {
  X_ENUM given(nullptr, u"Mode", nullptr, mode, 0, {{0, u"DirectDraw"}, {1, u"GDI"}});
  return parameters_->put_ParameterByName(&given);
}

HRESULT RenderUnderTest::Start(HWND parent) {
  // The parent window is handed over before the start; the handle travels as a LONG.
  render_->put_VideoWindow(LONG(LONG_PTR(parent)));
  return component_->Start(0, nullptr);
}

HRESULT RenderUnderTest::Stop() { return component_->Stop(0, nullptr); }

bool RenderUnderTest::Deliver(CStreamPacket* packet) {
  // The count is read before Receive because its change is the only sign used here that the packet
  // was taken. If it goes from 4 to 5, the wait lasts until draws reaches 5 or kHang runs out.
  const LONG before = render_->Counted().taken;
  component_->Receive(0, packet);
  packet->Release();
  const LONG taken = render_->Counted().taken;
  if (taken == before) return false;
  WaitUntil([&] { return render_->Counted().draws >= taken; });
  return true;
}

// The condition is asked before the deadline, so one that already holds returns without sleeping.
// The steady clock keeps changes of the system time out of the limit.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace render_test
