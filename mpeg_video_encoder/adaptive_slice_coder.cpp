#include "mpeg_video_encoder/adaptive_quantiser.h"
#include "mpeg_video_encoder/picture.h"
#include "mpeg_video_encoder/slice_coder.h"

namespace venc {
namespace {

constexpr std::uint8_t kFrameMotion = 2;
constexpr std::uint8_t kFieldMotion = 1;

QuantiserPicture DescribeForQuantisers(const Picture& picture)
{
    const FrameRecord& frame = *picture.Frame();
    QuantiserPicture q;
    q.codingType = picture.GetCodingType();
    q.sizeCode = picture.GetSamplingFormat();
    q.changeFlags = frame.ChangeFlags();
    q.changedCount = frame.ChangedCount();
    q.activities = frame.Activities();
    q.predictionModes = frame.PredictionModes();
    q.chosenCosts = frame.ChosenCosts();
    return q;
}

void CopyFCodes(const int in[4], std::uint8_t out[4])
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(in[i]);
}

// Each macroblock's quantiser comes from the adaptive quantiser; each
// macroblock is coded as the analysis chose it.
class AdaptiveSliceCoder final : public SliceCoder {
public:
    explicit AdaptiveSliceCoder(int controlType_) : controlType(controlType_) {}

    bool Init(VideoBitWriter* writer, const VideoFormat& format, const SliceCoderSettings& settings) override
    {
        return SliceCoderBase::Init(writer, format, settings) &&
               quantiser.Init(writer, mbColumns, mbRows, settings.qScaleType, settings.mpeg2, controlType);
    }

    bool CodeIntra(Picture& picture, float& q, int target, int maximum) override
    {
        quantiser.BeginPicture(DescribeForQuantisers(picture), q, target, maximum);
        FrameRecord& frame = *picture.Frame();
        if (!Coder().PrepareIntraPicture(frame, true, picture.GetSamplingFormat(), quantiser.GetQuantiserScale()))
            return false;
        CodeRows(frame, [](MacroblockInfo& info, int) { info.intra = 1; });
        q = quantiser.GetPictureQuantiser();
        return true;
    }

    bool CodePredicted(Picture& picture, Picture& forward, float& q, int target, int maximum,
                       const int fCodes[4]) override
    {
        quantiser.BeginPicture(DescribeForQuantisers(picture), q, target, maximum);
        FrameRecord& frame = *picture.Frame();
        std::uint8_t codes[4];
        CopyFCodes(fCodes, codes);
        if (!Coder().PreparePPicture(frame, *forward.Frame(), true, picture.GetSamplingFormat(),
                                     quantiser.GetQuantiserScale(), codes))
            return false;
        CodeRows(frame, [&picture](MacroblockInfo& info, int index) { Describe(picture, index, info); });
        q = quantiser.GetPictureQuantiser();
        return true;
    }

    bool CodeBidirectional(Picture& picture, Picture* forward, Picture* backward, float& q, int target, int maximum,
                           const int fCodes[4]) override
    {
        quantiser.BeginPicture(DescribeForQuantisers(picture), q, target, maximum);
        FrameRecord& frame = *picture.Frame();
        std::uint8_t codes[4];
        CopyFCodes(fCodes, codes);
        if (!Coder().PrepareBPicture(frame, forward ? forward->Frame() : nullptr, backward ? backward->Frame() : nullptr,
                                     picture.GetSamplingFormat(), quantiser.GetQuantiserScale(), codes))
            return false;
        CodeRows(frame, [&picture](MacroblockInfo& info, int index) { Describe(picture, index, info); });
        q = quantiser.GetPictureQuantiser();
        return true;
    }

    // Every macroblock predicted from the picture it repeats, zero vectors, no coefficients.
    bool CodeRepeat(Picture& picture, float& q, int target, int maximum, const int fCodes[4]) override
    {
        if (picture.GetCodingType() == kPictureI) return CodeIntra(picture, q, target, maximum);
        if (picture.GetCodingType() != kPictureP) return false;
        std::uint8_t codes[4];
        CopyFCodes(fCodes, codes);
        Coder().SetFCodes(kPictureP, codes);
        const bool backward = picture.GetForwardReference() < 0;
        const std::int32_t still[4] = {0, 0, 0, 0};
        for (int row = 0; row < mbRows; ++row) {
            Coder().StartSlice(row, 31);
            for (int column = 0; column < mbColumns; ++column) {
                MacroblockInfo& info = Current();
                info.Reset();
                info.forward = backward ? 0 : 1;
                info.backward = backward ? 1 : 0;
                info.motionType = kFrameMotion;
                Coder().CodeSkippedMacroblock(column, info, still, kPictureP, true);
            }
        }
        return true;
    }

private:
    template <class DescribeFn>
    void CodeRows(FrameRecord& frame, DescribeFn describe)
    {
        const std::uint8_t* interlaced = frame.InterlacedFlags();
        for (int row = 0; row < mbRows; ++row) {
            for (int column = 0; column < mbColumns; ++column) {
                const int q = quantiser.NextQuantiser();
                const int index = row * mbColumns + column;
                if (column == 0) {
                    Coder().StartSlice(row, q);
                    records[0].Reset();
                    records[1].Reset();
                }
                MacroblockInfo& info = records[index % 2];
                const MacroblockInfo& previous = records[(index + 1) % 2];
                info.Reset();
                describe(info, index);
                Coder().CodeMacroblock(q, info, previous, column, row, interlaced[index] == 0);
            }
        }
    }

    // Prediction directions, motion type and vectors as the analysis chose
    // them; field vectors keep their field units.
    static void Describe(const Picture& picture, int index, MacroblockInfo& info)
    {
        const FrameRecord& frame = *picture.Frame();
        const MacroblockMotionData& motion = picture.Motion();
        const std::int32_t mode = frame.PredictionModes()[index];
        info.intra = mode == 0;
        info.forward = (mode & 1) != 0;
        info.backward = (mode & 2) != 0;
        const bool field = frame.MotionTypes()[index] == 2 && motion.HasFieldVectors();
        info.motionType = field ? kFieldMotion : kFrameMotion;
        info.frameVectorFormat = field ? 0 : 1;
        info.vectorCount = field ? 2 : 1;
        for (int direction = 0; direction < 2; ++direction) {
            const bool forward = direction == 0;
            if (!(forward ? info.forward : info.backward)) continue;
            const MotionVector first = field ? motion.FirstFieldVectors(forward)[index] : motion.FrameVectors(forward)[index];
            info.vectors[direction][0] = first.x;
            info.vectors[direction][1] = first.y;
            if (!field) continue;
            const MotionVector second = motion.SecondFieldVectors(forward)[index];
            info.vectors[2 + direction][0] = second.x;
            info.vectors[2 + direction][1] = second.y;
        }
    }

    AdaptiveQuantiser quantiser;
    int controlType = 0;
};

}  // namespace

std::unique_ptr<SliceCoder> CreateAdaptiveSliceCoder(int controlType)
{
    return std::make_unique<AdaptiveSliceCoder>(controlType);
}

}  // namespace venc
