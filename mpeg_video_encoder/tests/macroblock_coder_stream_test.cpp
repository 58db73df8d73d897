// I pictures and zero-vector P pictures coded by the macroblock coder under the
// fixed-quantiser and constant-rate controllers, decoded by ffmpeg and held
// against the coder's own reconstruction and against a decoder's VBV.

#include "stream_fixture_helpers.h"

#include "mpeg_video_encoder/coding/adaptive_quantiser.h"
#include "mpeg_video_encoder/coding/macroblock_coder.h"
#include "mpeg_video_encoder/coding/quantiser_plan.h"
#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/rate/rate_controllers.h"
#include "mpeg_video_encoder/syntax/header_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace venc::fixture {
namespace {

// Codes a synthetic clip through headers, rate control, quantiser choice and the macroblock coder,
// then checks the resulting stream from outside. ClipCoder::Code runs the whole path: it fills
// each picture, codes it into a guarded buffer and records its sizes, delay and reconstruction.
// One test decodes the stream with ffmpeg and compares samples, another checks the bit rates, and
// both replay a decoder's buffer for constant-rate MPEG-2 clips; a separate test runs the writer
// out of room. Results are kept in coding order, so comparisons with decoded frames go through the
// display number.
constexpr int kWidth = 352, kHeight = 288;
constexpr int kColumns = kWidth / 16, kRows = kHeight / 16, kCount = kColumns * kRows;
constexpr int kGopSize = 6, kPictures = 12;
constexpr int kBitRate = 3000000;
constexpr float kPictureRate = 25.0f;

// Stored resolution of a size code: the coded size divided by these factors.
struct Decimation {
  int h = 1, v = 1;
  // Code 4 halves both directions, 6 the height and 7 the width; other codes, such as the default
  // 8, keep full size.
  explicit Decimation(int sizeCode)
      : h(sizeCode == 4 || sizeCode == 7 ? 2 : 1), v(sizeCode == 4 || sizeCode == 6 ? 2 : 1) {}
  int Width() const { return kWidth / h; }
  int Height() const { return kHeight / v; }
};

// A textured picture at stored resolution, with one more line and column for
// the interpolating transforms; a moving clip drifts its pattern each picture.
void FillPicture(FrameRecord& record, int t, bool moving, const Decimation& d, int chromaLines) {
  const double phase = moving ? 0.15 * t : 0.0;
  const int ls = record.LumaStride(), cs = record.ChromaStride();
  for (int y = 0; y <= d.Height(); ++y)
    for (int x = 0; x <= d.Width(); ++x) {
      // Back to full-size coordinates, so a half-size picture shows the same scene as a full-size
      // one, only sampled more coarsely.
      const double cx = x * d.h, cy = y * d.v;
      const double v = 128 + 50 * std::sin(cx / 7.0 + phase) * std::cos(cy / 11.0) +
                       30 * std::sin((cx + 2 * cy) / 3.1) +
                       ((x * d.h / 32 + y * d.v / 32) % 2 ? 20 : -20);
      // The terms add up to at most 128 + 50 + 30 + 20 = 228 and at least 28, so the clamp does
      // not cut the texture.
      record.Luma()[y * ls + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  for (int y = 0; y <= chromaLines; ++y)
    for (int x = 0; x <= d.Width() / 2; ++x) {
      record.Cb()[y * cs + x] =
          static_cast<std::uint8_t>(128 + 60 * std::sin(x * d.h / 13.0 + phase));
      record.Cr()[y * cs + x] =
          static_cast<std::uint8_t>(128 + 60 * std::cos(y * d.v / 9.0 - phase));
    }
}

// Every h-th sample of every v-th line: what a picture coded from stored samples keeps of them.
Plane Decimate(const Plane& p, const Decimation& d) {
  Plane out;
  out.width = p.width / d.h;
  out.height = p.height / d.v;
  // With both directions halved, sample (5, 3) comes from (10, 6) of the decoded plane.
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.samples.push_back(p.At(x * d.h, y * d.v));
  return out;
}

// Mean absolute deviation of each macroblock's luma, as a 16-bit activity.
void MeasureActivity(const FrameRecord& record, const Decimation& d,
                     std::vector<std::uint16_t>& activity) {
  const int s = record.LumaStride(), w = 16 / d.h, h = 16 / d.v;
  for (int i = 0; i < kCount; ++i) {
    const std::uint8_t* p = record.Luma() + (i / kColumns) * h * s + (i % kColumns) * w;
    int sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) sum += p[y * s + x];
    // Each sample is multiplied by the sample count instead of dividing the sum, so the mean is
    // not rounded. A 16 x 16 block half 100 and half 120 has the sum 28160; each sample then
    // deviates by 2560, and 256 of them divided by 256 leave 2560, which is ten levels summed over
    // the block.
    int deviation = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) deviation += std::abs(p[y * s + x] * w * h - sum);
    activity[static_cast<std::size_t>(i)] =
        static_cast<std::uint16_t>(std::min(deviation / (w * h), 65535));
  }
}

// Macroblocks whose source differs from the previous picture's.
int MarkChanges(const std::vector<std::uint8_t>& now, const std::vector<std::uint8_t>& before,
                int stride, const Decimation& d, std::vector<std::uint8_t>& flags) {
  const int w = 16 / d.h, h = 16 / d.v;
  int changed = 0;
  for (int i = 0; i < kCount; ++i) {
    int sad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t at =
            static_cast<std::size_t>(((i / kColumns) * h + y) * stride + (i % kColumns) * w + x);
        sad += std::abs(now[at] - before[at]);
      }
    // A total of exactly 256 still counts as unchanged: one level per sample in a 16 x 16 block,
    // four in the 8 x 8 block of a picture halved both ways.
    flags[static_cast<std::size_t>(i)] = sad > 256;
    changed += flags[static_cast<std::size_t>(i)];
  }
  return changed;
}

// What Code keeps of one picture. The type is 1 for I, 2 for P and 3 for B, as in the picture
// header; displayNumber counts over the whole clip, not within its group.
struct CodedPicture {
  int type = 1;
  int displayNumber = 0;
  Frame source;  // of B pictures, which are not reconstructed
  // Sequence and group headers in front of the picture, 0 for a picture that does not open a
  // group.
  int headerBytes = 0;
  int pictureBytes = 0;
  int stuffing = 0;
  int vbvDelay = 0;
  Frame reconstruction;
};

// Copies line by line to drop the padding between width and stride, so that planes compare sample
// by sample.
Plane CopyPlane(const std::uint8_t* p, int stride, int width, int height) {
  Plane plane;
  plane.width = width;
  plane.height = height;
  for (int y = 0; y < height; ++y)
    plane.samples.insert(plane.samples.end(), p + y * stride, p + y * stride + width);
  return plane;
}

// The tables below fill this by position and leave the tail to the defaults, so a new member
// belongs at the end; one in the middle would shift the values of existing cases.
struct CoderCase {
  const char* name;
  bool adaptive;  // constant-rate controller with the adaptive quantiser, else fixed quantiser with
                  // the plan
  bool moving;
  KernelChoice kernels;
  int controlType = BCT_CBR;
  int outputBytes = 4 << 20;
  int bitRate = kBitRate;
  int maxBitRate = kBitRate;
  int pictures = kPictures;
  // At low rates a smaller buffer keeps its delay within what vbv_delay can say.
  int vbvBufferSize = 1835008;
  int sizeCode = 8;
  bool mpeg2 = true;
  int chromaCode = 2;
  // P macroblocks take arbitrary vectors inside the picture, frame or field motion and DCT.
  bool randomMotion = false;
  // Display order I B P B P P in each group, coded I P B P B P.
  bool bPictures = false;
};

void PrintTo(const CoderCase& c, std::ostream* os) { *os << c.name; }

// Codes the clip and keeps each picture's reconstruction and rate figures.
class ClipCoder {
 public:
  explicit ClipCoder(const CoderCase& c)
      : coderCase(c),
        stored(c.sizeCode),
        output(static_cast<std::size_t>(c.outputBytes) + kGuardBytes, kGuard) {}

  // Bytes past the size given to the writer, filled with a known value; GuardKept finds out
  // whether they have been overwritten.
  static constexpr int kGuardBytes = 256;
  static constexpr std::uint8_t kGuard = 0xE7;
  bool GuardKept() const {
    return std::all_of(output.end() - kGuardBytes, output.end(),
                       [](std::uint8_t b) { return b == kGuard; });
  }
  bool Overflowed() const { return bits.Overflowed(); }

  // Returns false at the first picture that cannot be coded; pictures then holds those finished
  // before it. Stream is complete only after a true return, when the end code has been written.
  bool Code(std::vector<CodedPicture>& pictures) {
    if (!Setup()) return false;
    // Records 0 and 1 take turns as references; record 2 takes the B pictures, which must not
    // overwrite a reference still in use.
    std::array<std::unique_ptr<FrameRecord>, 3> records;
    for (auto& r : records) {
      r = std::make_unique<FrameRecord>();
      r->Init(format);
      r->SetGeometry(kWidth + 32, (kWidth + 32) / 2, kHeight,
                     coderCase.chromaCode == 1 ? kHeight : kHeight / 2, kWidth, kHeight);
      r->SetBlockSize(coderCase.sizeCode);
    }
    std::vector<std::uint8_t> previousSource;
    int referenceCount = 0;
    for (int t = 0; t < coderCase.pictures; ++t) {
      // Turns coding order into display order within a group: coded pictures 0 to 5 are shown at
      // 0, 2, 1, 4, 3 and 5, so coded picture 7, the second of its group, is shown at 8.
      static constexpr int kDisplayOffset[kGopSize] = {0, 2, 1, 4, 3, 5};
      const int display = coderCase.bPictures ? t - t % kGopSize + kDisplayOffset[t % kGopSize] : t;
      const int type = t % kGopSize == 0                                  ? 1
                       : (coderCase.bPictures && (t % kGopSize) % 2 == 0) ? 3
                                                                          : 2;
      FrameRecord* older = records[static_cast<std::size_t>((referenceCount + 1) % 2)].get();
      FrameRecord* newer = records[static_cast<std::size_t>(referenceCount % 2)].get();
      FrameRecord& frame = type == 3 ? *records[2] : *older;
      FillPicture(frame, display, coderCase.moving, stored, ChromaLines());
      // Taken before coding, because afterwards the same record is read as the reconstruction.
      std::vector<std::uint8_t> source(frame.Luma(), frame.Luma() + frame.LumaStride() * kHeight);
      std::vector<std::uint8_t> flags(kCount, 1);
      int changed = kCount;
      if (type == 2)
        changed = MarkChanges(source, previousSource, frame.LumaStride(), stored, flags);
      // B pictures leave previousSource alone, so a P picture is measured against the source of
      // the reference it predicts from.
      if (type != 3) {
        previousSource = std::move(source);
        ++referenceCount;
      }
      CodedPicture coded;
      coded.type = type;
      coded.displayNumber = display;
      if (type == 3) coded.source = Copy(frame);
      // A P picture predicts from the newest reference, a B picture from both.
      if (!CodePicture(frame, type == 3 ? older : newer, type == 3 ? newer : nullptr, t, flags,
                       changed, coded))
        return false;
      pictures.push_back(std::move(coded));
    }
    return headers.WriteSequenceEnd() && !bits.Overflowed();
  }

  std::vector<std::uint8_t> Stream() const {
    return {output.begin(), output.begin() + bits.GetByteCount()};
  }
  const HeaderConfig& Config() const { return config; }

 private:
  bool Setup() {
    const std::uint8_t fCodes[4] = {1, 1, 1, 1};
    format =
        MakeVideoFormat(kWidth, kHeight, coderCase.chromaCode, false, coderCase.kernels, fCodes);
    const bool mpeg2 = coderCase.mpeg2;
    config.width = kWidth;
    config.height = kHeight;
    config.mpeg2 = mpeg2;
    config.pictureRate = kPictureRate;
    config.headerBitRate = coderCase.maxBitRate;
    config.vbvBufferSize = coderCase.vbvBufferSize;
    config.constrainedParameters = !mpeg2;
    config.framePredFrameDct = !mpeg2;
    config.chromaCode = coderCase.chromaCode;
    config.profile = coderCase.chromaCode == 1 ? 0 : 4;
    config.level = coderCase.chromaCode == 1 ? 5 : 8;
    config.intraDcPrecision = !mpeg2 ? 8 : coderCase.chromaCode == 1 ? 10 : 9;
    config.qScaleType = mpeg2;
    config.intraVlcFormat = mpeg2;
    RateControlSettings rs;
    rs.qScaleType = config.qScaleType;
    rs.vbvBufferSize = static_cast<int>(config.vbvBufferSize);
    rs.fixedQuantisers[0] = 4;
    rs.fixedQuantisers[1] = 6;
    rs.fixedQuantisers[2] = 8;
    rs.width = kWidth;
    rs.height = kHeight;
    rs.gopSize = kGopSize;
    rs.referenceDistance = coderCase.bPictures ? 2 : 1;
    rs.pictureRate = kPictureRate;
    rs.bitRate = coderCase.bitRate;
    rs.maxBitRate = coderCase.maxBitRate;
    rs.vbv = coderCase.controlType == BCT_CBR;
    rateControl = CreateRateControl(coderCase.adaptive, coderCase.controlType);
    MacroblockCoderSettings ms;
    ms.qScaleType = config.qScaleType;
    ms.intraDcPrecision = config.intraDcPrecision;
    ms.framePredFrameDct = config.framePredFrameDct;
    ms.mpeg2 = mpeg2;
    // Only outputBytes are handed over, so the guard stays outside what the writer may fill.
    bits.Attach(output.data(), coderCase.outputBytes);
    rateControl->Init(rs);  // constant quality refuses a VBV it does not model, and gets none here
    // The chain stops at the first refusal. The writer is attached and its coders set up before
    // the parts that write through it are initialised.
    return bits.InitCoders(config.intraDcPrecision, config.intraVlcFormat, mpeg2 ? 2 : 1,
                           format.kernels.level, coderCase.chromaCode) &&
           headers.Configure(&bits, config) &&
           plan.Init(&bits, kColumns, kRows, config.qScaleType, mpeg2, coderCase.controlType) &&
           adaptive.Init(&bits, kColumns, kRows, config.qScaleType, mpeg2, coderCase.controlType) &&
           coder.Init(&bits, format, ms);
  }

  // A component in half samples that keeps the block, and the sample after it, inside the picture.
  int Component(int position, int room, int largest) {
    // Both limits are in half samples, position and room in whole ones. In column 0 there is
    // nothing to the left, giving 0 to 9; in the last column room is 0, giving -9 to -1, since
    // even 0 would put the sample after the block outside. Position and room must not both be 0,
    // as the range would be empty.
    const int low = std::max(-largest, -2 * position), high = std::min(largest, 2 * room - 1);
    return std::uniform_int_distribution<int>(low, high)(random);
  }

  // Returns the frame DCT flag: MPEG-1 knows frame motion and frame DCT only.
  void ChooseDirections(MacroblockInfo& info) {
    // 0 is intra, 1 forward only, 2 backward only and 3 both; CodePicture gives the intra ones no
    // motion.
    const int pick = static_cast<int>(random() % 4);
    info.intra = pick == 0;
    info.forward = pick != 2;
    info.backward = pick >= 2;
  }

  bool ChooseMotion(MacroblockInfo& info, int column, int row) {
    // A P macroblock arrives here with no direction chosen, while a B macroblock keeps a
    // backward-only choice.
    if (!info.backward) info.forward = 1;
    const int left = 16 * column, right = 16 * (kColumns - 1 - column);
    const bool field = coderCase.mpeg2 && random() % 2;
    if (field) {
      info.motionType = 1;
      info.vectorCount = 2;
      info.frameVectorFormat = 0;
    }
    for (int direction = 0; direction < 2; ++direction) {
      if (!field) {
        info.vectors[direction][0] = Component(left, right, 9);
        info.vectors[direction][1] = Component(16 * row, 16 * (kRows - 1 - row), 9);
        continue;
      }
      // Field motion has one vector for each field of the macroblock, at index 2 * r + direction.
      // Lines are counted within a field, so a macroblock is 8 high; in the last row the vertical
      // range is -5 to -1.
      for (const int r : {0, 1}) {
        info.fieldSelect[2 * r + direction] = static_cast<std::uint8_t>(random() % 2);
        info.vectors[2 * r + direction][0] = Component(left, right, 9);
        info.vectors[2 * r + direction][1] = Component(8 * row, 8 * (kRows - 1 - row), 5);
      }
    }
    // The DCT type is drawn apart from the motion type, so field motion also meets frame DCT and
    // the other way round.
    return !coderCase.mpeg2 || random() % 2;
  }

  // 4:2:2 has as many chroma lines as luma lines, 4:2:0 half as many: 72 for a picture stored at
  // 176 x 144.
  int ChromaLines() const {
    return coderCase.chromaCode == 1 ? stored.Height() : stored.Height() / 2;
  }

  // Called once for each macroblock in coding order; the plan has a separate call for the first
  // one of a picture, the adaptive quantiser does not.
  int NextQuantiser(int index) {
    if (coderCase.adaptive) return adaptive.NextQuantiser();
    return index == 0 ? plan.GetFirstQuantiser() : plan.NextQuantiser();
  }

  void BeginQuantisers(const FrameRecord& frame, int type, const std::vector<std::uint8_t>& flags,
                       int changed, const RateDecision& d) {
    QuantiserPicture q;
    q.codingType = type;
    q.changeFlags = flags.data();
    q.changedCount = changed;
    activity.resize(kCount);
    // Measured while the record still holds the source. The vector is a member, so the pointer
    // handed over stays good until the next picture's call.
    MeasureActivity(frame, stored, activity);
    q.activities = activity.data();
    if (coderCase.adaptive) adaptive.BeginPicture(q, d.quantiser, d.targetBytes, d.maxBytes);
    else plan.BeginPicture(q, d.targetBytes, d.maxBytes, static_cast<int>(d.quantiser));
  }

  Frame Copy(const FrameRecord& frame) const {
    const int w = stored.Width(), h = stored.Height();
    return {CopyPlane(frame.Luma(), frame.LumaStride(), w, h),
            CopyPlane(frame.Cb(), frame.ChromaStride(), w / 2, ChromaLines()),
            CopyPlane(frame.Cr(), frame.ChromaStride(), w / 2, ChromaLines())};
  }

  bool Prepare(FrameRecord& frame, const FrameRecord* forward, const FrameRecord* backward,
               int type) {
    // Must agree with the f codes in the picture header, or a decoder would read other vectors
    // than the coder meant.
    const std::uint8_t fCodes[4] = {2, 2, 2, 2};
    const int code = coderCase.sizeCode;
    switch (type) {
      case 1:
        return coder.PrepareIntraPicture(frame, true, code, 1);
      case 2:
        return coder.PreparePPicture(frame, *forward, true, code, 1, fCodes);
      default:
        return coder.PrepareBPicture(frame, forward, backward, code, 1, fCodes);
    }
  }

  bool CodePicture(FrameRecord& frame, const FrameRecord* forward, const FrameRecord* backward,
                   int t, const std::vector<std::uint8_t>& flags, int changed,
                   CodedPicture& coded) {
    const int start = bits.GetByteCount();
    if (t == 0 && !headers.WriteSequenceHeaders()) return false;
    if (t % kGopSize == 0 && !headers.WriteGopHeader()) return false;
    coded.headerBytes = bits.GetByteCount() - start;
    const int type = coded.type;
    // The decision comes before the picture header because that header carries its vbv_delay, and
    // after the sequence and group headers because their size goes into it.
    const RateDecision d =
        rateControl->BeginPicture(RatePicture{type, false, false}, coded.headerBytes);
    coded.vbvDelay = d.vbvDelay;
    const int pictureStart = bits.GetByteCount();
    // 15 is the value MPEG-2 sets aside for an f_code that is not used, here the backward pair
    // outside B pictures.
    const int fCodes[4] = {2, 2, type == 3 ? 2 : 15, type == 3 ? 2 : 15};
    // The temporal reference restarts in each group: the picture shown at 8 is written as 2.
    if (!headers.WritePictureHeader(d.vbvDelay, coded.displayNumber % kGopSize, type, fCodes))
      return false;
    BeginQuantisers(frame, type, flags, changed, d);
    if (!Prepare(frame, forward, backward, type)) return false;
    // The two records swap roles at each macroblock: one is being filled, the other describes the
    // macroblock before it.
    MacroblockInfo records[2];
    for (int i = 0; i < kCount; ++i) {
      const int column = i % kColumns, row = i / kColumns;
      // Drawn before the slice starts, because StartSlice takes the first macroblock's quantiser.
      const int q = NextQuantiser(i);
      MacroblockInfo& info = records[i % 2];
      if (column == 0) {
        coder.StartSlice(row, q);
        // A slice starts without a predecessor, so what the previous row left must not reach the
        // first macroblock.
        records[0].Reset();
        records[1].Reset();
      }
      info.Reset();
      info.intra = type == 1;
      bool frameDct = true;
      if (type == 3) ChooseDirections(info);
      if (type != 1 && !info.intra && coderCase.randomMotion)
        frameDct = ChooseMotion(info, column, row);
      coder.CodeMacroblock(q, info, records[(i + 1) % 2], column, row, frameDct);
    }
    // Aligned before counting, so the picture ends on a whole byte and the next start code can
    // follow.
    bits.AlignToByte();
    if (!coderCase.adaptive) plan.EndPicture();
    const float used = coderCase.adaptive ? adaptive.GetPictureQuantiser() : 0.0f;
    coded.pictureBytes = bits.GetByteCount() - pictureStart;
    // The controller answers with the stuffing bytes it wants, which go out after the picture and
    // stay out of pictureBytes.
    coded.stuffing = rateControl->EndPicture(coded.pictureBytes, used);
    if (coded.stuffing > 0 && !headers.WriteStuffing(coded.stuffing)) return false;
    coded.reconstruction = Copy(frame);
    // A picture that ran out of room is not added to Code's list.
    return !bits.Overflowed();
  }

  CoderCase coderCase;
  Decimation stored;
  // The writer works on a raw pointer into this vector, so it must not be resized once Setup has
  // run.
  std::vector<std::uint8_t> output;
  VideoBitWriter bits;
  HeaderConfig config;
  HeaderWriter headers;
  VideoFormat format;
  std::unique_ptr<VideoRateControlBase> rateControl;
  QuantiserPlan plan;
  AdaptiveQuantiser adaptive;
  MacroblockCoder coder;
  std::vector<std::uint16_t> activity;
  std::mt19937 random{20261212};
};

double Psnr(const Plane& a, const Plane& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    const double d = a.samples[i] - b.samples[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.samples.size());
  // Identical planes have an error of 0, so 99 dB takes the place of an infinite result.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A decoder's buffer filled at the constant rate from the first vbv_delay on,
// each picture's packet removed at once: the delays the stream carries must
// match its fullness, and it must neither run dry nor overfill.
void ExpectVbvFollowsTheModel(const std::vector<CodedPicture>& pictures,
                              const std::vector<long long>& delays,
                              const std::vector<long long>& packets, int bitRate, int bufferSize) {
  ASSERT_EQ(delays.size(), pictures.size());
  ASSERT_EQ(packets.size(), pictures.size());
  const double bitsPerPicture = bitRate / kPictureRate;
  // The delay leaves out the headers in front of the picture, so their bits are added. It counts
  // 90 kHz ticks: 45000 at 3000000 bits per second stands for 1500000 bits.
  double fullness =
      delays[0] * static_cast<double>(bitRate) / 90000.0 + 8.0 * pictures[0].headerBytes;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const CodedPicture& p = pictures[i];
    EXPECT_EQ(delays[i], p.vbvDelay) << i;
    // The 4 bytes are the sequence end code, which travels in the last packet.
    const long long expected =
        p.headerBytes + p.pictureBytes + p.stuffing + (i + 1 == pictures.size() ? 4 : 0);
    EXPECT_EQ(packets[i], expected) << "picture, headers and stuffing of picture " << i;
    if (i > 0) {
      fullness += bitsPerPicture;
      const double delay = (fullness - 8.0 * p.headerBytes) * 90000.0 / bitRate;
      // Two ticks of slack, since a delay in the stream is a whole number.
      EXPECT_NEAR(static_cast<double>(delays[i]), delay, 2.0) << i;
    }
    // Fullness peaks just before a picture is taken out and is lowest just after, so overflow is
    // checked first and underflow after the removal.
    EXPECT_LE(fullness, bufferSize) << "overflow before picture " << i;
    fullness -= 8.0 * static_cast<double>(packets[i]);
    EXPECT_GE(fullness, 0.0) << "underflow at picture " << i;
  }
}

// Constant quality sets no bound on a picture's size: a picture larger than the
// caller's buffer must stop at the buffer's end and report the failure.
TEST(MacroblockCoderOverflow, ConstantQualityPictureLargerThanTheBufferFailsCleanly) {
  CoderCase c{"ConstantQuality", true, true, {1, Isa::Scalar}, BCT_VBR_Q, 20000};
  ClipCoder clip(c);
  std::vector<CodedPicture> pictures;
  EXPECT_FALSE(clip.Code(pictures));
  EXPECT_TRUE(clip.Overflowed());
  EXPECT_TRUE(pictures.empty())
      << "the first intra picture at quantiser 4 takes more than 20000 bytes";
  EXPECT_TRUE(clip.GuardKept());
}

class MacroblockCoderStream : public testing::TestWithParam<CoderCase> {};

TEST_P(MacroblockCoderStream, FfmpegDecodesTheCodersOwnReconstruction) {
  ClipCoder clip(GetParam());
  std::vector<CodedPicture> pictures;
  ASSERT_TRUE(clip.Code(pictures));
  TempDir dir;
  WriteFile(dir / "clip.m2v", clip.Stream());
  std::string errors;
  const CoderCase& c = GetParam();
  const auto frames =
      DecodeWithFfmpeg(dir / "clip.m2v", kWidth, kHeight, c.chromaCode == 1, errors);
  ASSERT_EQ(frames.size(), pictures.size()) << errors;
  const Decimation stored(GetParam().sizeCode);
  for (const CodedPicture& p : pictures) {
    // The decoded frames are in display order while pictures are in coding order.
    const Frame& decoded = frames[static_cast<std::size_t>(p.displayNumber)];
    // B pictures are not reconstructed: a prediction unlike the decoder's shows against the source.
    const Frame& ours = p.type == 3 ? p.source : p.reconstruction;
    // 45 dB is a mean squared error of about 2, room for a decoder with a different inverse DCT;
    // 30 dB, about 65, allows for the coding loss against the source.
    const double least = p.type == 3 ? 30.0 : 45.0;
    EXPECT_GE(Psnr(Decimate(decoded.y, stored), ours.y), least) << "picture " << p.displayNumber;
    EXPECT_GE(Psnr(Decimate(decoded.cb, stored), ours.cb), least) << "picture " << p.displayNumber;
    EXPECT_GE(Psnr(Decimate(decoded.cr, stored), ours.cr), least) << "picture " << p.displayNumber;
  }
  if (!c.mpeg2 || c.controlType != BCT_CBR)
    return;  // trace_headers reads MPEG-2 only; only constant rate keeps a VBV
  const auto trace = TraceHeaders(dir / "clip.m2v");
  ExpectVbvFollowsTheModel(pictures, trace.at("vbv_delay"), trace.at("packet_bytes"), c.bitRate,
                           c.vbvBufferSize);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, MacroblockCoderStream,
    testing::Values(
        CoderCase{"FixedStatic", false, false, {1, Isa::Scalar}},
        CoderCase{"FixedMoving", false, true, {1, Isa::Scalar}},
        CoderCase{"RateStatic", true, false, {1, Isa::Scalar}},
        CoderCase{"RateMoving", true, true, {1, Isa::Scalar}},
        // Pictures coded from half-size content: the decoded even samples are the stored ones.
        CoderCase{"HalfBothMoving",
                  true,
                  true,
                  {1, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  kBitRate,
                  kBitRate,
                  kPictures,
                  1835008,
                  4},
        CoderCase{"HalfHeightMoving",
                  true,
                  true,
                  {2, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  kBitRate,
                  kBitRate,
                  kPictures,
                  1835008,
                  6},
        CoderCase{"HalfWidthMoving",
                  false,
                  true,
                  {1, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  kBitRate,
                  kBitRate,
                  kPictures,
                  1835008,
                  7},
        CoderCase{"Mpeg1RateMoving",
                  true,
                  true,
                  {1, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  1150000,
                  1150000,
                  kPictures,
                  327680,
                  8,
                  false},
        CoderCase{"Mpeg1FixedMoving",
                  false,
                  true,
                  {2, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  1150000,
                  1150000,
                  kPictures,
                  327680,
                  8,
                  false},
        CoderCase{"Chroma422RateMoving",
                  true,
                  true,
                  {1, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  kBitRate,
                  kBitRate,
                  kPictures,
                  1835008,
                  8,
                  true,
                  1},
        // Vectors, field motion and field DCT: prediction addressing as decoders do it.
        CoderCase{"RandomMotion",
                  true,
                  true,
                  {1, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  kBitRate,
                  kBitRate,
                  kPictures,
                  1835008,
                  8,
                  true,
                  2,
                  true},
        CoderCase{"RandomMotion422",
                  true,
                  true,
                  {2, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  kBitRate,
                  kBitRate,
                  kPictures,
                  1835008,
                  8,
                  true,
                  1,
                  true},
        CoderCase{"RandomMotionMpeg1",
                  false,
                  true,
                  {1, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  1150000,
                  1150000,
                  kPictures,
                  327680,
                  8,
                  false,
                  2,
                  true},
        CoderCase{"BPictures",
                  true,
                  true,
                  {1, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  kBitRate,
                  kBitRate,
                  kPictures,
                  1835008,
                  8,
                  true,
                  2,
                  false,
                  true},
        // A fine constant quantiser: B pictures held against their source.
        CoderCase{"BPicturesRandomMotion",
                  true,
                  true,
                  {1, Isa::Scalar},
                  BCT_VBR_Q,
                  4 << 20,
                  kBitRate,
                  kBitRate,
                  kPictures,
                  1835008,
                  8,
                  true,
                  2,
                  true,
                  true},
        // Whatever this processor runs by default, level 3 included.
        CoderCase{"RateMovingHere", true, true, CurrentKernelChoice()}),
    [](const testing::TestParamInfo<CoderCase>& info) { return std::string(info.param.name); });

// The controllers' rates on the moving clip, coded for real: constant rate lands
// on its rate, variable rate around its average and below its maximum.
class ControllerRates : public testing::TestWithParam<CoderCase> {};

TEST_P(ControllerRates, ReachTheirTargetsOnTheMovingClip) {
  const CoderCase& c = GetParam();
  ClipCoder clip(c);
  std::vector<CodedPicture> pictures;
  ASSERT_TRUE(clip.Code(pictures));
  double bytes = 0;
  for (const CodedPicture& p : pictures) bytes += p.headerBytes + p.pictureBytes + p.stuffing;
  // 72 pictures at 25 per second last 2.88 seconds, so 540000 bytes would be exactly 1500000 bits
  // per second.
  const double rate = bytes * 8 * kPictureRate / static_cast<double>(pictures.size());
  const double tolerance = c.controlType == BCT_CBR ? 0.05 : 0.15;
  EXPECT_NEAR(rate, c.bitRate, c.bitRate * tolerance);
  // For constant rate the maximum equals the target, so 2 percent is the limit upwards and 5
  // percent downwards.
  EXPECT_LE(rate, c.maxBitRate * 1.02);
  if (c.controlType != BCT_CBR) return;
  // Delays and packets come from the coder's own figures, without a trace of the stream, so the
  // check here is whether those delays fit the buffer model and its limits.
  std::vector<long long> delays, packets;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const CodedPicture& p = pictures[i];
    delays.push_back(p.vbvDelay);
    packets.push_back(p.headerBytes + p.pictureBytes + p.stuffing +
                      (i + 1 == pictures.size() ? 4 : 0));
  }
  ExpectVbvFollowsTheModel(pictures, delays, packets, c.bitRate, c.vbvBufferSize);
}

// The 16-bit vbv_delay ends at 65535 ticks, about 0.73 seconds. At 1500000 bits per second the
// default buffer would hold 1.22 seconds, so that case takes 1048576 bits, 0.70 seconds; at
// 3000000 the default holds 0.61 seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerRates,
    testing::Values(
        CoderCase{"Cbr1500k",
                  true,
                  true,
                  {1, Isa::Scalar},
                  BCT_CBR,
                  4 << 20,
                  1500000,
                  1500000,
                  72,
                  1048576},
        CoderCase{"Cbr3000k", true, true, {1, Isa::Scalar}, BCT_CBR, 4 << 20, 3000000, 3000000, 72},
        CoderCase{"Cbr6000k", true, true, {1, Isa::Scalar}, BCT_CBR, 4 << 20, 6000000, 6000000, 72},
        CoderCase{"Vbr2000k", true, true, {1, Isa::Scalar}, BCT_VBR, 4 << 20, 2000000, 4000000, 72},
        CoderCase{
            "Vbr4000k", true, true, {1, Isa::Scalar}, BCT_VBR, 4 << 20, 4000000, 8000000, 72}),
    [](const testing::TestParamInfo<CoderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace venc::fixture
