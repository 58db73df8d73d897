/*
 * Bridges the scheduler's pictures and the motion analyses. An AnalysePicture call flattens the
 * picture and its looked-up references into a local AnalysisPicture and passes that to the wrapped
 * analysis, a template argument, so one adapter serves both coder variants. Init has to come
 * first, because reference lookups go through the ReferenceList pointer that it stores and does
 * not own.
 */
#include "mpeg_video_encoder/motion/adaptive_analysis.h"
#include "mpeg_video_encoder/motion/macroblock_analysis.h"
#include "mpeg_video_encoder/motion/plain_analysis.h"
#include "mpeg_video_encoder/schedule/picture.h"
#include "mpeg_video_encoder/schedule/reference_list.h"

namespace venc {
namespace {

// A null picture yields default facts, so an absent reference still fills its place in
// AnalysisPicture.
PictureFacts FactsOf(Picture* picture) {
  PictureFacts facts;
  if (picture == nullptr) return facts;
  facts.number = picture->GetDisplayNumber();
  facts.codingType = picture->GetCodingType();
  facts.bypass = picture->GetBypassFlag();
  facts.record = picture->Frame();
  facts.motion = &picture->Motion();
  return facts;
}

// Hands a scheduled picture, with its references looked up, to the analysis of the coder variant.
template <class Analysis>
class PictureAnalysis final : public MacroblockAnalysis {
 public:
  bool Init(const CodingSettings& settings, ReferenceList* references,
            const VideoFormat& format) override {
    references_ = references;
    return analysis_.Init(settings, format);
  }

  bool AnalysePicture(Picture& picture) override {
    AnalysisPicture facts;
    facts.current = FactsOf(&picture);
    facts.forward = FactsOf(Reference(picture.GetForwardReference()));
    facts.backward = FactsOf(Reference(picture.GetBackwardReference()));
    facts.sizeCode = picture.GetSamplingFormat();
    facts.patternFlag = picture.PatternFlag();
    return analysis_.AnalysePicture(facts);
  }

 private:
  // A negative coding number stands for no reference and skips the lookup; FactsOf turns the null
  // into default facts.
  Picture* Reference(int codingNumber) const {
    return codingNumber < 0 ? nullptr : references_->Lookup(codingNumber);
  }

  Analysis analysis_;
  ReferenceList* references_ = nullptr;
};

}  // namespace

std::unique_ptr<MacroblockAnalysis> CreateMacroblockAnalysis(bool adaptive) {
  if (adaptive) return std::make_unique<PictureAnalysis<AdaptiveAnalysis>>();
  return std::make_unique<PictureAnalysis<PlainAnalysis>>();
}

}  // namespace venc
