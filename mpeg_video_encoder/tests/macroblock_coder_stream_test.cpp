// I pictures and zero-vector P pictures coded by the macroblock coder under the
// fixed-quantiser and constant-rate controllers, decoded by ffmpeg and held
// against the coder's own reconstruction and against a decoder's VBV.

#include "stream_fixture_helpers.h"

#include "mpeg_video_encoder/adaptive_quantiser.h"
#include "mpeg_video_encoder/frame_record.h"
#include "mpeg_video_encoder/header_writer.h"
#include "mpeg_video_encoder/macroblock_coder.h"
#include "mpeg_video_encoder/quantiser_plan.h"
#include "mpeg_video_encoder/rate_controllers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace venc::fixture {
namespace {

constexpr int kWidth = 352, kHeight = 288;
constexpr int kColumns = kWidth / 16, kRows = kHeight / 16, kCount = kColumns * kRows;
constexpr int kGopSize = 6, kPictures = 12;
constexpr int kBitRate = 3000000;
constexpr float kPictureRate = 25.0f;

// A textured picture; a moving clip drifts its pattern a little each picture.
void FillPicture(FrameRecord& record, int t, bool moving)
{
    const double phase = moving ? 0.15 * t : 0.0;
    const int ls = record.LumaStride(), cs = record.ChromaStride();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double v = 128 + 50 * std::sin(x / 7.0 + phase) * std::cos(y / 11.0) + 30 * std::sin((x + 2 * y) / 3.1) +
                             ((x / 32 + y / 32) % 2 ? 20 : -20);
            record.Luma()[y * ls + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            record.Cb()[y * cs + x] = static_cast<std::uint8_t>(128 + 60 * std::sin(x / 13.0 + phase));
            record.Cr()[y * cs + x] = static_cast<std::uint8_t>(128 + 60 * std::cos(y / 9.0 - phase));
        }
}

// Mean absolute deviation of each macroblock's luma, as a 16-bit activity.
void MeasureActivity(const FrameRecord& record, std::vector<std::uint16_t>& activity)
{
    const int s = record.LumaStride();
    for (int i = 0; i < kCount; ++i) {
        const std::uint8_t* p = record.Luma() + (i / kColumns) * 16 * s + (i % kColumns) * 16;
        int sum = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                sum += p[y * s + x];
        int deviation = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                deviation += std::abs(p[y * s + x] * 256 - sum);
        activity[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::min(deviation / 256, 65535));
    }
}

// Macroblocks whose source differs from the previous picture's.
int MarkChanges(const std::vector<std::uint8_t>& now, const std::vector<std::uint8_t>& before, int stride,
                std::vector<std::uint8_t>& flags)
{
    int changed = 0;
    for (int i = 0; i < kCount; ++i) {
        int sad = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const std::size_t at = static_cast<std::size_t>(((i / kColumns) * 16 + y) * stride + (i % kColumns) * 16 + x);
                sad += std::abs(now[at] - before[at]);
            }
        flags[static_cast<std::size_t>(i)] = sad > 256;
        changed += flags[static_cast<std::size_t>(i)];
    }
    return changed;
}

struct CodedPicture {
    int headerBytes = 0;
    int pictureBytes = 0;
    int stuffing = 0;
    int vbvDelay = 0;
    Frame reconstruction;
};

Plane CopyPlane(const std::uint8_t* p, int stride, int width, int height)
{
    Plane plane;
    plane.width = width;
    plane.height = height;
    for (int y = 0; y < height; ++y)
        plane.samples.insert(plane.samples.end(), p + y * stride, p + y * stride + width);
    return plane;
}

struct CoderCase {
    const char* name;
    bool adaptive;  // constant-rate controller with the adaptive quantiser, else fixed quantiser with the plan
    bool moving;
    KernelChoice kernels;
};

// Codes the clip and keeps each picture's reconstruction and rate figures.
class ClipCoder {
public:
    explicit ClipCoder(const CoderCase& c) : coderCase(c), output(4 << 20) {}

    bool Code(std::vector<CodedPicture>& pictures)
    {
        if (!Setup())
            return false;
        auto records = std::array<std::unique_ptr<FrameRecord>, 2>{std::make_unique<FrameRecord>(),
                                                                      std::make_unique<FrameRecord>()};
        for (auto& r : records) {
            r->Init(format);
            r->SetGeometry(kWidth + 32, (kWidth + 32) / 2, kHeight, kHeight / 2, kWidth, kHeight);
            r->SetBlockSize(8);
        }
        std::vector<std::uint8_t> previousSource;
        for (int t = 0; t < kPictures; ++t) {
            FrameRecord& frame = *records[static_cast<std::size_t>(t % 2)];
            const FrameRecord& reference = *records[static_cast<std::size_t>((t + 1) % 2)];
            FillPicture(frame, t, coderCase.moving);
            const int type = t % kGopSize == 0 ? 1 : 2;
            std::vector<std::uint8_t> source(frame.Luma(), frame.Luma() + frame.LumaStride() * kHeight);
            std::vector<std::uint8_t> flags(kCount, 1);
            int changed = kCount;
            if (type == 2)
                changed = MarkChanges(source, previousSource, frame.LumaStride(), flags);
            previousSource = std::move(source);
            CodedPicture coded;
            if (!CodePicture(frame, reference, type, t, flags, changed, coded))
                return false;
            pictures.push_back(std::move(coded));
        }
        return headers.WriteSequenceEnd() && !bits.Overflowed();
    }

    std::vector<std::uint8_t> Stream() const
    {
        return {output.begin(), output.begin() + bits.GetByteCount()};
    }
    const HeaderConfig& Config() const { return config; }

private:
    bool Setup()
    {
        const std::uint8_t fCodes[4] = {1, 1, 1, 1};
        format = MakeVideoFormat(kWidth, kHeight, 2, false, coderCase.kernels, fCodes);
        config.width = kWidth;
        config.height = kHeight;
        config.pictureRate = kPictureRate;
        config.headerBitRate = kBitRate;
        config.vbvBufferSize = 1835008;
        config.intraDcPrecision = 9;
        config.qScaleType = true;
        config.intraVlcFormat = true;
        RateControlSettings rs;
        rs.qScaleType = config.qScaleType;
        rs.vbvBufferSize = static_cast<int>(config.vbvBufferSize);
        rs.fixedQuantisers[0] = 4;
        rs.fixedQuantisers[1] = 6;
        rs.fixedQuantisers[2] = 8;
        rs.width = kWidth;
        rs.height = kHeight;
        rs.gopSize = kGopSize;
        rs.referenceDistance = 1;
        rs.pictureRate = kPictureRate;
        rs.bitRate = rs.maxBitRate = kBitRate;
        rs.vbv = true;
        rateControl = CreateRateControl(coderCase.adaptive, BCT_CBR);
        MacroblockCoderSettings ms;
        ms.qScaleType = config.qScaleType;
        ms.intraDcPrecision = config.intraDcPrecision;
        ms.framePredFrameDct = config.framePredFrameDct;
        bits.Attach(output.data(), static_cast<int>(output.size()));
        return bits.InitCoders(config.intraDcPrecision, config.intraVlcFormat, 2, format.kernels.level, 2) &&
               headers.Configure(&bits, config) && rateControl->Init(rs) &&
               plan.Init(&bits, kColumns, kRows, config.qScaleType, true, BCT_CBR) &&
               adaptive.Init(&bits, kColumns, kRows, config.qScaleType, true, BCT_CBR) &&
               coder.Init(&bits, format, ms);
    }

    int NextQuantiser(int index)
    {
        if (coderCase.adaptive)
            return adaptive.NextQuantiser();
        return index == 0 ? plan.GetFirstQuantiser() : plan.NextQuantiser();
    }

    void BeginQuantisers(const FrameRecord& frame, int type, const std::vector<std::uint8_t>& flags, int changed,
                         const RateDecision& d)
    {
        QuantiserPicture q;
        q.codingType = type;
        q.changeFlags = flags.data();
        q.changedCount = changed;
        activity.resize(kCount);
        MeasureActivity(frame, activity);
        q.activities = activity.data();
        if (coderCase.adaptive)
            adaptive.BeginPicture(q, d.quantiser, d.targetBytes, d.maxBytes);
        else
            plan.BeginPicture(q, d.targetBytes, d.maxBytes, static_cast<int>(d.quantiser));
    }

    bool CodePicture(FrameRecord& frame, const FrameRecord& reference, int type, int t,
                     const std::vector<std::uint8_t>& flags, int changed, CodedPicture& coded)
    {
        const int start = bits.GetByteCount();
        if (t == 0 && !headers.WriteSequenceHeaders())
            return false;
        if (t % kGopSize == 0 && !headers.WriteGopHeader())
            return false;
        coded.headerBytes = bits.GetByteCount() - start;
        const RateDecision d = rateControl->BeginPicture(RatePicture{type, false, false}, coded.headerBytes);
        coded.vbvDelay = d.vbvDelay;
        const int pictureStart = bits.GetByteCount();
        const int fCodes[4] = {1, 1, 15, 15};
        if (!headers.WritePictureHeader(d.vbvDelay, t % kGopSize, type, fCodes))
            return false;
        BeginQuantisers(frame, type, flags, changed, d);
        const std::uint8_t pCodes[2] = {1, 1};
        const bool prepared = type == 1 ? coder.PrepareIntraPicture(frame, true, 8, 1)
                                        : coder.PreparePPicture(frame, reference, true, 8, 1, pCodes);
        if (!prepared)
            return false;
        MacroblockInfo records[2];
        for (int i = 0; i < kCount; ++i) {
            const int column = i % kColumns, row = i / kColumns;
            const int q = NextQuantiser(i);
            MacroblockInfo& info = records[i % 2];
            if (column == 0) {
                coder.StartSlice(row, q);
                records[0].Reset();
                records[1].Reset();
            }
            info.Reset();
            info.intra = type == 1;
            coder.CodeMacroblock(q, info, records[(i + 1) % 2], column, row, true);
        }
        bits.AlignToByte();
        if (!coderCase.adaptive)
            plan.EndPicture();
        const float used = coderCase.adaptive ? adaptive.GetPictureQuantiser() : 0.0f;
        coded.pictureBytes = bits.GetByteCount() - pictureStart;
        coded.stuffing = rateControl->EndPicture(coded.pictureBytes, used);
        if (coded.stuffing > 0 && !headers.WriteStuffing(coded.stuffing))
            return false;
        coded.reconstruction.y = CopyPlane(frame.Luma(), frame.LumaStride(), kWidth, kHeight);
        coded.reconstruction.cb = CopyPlane(frame.Cb(), frame.ChromaStride(), kWidth / 2, kHeight / 2);
        coded.reconstruction.cr = CopyPlane(frame.Cr(), frame.ChromaStride(), kWidth / 2, kHeight / 2);
        return !bits.Overflowed();
    }

    CoderCase coderCase;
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
};

double Psnr(const Plane& a, const Plane& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const double d = a.samples[i] - b.samples[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.samples.size());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A decoder's buffer filled at the constant rate from the first vbv_delay on,
// each picture's packet removed at once: the delays the stream carries must
// match its fullness, and it must neither run dry nor overfill.
void ExpectVbvFollowsTheModel(const std::vector<CodedPicture>& pictures, const std::map<std::string, std::vector<long long>>& trace)
{
    const auto& delays = trace.at("vbv_delay");
    const auto& packets = trace.at("packet_bytes");
    ASSERT_EQ(delays.size(), pictures.size());
    ASSERT_EQ(packets.size(), pictures.size());
    const double bitsPerPicture = kBitRate / kPictureRate;
    double fullness = delays[0] * static_cast<double>(kBitRate) / 90000.0 + 8.0 * pictures[0].headerBytes;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const CodedPicture& p = pictures[i];
        EXPECT_EQ(delays[i], p.vbvDelay) << i;
        const long long expected = p.headerBytes + p.pictureBytes + p.stuffing + (i + 1 == pictures.size() ? 4 : 0);
        EXPECT_EQ(packets[i], expected) << "picture, headers and stuffing of picture " << i;
        if (i > 0) {
            fullness += bitsPerPicture;
            const double delay = (fullness - 8.0 * p.headerBytes) * 90000.0 / kBitRate;
            EXPECT_NEAR(static_cast<double>(delays[i]), delay, 2.0) << i;
        }
        EXPECT_LE(fullness, 1835008.0) << "overflow before picture " << i;
        fullness -= 8.0 * static_cast<double>(packets[i]);
        EXPECT_GE(fullness, 0.0) << "underflow at picture " << i;
    }
}

class MacroblockCoderStream : public testing::TestWithParam<CoderCase> {};

TEST_P(MacroblockCoderStream, FfmpegDecodesTheCodersOwnReconstruction)
{
    ClipCoder clip(GetParam());
    std::vector<CodedPicture> pictures;
    ASSERT_TRUE(clip.Code(pictures));
    TempDir dir;
    WriteFile(dir / "clip.m2v", clip.Stream());
    std::string errors;
    const auto frames = DecodeWithFfmpeg(dir / "clip.m2v", kWidth, kHeight, false, errors);
    ASSERT_EQ(frames.size(), pictures.size()) << errors;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& ours = pictures[i].reconstruction;
        EXPECT_GE(Psnr(frames[i].y, ours.y), 45.0) << "picture " << i;
        EXPECT_GE(Psnr(frames[i].cb, ours.cb), 45.0) << "picture " << i;
        EXPECT_GE(Psnr(frames[i].cr, ours.cr), 45.0) << "picture " << i;
    }
    ExpectVbvFollowsTheModel(pictures, TraceHeaders(dir / "clip.m2v"));
}

INSTANTIATE_TEST_SUITE_P(Clips, MacroblockCoderStream,
                         testing::Values(CoderCase{"FixedStatic", false, false, {1, Isa::Scalar}},
                                         CoderCase{"FixedMoving", false, true, {1, Isa::Scalar}},
                                         CoderCase{"RateStatic", true, false, {1, Isa::Scalar}},
                                         CoderCase{"RateMoving", true, true, {1, Isa::Scalar}},
                                         // Whatever this processor runs by default, level 3 included.
                                         CoderCase{"RateMovingHere", true, true, CurrentKernelChoice()}),
                         [](const testing::TestParamInfo<CoderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace venc::fixture
