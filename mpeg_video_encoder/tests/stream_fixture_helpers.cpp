/*
 * Turns hand-made macroblock records into an MPEG video stream and supplies the means to judge it.
 * WriteStream drives the encoder's own header and macroblock writers, while ReconstructIntra and
 * PredictLuma work out from the same records the samples a decoder should produce, with arithmetic
 * kept apart from those writers. DecodeWithFfmpeg and DecodeWithMpeg2dec run outside decoders on
 * the stored stream and cut their output into planes, and TraceHeaders collects the header fields
 * that ffmpeg reports. Failures in writing or decoding come back as empty or shortened results, so
 * callers have to check sizes before they compare samples.
 */
#include "stream_fixture_helpers.h"

#include "mpeg_video_encoder/kernels/quant_matrices.h"
#include "mpeg_video_encoder/syntax/macroblock_writer.h"
#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace venc::fixture {

// The q_scale_type table exists in MPEG-2 only, so the flag is ignored for MPEG-1. The venc::
// qualifier selects the encoder's function instead of this one.
int QuantiserScale(const HeaderConfig& config, int quantiserCode) {
  return venc::QuantiserScale(config.mpeg2 && config.qScaleType, quantiserCode);
}

namespace {

// Writes one picture with a slice per macroblock row. The picture header comes first, then the
// f_codes are handed to the macroblock writer, before any vector is coded with them.
bool WritePicture(HeaderWriter& headers, MacroblockWriter& mbWriter, const HeaderConfig& config,
                  const TestPicture& picture, int& skipped) {
  skipped = 0;
  if (!headers.WritePictureHeader(0xFFFF, picture.displayNumber, picture.type, picture.fCodes))
    return false;
  const std::uint8_t fCodes[4] = {
      static_cast<std::uint8_t>(picture.fCodes[0]), static_cast<std::uint8_t>(picture.fCodes[1]),
      static_cast<std::uint8_t>(picture.fCodes[2]), static_cast<std::uint8_t>(picture.fCodes[3])};
  mbWriter.SetPFCodes(fCodes[0], fCodes[1]);
  mbWriter.SetBFCodes(fCodes);
  const int columns = (config.width + 15) / 16;
  const int rows = (config.height + 15) / 16;
  for (int row = 0; row < rows; ++row) {
    mbWriter.StartSlice(row, picture.sliceQuantiser);
    // Starts afresh in each slice, so a B macroblock is not compared with the end of the row
    // above.
    MacroblockInfo previous;
    for (int col = 0; col < columns; ++col) {
      // A copy, because the writer fills in fields such as addressIncrement and the caller's
      // records are used again for the expected samples.
      CodedMacroblock mb = picture.macroblocks[static_cast<std::size_t>(row * columns + col)];
      if (picture.type == 1) mbWriter.WriteIntraMacroblock(mb.blocks, mb.info);
      else if (picture.type == 2) mbWriter.WritePMacroblock(mb.blocks, mb.info, 3);
      else mbWriter.WriteBMacroblock(mb.blocks, mb.info, previous, 3);
      // The increment counts from the last macroblock sent, so an increment of 4 stands for three
      // skipped ones.
      skipped += std::max(mb.info.addressIncrement - 1, 0);
      previous = mb.info;
    }
  }
  return true;
}

// Rows of the macroblock that block b covers: with field DCT a luminance block
// (and in 4:2:2 a chrominance block) holds every second line.
int BlockRow(bool fieldDct, bool chromaTall, int block, int line) {
  if (block < 4) {
    const int half = block / 2;
    return fieldDct ? line * 2 + half : half * 8 + line;
  }
  if (!chromaTall) return line;
  const int half = (block - 4) / 2;
  return fieldDct ? line * 2 + half : half * 8 + line;
}

// Evaluates the two-dimensional sum directly, slow but easy to check. A lone DC of 800 gives 800 *
// 0.5 / 4 = 100 in each sample. The results are not limited to 0..255; ReconstructIntra does that.
void InverseDct(const int coefficients[64], int out[64]) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double sum = 0.0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
          const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
          sum += cu * cv * coefficients[v * 8 + u] *
                 std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                 std::cos((2 * y + 1) * v * std::numbers::pi / 16);
        }
      out[y * 8 + x] = static_cast<int>(std::lround(sum / 4.0));
    }
}

void DequantiseIntra(const HeaderConfig& config, const BlockRunLevels& list, int quantiserCode,
                     int out[64]) {
  std::fill(out, out + 64, 0);
  const int precision = config.mpeg2 ? config.intraDcPrecision : 8;
  const int scale = QuantiserScale(config, quantiserCode);
  // The factor is 8, 4, 2 or 1 for a precision of 8, 9, 10 or 11 bits. The DC is neither weighted
  // nor scaled by the quantiser, and the list has to hold it as its first pair.
  out[0] = list.pairs[0].level * (8 >> (precision - 8));
  int position = 0;
  for (int i = 1; i < list.count; ++i) {
    // The DC occupies scan position 0, so a first pair with run 0 lands on position 1.
    position += list.pairs[i].run + 1;
    const int raster = kZigzagScan[position];
    int value = list.pairs[i].level * kDefaultIntraMatrix[raster] * scale / 16;
    if (!config.mpeg2 && value % 2 == 0 && value != 0)
      value -= value > 0 ? 1 : -1;  // MPEG-1 keeps reconstructed levels odd
    out[raster] = std::clamp(value, -2048, 2047);
  }
  if (config.mpeg2) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += out[i];
    // MPEG-2 mismatch control: an even sum is made odd by changing the last coefficient by one. A
    // block with just a DC of 800 gets 1 there, which moves a sample by less than a quarter, so
    // the block still rounds to flat.
    if (sum % 2 == 0) out[63] += (out[63] % 2 != 0) ? -1 : 1;
  }
}

// Averages round up: 10 and 11 give (10 + 11 + 1) >> 1 = 11. With hx or hy zero the neighbour's
// coordinates fall back on the sample itself, so nothing past the block is read. A rowStep of 2
// keeps the vertical neighbour in the same field.
int HalfSample(const Plane& ref, int x, int y, int hx, int hy, int rowStep) {
  const int a = ref.At(x, y);
  const int b = ref.At(x + hx, y);
  const int c = ref.At(x, y + hy * rowStep);
  const int d = ref.At(x + hx, y + hy * rowStep);
  if (hx && hy) return (a + b + c + d + 2) >> 2;
  if (hx) return (a + b + 1) >> 1;
  if (hy) return (a + c + 1) >> 1;
  return a;
}

// Here s is 0 for forward and 1 for backward. The shift rounds down and the low bit supplies the
// half: -5 becomes -3 plus one half, which is -2.5 samples.
void PredictOneDirection(const Plane& ref, const MacroblockInfo& info, int s, int mbx, int mby,
                         int out[16][16]) {
  if (info.frameVectorFormat) {
    const int vx = info.vectors[s][0], vy = info.vectors[s][1];
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i)
        out[j][i] =
            HalfSample(ref, mbx * 16 + i + (vx >> 1), mby * 16 + j + (vy >> 1), vx & 1, vy & 1, 1);
    return;
  }
  for (int field = 0; field < 2; ++field) {
    // With a single vector both fields use the first one and its field selection.
    const int r = info.vectorCount == 2 ? field : 0;
    const int vx = info.vectors[r * 2 + s][0], vy = info.vectors[r * 2 + s][1];
    const int select = info.fieldSelect[r * 2 + s];
    for (int j = 0; j < 8; ++j) {
      const int fieldLine = mby * 8 + j + (vy >> 1);
      for (int i = 0; i < 16; ++i)
        out[2 * j + field][i] =
            HalfSample(ref, mbx * 16 + i + (vx >> 1), fieldLine * 2 + select, vx & 1, vy & 1, 2);
    }
  }
}

}  // namespace

// Returns an empty vector on any failure. If `skipped` is given, one count is appended for each
// picture written, in coding order.
std::vector<std::uint8_t> WriteStream(const HeaderConfig& config,
                                      const std::vector<TestPicture>& pictures,
                                      std::vector<int>* skipped) {
  constexpr int bufferSize = 1 << 20;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
  VideoBitWriter writer;
  HeaderWriter headers;
  MacroblockWriter mbWriter;
  const std::uint8_t fCodes[4] = {1, 1, 1, 1};
  // The order matters: the bit writer needs its buffer and coders before the header writer uses
  // it, and the sequence headers have to precede the group header.
  if (!writer.Attach(buffer.data(), bufferSize) ||
      !writer.InitCoders(config.intraDcPrecision, config.intraVlcFormat, config.mpeg2 ? 2 : 1, 1,
                         config.chromaCode) ||
      !headers.Configure(&writer, config) || !headers.WriteSequenceHeaders() ||
      !headers.WriteGopHeader())
    return {};
  mbWriter.Init(&writer, config.framePredFrameDct, 3, false, fCodes, 1, config.chromaCode);
  for (const TestPicture& picture : pictures) {
    int skippedInPicture = 0;
    if (!WritePicture(headers, mbWriter, config, picture, skippedInPicture)) return {};
    if (skipped) skipped->push_back(skippedInPicture);
  }
  // Overflow is checked once, after the end code, so it covers the whole stream.
  if (!headers.WriteSequenceEnd() || writer.Overflowed()) return {};
  buffer.resize(static_cast<std::size_t>(writer.GetByteCount()));
  return buffer;
}

// The code passed in has to be the one in force at this macroblock, since a change made earlier in
// the slice still applies. Even blocks fill the left half of the luminance or Cb, odd blocks the
// right half or Cr.
IntraMacroblockSamples ReconstructIntra(const HeaderConfig& config, const CodedMacroblock& mb,
                                        int quantiserCode) {
  IntraMacroblockSamples samples{};
  const bool tall = config.chromaCode == 1;
  const bool fieldDct = config.mpeg2 && !config.framePredFrameDct && mb.info.dctType;
  const int blockCount = tall ? 8 : 6;
  for (int b = 0; b < blockCount; ++b) {
    int coefficients[64], pixels[64];
    DequantiseIntra(config, mb.blocks.blocks[b], quantiserCode, coefficients);
    InverseDct(coefficients, pixels);
    for (int line = 0; line < 8; ++line)
      for (int x = 0; x < 8; ++x) {
        const auto value = static_cast<std::uint8_t>(std::clamp(pixels[line * 8 + x], 0, 255));
        const int row = BlockRow(fieldDct, tall, b, line);
        if (b < 4) samples.luma[row][(b % 2) * 8 + x] = value;
        else if ((b - 4) % 2 == 0) samples.cb[row][x] = value;
        else samples.cr[row][x] = value;
      }
  }
  return samples;
}

// A reference may be null if its direction is not used. Each direction is rounded on its own
// before the two are averaged, so 100 and 101 give 101.
void PredictLuma(const Plane* forwardRef, const Plane* backwardRef, const MacroblockInfo& info,
                 int mbx, int mby, std::uint8_t out[16][16]) {
  int forward[16][16] = {}, backward[16][16] = {};
  if (info.forward) PredictOneDirection(*forwardRef, info, 0, mbx, mby, forward);
  if (info.backward) PredictOneDirection(*backwardRef, info, 1, mbx, mby, backward);
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) {
      int value = info.forward ? forward[j][i] : backward[j][i];
      if (info.forward && info.backward) value = (forward[j][i] + backward[j][i] + 1) >> 1;
      out[j][i] = static_cast<std::uint8_t>(value);
    }
}

// Takes the most significant bit first, so 4 bits of 0xB3 give 11. Past the end it yields zeros
// and still advances the position.
std::uint32_t BitReader::Read(int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i, ++position) {
    const std::size_t byte = position / 8;
    const int bit = byte < size ? (data[byte] >> (7 - position % 8)) & 1 : 0;
    value = (value << 1) | static_cast<std::uint32_t>(bit);
  }
  return value;
}

namespace {

// The stride may exceed the width, which lets one plane be cut out of rows that hold two side by
// side.
Plane CopyPlane(const std::uint8_t* data, int width, int height, int stride) {
  Plane plane{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height))};
  for (int y = 0; y < height; ++y)
    std::copy_n(data + y * stride, width, plane.samples.begin() + y * width);
  return plane;
}

}  // namespace

std::vector<Frame> DecodeWithFfmpeg(const std::filesystem::path& stream, int width, int height,
                                    bool chroma422, std::string& errors) {
  const std::filesystem::path raw = stream.string() + ".yuv";
  const std::string format = chroma422 ? "yuv422p" : "yuv420p";
  // One run both judges and decodes: the careful decoder stops at the first error and says
  // so, and where it says nothing its pictures are the lenient decoder's.
  const ToolResult decode =
      Run("ffmpeg -nostdin -v error -err_detect:v +careful+explode -xerror -i '" + stream.string() +
          "' -fps_mode passthrough -f rawvideo -pix_fmt " + format + " -y '" + raw.string() + "'");
  errors = decode.output;
  // Any message counts as a failure, even with a zero exit status.
  if (decode.status != 0 || !errors.empty()) return {};
  const std::vector<std::uint8_t> bytes = ReadAll(raw);
  const int chromaHeight = chroma422 ? height : height / 2;
  // At 128 by 96 a frame takes 18432 bytes in 4:2:0 and 24576 in 4:2:2. The loop drops an
  // incomplete frame at the end.
  const std::size_t frameSize =
      static_cast<std::size_t>(width * height + 2 * (width / 2) * chromaHeight);
  std::vector<Frame> frames;
  for (std::size_t offset = 0; offset + frameSize <= bytes.size(); offset += frameSize) {
    const std::uint8_t* p = bytes.data() + offset;
    Frame f;
    f.y = CopyPlane(p, width, height, width);
    f.cb = CopyPlane(p + width * height, width / 2, chromaHeight, width / 2);
    f.cr = CopyPlane(p + width * height + (width / 2) * chromaHeight, width / 2, chromaHeight,
                     width / 2);
    frames.push_back(std::move(f));
  }
  return frames;
}

// mpeg2dec writes its numbered files to the current directory, hence the change to workDir. The
// stream path therefore has to be absolute, and files left from an earlier run would be taken for
// frames.
std::vector<Frame> DecodeWithMpeg2dec(const std::filesystem::path& stream,
                                      const std::filesystem::path& workDir, int width, int height,
                                      bool chroma422) {
  std::filesystem::create_directories(workDir);
  const ToolResult result =
      Run("cd '" + workDir.string() + "' && mpeg2dec -o pgm '" + stream.string() + "'");
  std::vector<Frame> frames;
  if (result.status != 0) return frames;
  // Each file: luminance, then chrominance rows with Cb and Cr side by side.
  const int chromaHeight = chroma422 ? height : height / 2;
  for (int i = 0;; ++i) {
    const std::filesystem::path file = workDir / (std::to_string(i) + ".pgm");
    if (!std::filesystem::exists(file)) break;
    const std::vector<std::uint8_t> bytes = ReadAll(file);
    int fileWidth = 0, fileHeight = 0, maxValue = 0, headerLength = 0;
    // %n stores the header's length and is not counted, so success is 3. The height check expects
    // the chrominance rows below the luminance: 96 + 48 = 144 in 4:2:0. A mismatch ends the list
    // early.
    if (std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P5 %d %d %d%n", &fileWidth,
                    &fileHeight, &maxValue, &headerLength) != 3 ||
        fileWidth != width || fileHeight != height + chromaHeight)
      break;
    // One whitespace character separates the header from the samples.
    const std::uint8_t* p = bytes.data() + headerLength + 1;
    Frame f;
    f.y = CopyPlane(p, width, height, width);
    f.cb = CopyPlane(p + width * height, width / 2, chromaHeight, width);
    f.cr = CopyPlane(p + width * height + width / 2, width / 2, chromaHeight, width);
    frames.push_back(std::move(f));
  }
  return frames;
}

std::map<std::string, std::vector<long long>> TraceHeaders(const std::filesystem::path& stream) {
  const ToolResult result = Run("ffmpeg -nostdin -hide_banner -i '" + stream.string() +
                                "' -c copy -bsf:v trace_headers -f null -");
  std::map<std::string, std::vector<long long>> fields;
  std::istringstream lines(result.output);
  bool inExtradata = false;
  for (std::string line; std::getline(lines, line);) {
    // Headers listed as extradata appear again in the packets, so they are passed over until the
    // next packet line; otherwise their values would be counted twice.
    if (line.find("] Extradata") != std::string::npos) inExtradata = true;
    const std::size_t packet = line.find("] Packet: ");
    if (packet != std::string::npos) {
      inExtradata = false;
      // The 10 is the length of the marker "] Packet: ", so the number read is the packet size.
      fields["packet_bytes"].push_back(std::atoll(line.c_str() + packet + 10));
      continue;
    }
    const std::size_t start = line.find("] ");
    if (inExtradata || start == std::string::npos) continue;
    // "<bit position> <name> <bits> = <value>"
    std::istringstream tokens(line.substr(start + 2));
    long long position = 0, value = 0;
    std::string name, bits, equals;
    if (tokens >> position >> name >> bits >> equals >> value && equals == "=")
      fields[name].push_back(value);
  }
  return fields;
}

}  // namespace venc::fixture
