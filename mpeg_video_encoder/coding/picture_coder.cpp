/*
 * Codes one picture at a time into the bit writer: analysis and group headers unless it is a
 * repeat, a rate decision, the picture header, the slices, then stuffing or an end code. Configure
 * must succeed first, since it creates the rate control, the analysis and the slice coder that
 * CodePicture calls. Byte counts tie the steps together: the header bytes go into the rate
 * decision and are later taken off the total reported back to the rate control.
 */
#include "mpeg_video_encoder/coding/picture_coder.h"

#include "mpeg_video_encoder/motion/fcode.h"
#include "mpeg_video_encoder/schedule/reference_list.h"

namespace venc {

// The writer and the reference list are kept as plain pointers, so both must outlive this object.
// A false return can leave it partly configured, so no picture may be coded after one.
bool PictureCoder::Configure(VideoBitWriter* writer, const CodingSettings& settings,
                             const VideoFormat& format, ReferenceList* references,
                             const PictureCoderConfig& config) {
  rateControl_ = CreateRateControl(config.adaptiveCoder, config.controlType);
  if (!rateControl_ || !rateControl_->Init(config.rate)) return false;
  sliceCoder_ = CreateSliceCoder(config.adaptiveCoder, config.controlType);
  analysis_ = CreateMacroblockAnalysis(config.adaptiveCoder);
  if (!analysis_->Init(settings, references, format)) return false;
  bitWriter_ = writer;
  references_ = references;
  mpeg2_ = config.headers.mpeg2;
  headerWriter_.Configure(writer, config.headers);
  stuffingBytes_ = 0;
  return sliceCoder_->Init(writer, format, config.slices);
}

void PictureCoder::WriteGroupHeaders(Picture& picture) {
  const int start = bitWriter_->GetByteCount();
  if (picture.GetCodingType() == kPictureI) {
    if (picture.GetSequenceHeaderFlag()) headerWriter_.WriteSequenceHeaders();
    if (picture.GetGopHeaderFlag()) headerWriter_.WriteGopHeader();
  }
  // The picture header is written later, so it counts towards the picture's own bytes and not
  // here.
  headerBytes_ = bitWriter_->GetByteCount() - start;
}

bool PictureCoder::CodeTexture(Picture& picture, float& quantiser, const RateDecision& d,
                               const int fCodes[4]) {
  const int type = picture.GetCodingType();
  if (picture.GetBypassFlag() && type != kPictureI)
    return sliceCoder_->CodeRepeat(picture, quantiser, d.targetBytes, d.maxBytes, fCodes);
  if (type == kPictureI)
    return sliceCoder_->CodeIntra(picture, quantiser, d.targetBytes, d.maxBytes);
  Picture* forward = references_->Lookup(picture.GetForwardReference());
  if (type == kPictureP)
    return forward != nullptr && sliceCoder_->CodePredicted(picture, *forward, quantiser,
                                                            d.targetBytes, d.maxBytes, fCodes);
  Picture* backward = references_->Lookup(picture.GetBackwardReference());
  // One reference is enough for a B picture, and the missing one is passed on as null. A P picture
  // has no such choice and fails without its forward reference.
  if (forward == nullptr && backward == nullptr) return false;
  return sliceCoder_->CodeBidirectional(picture, forward, backward, quantiser, d.targetBytes,
                                        d.maxBytes, fCodes);
}

bool PictureCoder::Finish(Picture& picture, float quantiser) {
  // This path returns before EndPicture, so the rate control gets no result for the last picture
  // and pictureBytes_ keeps its earlier value.
  if (picture.GetEndOfSequenceFlag()) {
    headerWriter_.WriteSequenceEnd();
    return true;
  }
  // The mark was set before the group headers, so they are subtracted: 5000 bytes since the mark
  // with 120 of headers report 4880.
  pictureBytes_ = bitWriter_->GetBytesSinceMark() - headerBytes_;
  stuffingBytes_ = rateControl_->EndPicture(pictureBytes_, quantiser);
  if (stuffingBytes_ >= 1) headerWriter_.WriteStuffing(stuffingBytes_);
  return true;
}

bool PictureCoder::CodePicture(Picture& picture) {
  bitWriter_->MarkByteCount();
  const int type = picture.GetCodingType();
  if (type < kPictureI || type > kPictureB) return false;
  const bool repeat = picture.GetBypassFlag() && type != kPictureI;
  int fCodes[4] = {1, 1, 1, 1};
  if (repeat) {
    // Without this reset a repeat would carry the previous picture's header bytes into its rate
    // decision and its final count.
    headerBytes_ = 0;
  } else {
    if (!analysis_->AnalysePicture(picture)) return false;
    WriteGroupHeaders(picture);
    if (type != kPictureI) ComputeFCodes(picture, mpeg2_, fCodes);
  }
  RatePicture rate;
  rate.codingType = type;
  rate.bypass = picture.GetBypassFlag();
  rate.patternFlag = picture.GetPatternFlag();
  // The group headers must already be written, because their size is an input here, and the
  // picture header must wait, because it carries the resulting vbvDelay.
  const RateDecision decision = rateControl_->BeginPicture(rate, headerBytes_);
  headerWriter_.WritePictureHeader(decision.vbvDelay, picture.GetDisplayNumber(), type, fCodes);
  float quantiser = decision.quantiser;
  if (!CodeTexture(picture, quantiser, decision, fCodes)) return false;
  return Finish(picture, quantiser);
}

}  // namespace venc
