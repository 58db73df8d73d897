/*
 * Chooses a prediction mode for each macroblock without searching for motion. AnalysePicture looks
 * up the picture's references through the list given to Init, then Choose compares the block's
 * deviation from its own mean with its difference from the co-located reference blocks. The
 * results go into the picture's frame record. Init has to run before a picture with references is
 * analysed.
 */
#include "mpeg_video_encoder/macroblock_analysis.h"
#include "mpeg_video_encoder/picture.h"
#include "mpeg_video_encoder/reference_list.h"

#include <cstdlib>
#include <cstring>

namespace venc {
namespace {

enum PredictionMode : std::int32_t { kIntra = 0, kForward = 1, kBackward = 2, kBoth = 3 };

// The luma block of one macroblock in a frame record.
const std::uint8_t* BlockAt(const FrameRecord& frame, int column, int row)
{
    // Widened before multiplying so that large frames do not overflow int. With stride 176, column
    // 2 of row 1 starts at 2816 + 32 = 2848.
    return frame.Luma() + static_cast<std::ptrdiff_t>(row) * 16 * frame.LumaStride() + column * 16;
}

// The intra cost: the sum of absolute distances from the block's mean, on the same scale as
// Difference so the two can be compared directly.
int Deviation(const std::uint8_t* block, int stride)
{
    int sum = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) sum += block[y * stride + x];
    // Adding half of the 256 samples rounds the mean to nearest.
    const int mean = (sum + 128) >> 8;
    int deviation = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) deviation += std::abs(block[y * stride + x] - mean);
    return deviation;
}

// Sum of absolute differences against one reference, or against the average of two.
int Difference(const std::uint8_t* block, const std::uint8_t* first, const std::uint8_t* second, int stride)
{
    int sum = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // One index serves all blocks, so the references must share the current frame's
            // stride.
            const int i = y * stride + x;
            // The average rounds halves up: 10 and 13 give 12.
            const int prediction = second ? (first[i] + second[i] + 1) >> 1 : first[i];
            sum += std::abs(block[i] - prediction);
        }
    return sum;
}

// Stands in for the motion search: every vector is zero, and each macroblock
// takes the cheapest of intra and the co-located predictions it has.
class ZeroMotionAnalysis final : public MacroblockAnalysis {
public:
    bool Init(const CodingSettings&, ReferenceList* references_, const VideoFormat&) override
    {
        // The list is kept by pointer and not owned, so it must outlive this object.
        references = references_;
        return true;
    }

    bool AnalysePicture(Picture& picture) override
    {
        const int type = picture.GetCodingType();
        if (type < 1 || type > 3) return false;
        FrameRecord& frame = *picture.Frame();
        const int count = frame.MacroblockColumns() * frame.MacroblockRows();
        const FrameRecord* forward = ReferenceFrame(picture.GetForwardReference());
        // Only type 3 pictures may predict backward; for the others the candidate stays null and
        // is passed over.
        const FrameRecord* backward = type == 3 ? ReferenceFrame(picture.GetBackwardReference()) : nullptr;
        for (int i = 0; i < count; ++i) {
            frame.PredictionModes()[i] = type == 1 ? kIntra : Choose(frame, forward, backward, i);
            frame.MotionTypes()[i] = 1;
        }
        // These arrays hold one byte per macroblock. All are marked not interlaced and changed,
        // and the changed count below has to agree with the flags.
        std::memset(frame.InterlacedFlags(), 0, static_cast<std::size_t>(count));
        std::memset(frame.ChangeFlags(), 1, static_cast<std::size_t>(count));
        frame.SetChangedCount(count);
        picture.ClearExtremes();
        return true;
    }

private:
    const FrameRecord* ReferenceFrame(int codingNumber) const
    {
        // A negative coding number means there is no such reference.
        if (codingNumber < 0) return nullptr;
        const Picture* reference = references->Lookup(codingNumber);
        return reference ? reference->Frame() : nullptr;
    }

    static std::int32_t Choose(const FrameRecord& frame, const FrameRecord* forward, const FrameRecord* backward,
                               int index)
    {
        // Raster order: with 11 columns, index 25 is column 3 of row 2.
        const int column = index % frame.MacroblockColumns(), row = index / frame.MacroblockColumns();
        const int stride = frame.LumaStride();
        const std::uint8_t* block = BlockAt(frame, column, row);
        // Intra is the starting choice, so a macroblock without references stays intra.
        std::int32_t mode = kIntra;
        int best = Deviation(block, stride);
        const auto consider = [&](std::int32_t candidate, const FrameRecord* first, const FrameRecord* second) {
            if (first == nullptr) return;
            const int cost = Difference(block, BlockAt(*first, column, row),
                                        second ? BlockAt(*second, column, row) : nullptr, stride);
            // A tie goes to the later candidate: if intra, forward and backward all cost 500,
            // backward wins unless the average costs no more.
            if (cost <= best) {
                best = cost;
                mode = candidate;
            }
        };
        consider(kForward, forward, nullptr);
        consider(kBackward, backward, nullptr);
        // Both must exist, since a null second block would be costed as plain forward prediction.
        if (forward && backward) consider(kBoth, forward, backward);
        return mode;
    }

    ReferenceList* references = nullptr;
};

}  // namespace

// The argument is ignored; the same analysis is returned either way.
std::unique_ptr<MacroblockAnalysis> CreateMacroblockAnalysis(bool)
{
    return std::make_unique<ZeroMotionAnalysis>();
}

}  // namespace venc
