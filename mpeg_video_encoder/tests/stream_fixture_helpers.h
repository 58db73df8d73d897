#pragma once

// A test-only stream writer: whole pictures from hand-made macroblock records,
// a plain reference of what a decoder must reconstruct, and the outside
// decoders that judge the result.

#include "mpeg_video_encoder/common/block_data.h"
#include "mpeg_video_encoder/common/macroblock_info.h"
#include "mpeg_video_encoder/syntax/header_writer.h"
#include "tests/support/test_support.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace venc::fixture {

struct CodedMacroblock {
  MacroblockInfo info;
  MacroblockBlocks blocks{};
};

struct TestPicture {
  int type = 1;
  int displayNumber = 0;
  int fCodes[4] = {15, 15, 15, 15};
  int sliceQuantiser = 8;
  std::vector<CodedMacroblock> macroblocks;  // raster order
};

// Sequence header, one group, the pictures in coding order, sequence end.
// Empty when a writer call fails. `skipped` receives how many macroblocks of
// each picture the writer left out.
std::vector<std::uint8_t> WriteStream(const HeaderConfig& config,
                                      const std::vector<TestPicture>& pictures,
                                      std::vector<int>* skipped = nullptr);

struct Plane {
  int width = 0, height = 0;
  std::vector<std::uint8_t> samples;
  std::uint8_t At(int x, int y) const { return samples[static_cast<std::size_t>(y * width + x)]; }
};

struct Frame {
  Plane y, cb, cr;
};

// Intra macroblock samples as a decoder must rebuild them (16x16 luma, chroma
// 8x8 or 8x16), with an exact inverse DCT: real decoders stay within 1 or 2.
struct IntraMacroblockSamples {
  std::uint8_t luma[16][16];
  std::uint8_t cb[16][8];
  std::uint8_t cr[16][8];
};
// The quantiser scale of a quantiser_scale_code.
int QuantiserScale(const HeaderConfig& config, int quantiserCode);
IntraMacroblockSamples ReconstructIntra(const HeaderConfig& config, const CodedMacroblock& mb,
                                        int quantiserCode);

// The 16x16 luma prediction of a non-intra macroblock from its references.
void PredictLuma(const Plane* forwardRef, const Plane* backwardRef, const MacroblockInfo& info,
                 int mbx, int mby, std::uint8_t out[16][16]);

// Reads fields most significant bit first, as the bit writer packs them.
class BitReader {
 public:
  explicit BitReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
  std::uint32_t Read(int count);
  std::size_t Position() const { return position; }

 private:
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;
};

// The folders, command runs and media made once that every test program shares.
using testsupport::KeptPerFile;
using testsupport::MadeOnce;
using testsupport::PrintedOnce;
using testsupport::ReadAll;
using testsupport::Run;
using testsupport::ToolResult;
using testsupport::WriteFile;
// A class of its own, so that other tests may declare it without the header.
class TempDir : public testsupport::TempDir {};

// Frames in display order decoded by ffmpeg; empty with `errors` filled on failure.
std::vector<Frame> DecodeWithFfmpeg(const std::filesystem::path& stream, int width, int height,
                                    bool chroma422, std::string& errors);
// Frames in display order decoded by libmpeg2's mpeg2dec.
std::vector<Frame> DecodeWithMpeg2dec(const std::filesystem::path& stream,
                                      const std::filesystem::path& workDir, int width, int height,
                                      bool chroma422);
// Each header field printed by ffmpeg's trace_headers, every value in stream order;
// "packet_bytes" holds the size of each picture's packet.
std::map<std::string, std::vector<long long>> TraceHeaders(const std::filesystem::path& stream);

}  // namespace venc::fixture
