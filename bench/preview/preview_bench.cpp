// Microseconds per 720 x 576 board packet handed to a preview's SetPacket, as the capture thread
// pays them: the DirectDraw preview converts both fields into YUY2 surfaces, the GDI preview
// resizes the first field to 352 pixels and converts it to RGB. Argument: the instruction set
// (0 plain, 1 SSE2, 2 AVX2 where the RGB conversion has it).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "board_control/image_scaling/image_resizer.h"
#include "framework/stream_packet.h"
#include "stream_components/preview/ddraw_preview.h"
#include "stream_components/preview/gdi_preview.h"
#include "stream_components/preview/yuy2_kernels.h"
#include "stream_components/still_image/image_convert.h"
#include "win32/sync.h"

namespace {

constexpr int kWidth = 720, kHeight = 576;

// A board picture of random bytes with the device control's format.
CStreamPacket* Packet(VIDEOINFOHEADER2* format) {
  const LONG bytes = 2 * kWidth * kHeight;
  auto* packet = new CStreamPacket(bytes, nullptr);
  BYTE* data = nullptr;
  packet->get_Pointer(&data);
  std::mt19937 rng(5);
  for (LONG i = 0; i < bytes; ++i) data[i] = BYTE(rng());
  packet->put_ActualDataLength(bytes);
  *format = VIDEOINFOHEADER2{};
  format->rcSource = RECT{0, 0, kWidth, kHeight};
  format->dwInterlaceFlags = 1;
  format->bmiHeader.biSize = sizeof format->bmiHeader;
  format->bmiHeader.biWidth = kWidth;
  format->bmiHeader.biHeight = kHeight;
  format->bmiHeader.biBitCount = 16;
  packet->put_Format(reinterpret_cast<BYTE*>(format), sizeof *format);
  return packet;
}

// Times SetPacket of a preview made from the setup; the time per iteration is the time per
// packet.
template <class Preview, class... Arguments>
void TimeSetPacket(benchmark::State& state, Arguments... arguments) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  VIDEOINFOHEADER2 format;
  CStreamPacket* packet = Packet(&format);
  PreviewSetup setup;
  setup.renderMutex = mutex;
  setup.format = &format;
  {
    Preview preview(setup, arguments...);
    for (auto _ : state) benchmark::DoNotOptimize(preview.SetPacket(packet));
  }
  packet->Release();
  CloseHandle(mutex);
}

void DirectDrawSetPacket(benchmark::State& state) {
  preview::SetPreviewIsaOverride(int(state.range(0)));
  TimeSetPacket<CDDrawPreview>(state);
  preview::SetPreviewIsaOverride(-1);
}
BENCHMARK(DirectDrawSetPacket)->ArgName("isa")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void GdiSetPacket(benchmark::State& state) {
  const int isa = int(state.range(0));
  boardimg::SetImageIsaOverride(isa > 1 ? 1 : isa);
  stillimg::SetStillIsaOverride(isa);
  TimeSetPacket<CGdiPreview>(state, FALSE);
  boardimg::SetImageIsaOverride(-1);
  stillimg::SetStillIsaOverride(-1);
}
BENCHMARK(GdiSetPacket)->ArgName("isa")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
