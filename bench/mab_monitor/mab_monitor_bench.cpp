// The session monitor's getStatus per call (one processor-load reading each), and the MPEG-4
// video component's frames per second at CIF (its thread: pop, encode, captions, times,
// writing) beside VE_encodeFrame alone with the parameters the component derives.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "general/os/os_error.h"
#include "mab/encoder/enc_video_component.h"
#include "mab/encoder/enc_video_params.h"
#include "mab/engine/mab_monitor.h"

namespace {

// CIF size, used both in the session's input format and for the generated pictures, so each 4:2:0
// picture takes 352 * 288 * 3 / 2 = 152,064 bytes.
constexpr int32_t kWidth = 352, kHeight = 288;

// The video component is initialised but its thread is not started, so the loop times the status
// call beside an idle encoder. All four meters and the run state are set before timing begins.
void GetStatus(benchmark::State& state) {
  MAB_Monitor monitor;
  MAB_PlainVideoComponent video;
  video.init(MAB_InputFormats{}, MAB_EncodingParams{}, MAB_VideoEncodingParams{},
             MAB_OutputParams{}, 5, nullptr, nullptr, 0);
  monitor.attach(nullptr, {&video}, nullptr, nullptr);
  for (int i = 0; i < 4; ++i) monitor.configureAudioMeter(48000, 2, 2, i);
  monitor.setRunState(1, 0);
  MAB_Status status;
  for (auto _ : state) {
    monitor.getStatus(&status, 0);
    // Makes the result count as used, so the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(status.cpuLoad);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GetStatus)->Unit(benchmark::kMicrosecond);

// Counts what the component writes.
class CountingStream : public AU_OutputStream {
 public:
  int open(const AU_DecoderConfig*) override { return 0; }
  int writeAU(const AU_AccessUnit*) override {
    ++units;
    return 0;
  }
  int close() override { return 0; }
  int getStats(uint32_t*) override { return OS_ERR_NOT_IMPLEMENTED; }
  int configure(const AU_DecoderConfig*) override { return 0; }
  std::atomic<int> units{0};
};

// Both encoder benchmarks build their parameters from this one type, which keeps their settings
// equal and their times comparable. The braces zero every field that the constructor leaves unset.
struct Session {
  MAB_InputFormats input{};
  MAB_EncodingParams encoding{};
  MAB_VideoEncodingParams video{};
  MAB_OutputParams output{};
  explicit Session(int bFrames) {
    input.frameRate = 25;
    input.width = kWidth;
    input.height = kHeight;
    encoding.videoBitrate = encoding.maxVideoBitrate = 768;
    encoding.setting6 = 1;
    video.bFramePeriod = bFrames;
    video.keyFramePeriod = 1;
    video.bufferSize = 1;
    output.maxPacketSize = 1400;
  }
};

// Fills each picture with 128 first, which leaves the two chroma planes neutral grey, then
// overwrites the luma plane. The 5 * n term shifts the pattern by five lines per picture, so there
// is motion to encode. For x = 10, y = 3, n = 2 the luma is 14 + 3 + 10 = 27; larger sums wrap at
// 256.
std::vector<std::vector<uint8_t>> Pictures() {
  std::vector<std::vector<uint8_t>> pictures(25);
  for (size_t n = 0; n < pictures.size(); ++n) {
    pictures[n].assign(size_t(kWidth) * kHeight * 3 / 2, 128);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        pictures[n][size_t(y) * kWidth + x] = uint8_t((x * x / 7 + y + 5 * n) & 0xFF);
  }
  return pictures;
}

void EncodeFrameAlone(benchmark::State& state) {
  const Session s(int(state.range(0)));
  VE_EncodingParams params{};
  uint8_t signal[7];
  VE_Handle handle = nullptr;
  // The conditions run in order and stop at the first failure: the encoder is created only once
  // the parameters are built, and it receives them only once it exists.
  if (EncVideoBuildParams(s.input, s.encoding, s.video, 1, false, &params, signal) != 0 ||
      VE_create(&handle) != 0 || VE_setEncodingParams(handle, &params) != 0) {
    state.SkipWithError("the encoder did not open");
    return;
  }
  const auto pictures = Pictures();
  std::vector<uint8_t> skipped(8);
  // The 32 doubles serve as 8 rows of 4, to match the 8 entries of the other result arrays.
  std::vector<double> psnr(32), vbv(8);
  std::vector<int32_t> quantiser(8), length(8), type(8);
  // Holds bare pointers into the vectors above, so those must neither be resized nor go out of
  // scope while frames are encoded.
  VE_Result result{nullptr,          0,
                   skipped.data(),   reinterpret_cast<double(*)[4]>(psnr.data()),
                   quantiser.data(), length.data(),
                   type.data(),      vbv.data()};
  uint32_t time = 0;
  size_t n = 0;
  for (auto _ : state) {
    // The time is advanced before use, so the first frame carries one increment rather than 0. The
    // 25 pictures repeat in a cycle.
    const VE_Frame frame{time += params.VOPTimeIcrement, 0, pictures[n++ % pictures.size()].data()};
    VE_encodeFrame(handle, &frame, &result);
  }
  state.SetItemsProcessed(state.iterations());
  VE_destroy(handle);
}
BENCHMARK(EncodeFrameAlone)->ArgName("bFrames")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// The component is declared after the pool, ring, fifo and stream it is given, so on every return
// it is destroyed before them.
void ComponentFrame(benchmark::State& state) {
  const Session s(int(state.range(0)));
  MAB_BufferPool pool("video");
  MAB_Connector connector;
  MAB_VBIPool vbiPool("vbi");
  MAB_VBIFifo fifo;
  CountingStream stream;
  ENC_VideoComponent_ASP component;
  AU_DecoderConfig* config = nullptr;
  if (component.init(s.input, s.encoding, s.video, s.output, 1, &config, &pool, 0) != 0 ||
      connector.init(25) != 0 || fifo.init(25) != 0) {
    state.SkipWithError("the component did not open");
    return;
  }
  component.setConnector(&connector);
  component.setVbi(&vbiPool, &fifo);
  component.setOutputStream(&stream);
  // The ring, caption sources and output stream are connected before the thread that works with
  // them starts.
  component.startThread();
  const auto pictures = Pictures();
  int64_t pushed = 0;
  // A full ring makes each push wait for the thread, so the loop runs at its pace.
  for (auto _ : state) {
    const auto& picture = pictures[size_t(pushed) % pictures.size()];
    // The picture above was chosen with the old count; the increment here comes after the
    // multiplication, so picture k carries time k * 400000.
    MAB_MediaBuffer* buffer =
        pool.getBuffer(picture.data(), uint32_t(picture.size()), pushed++ * 400000);
    // A nonzero result means the ring did not take the buffer, so the same one is offered again
    // and no picture is skipped.
    while (connector.push(buffer, 100) != 0) {
    }
  }
  state.SetItemsProcessed(state.iterations());
  // The thread ends before the component is closed and before the locals it uses go away.
  component.stopThread();
  component.close();
}
BENCHMARK(ComponentFrame)
    ->ArgName("bFrames")
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
