#include "mpeg_video_encoder/coding/picture_coder.h"

#include "mpeg_video_encoder/motion/fcode.h"
#include "mpeg_video_encoder/schedule/reference_list.h"

namespace venc {

bool PictureCoder::Configure(VideoBitWriter* writer, const CodingSettings& settings,
                             const VideoFormat& format, ReferenceList* references_,
                             const PictureCoderConfig& config) {
  rateControl = CreateRateControl(config.adaptiveCoder, config.controlType);
  if (!rateControl || !rateControl->Init(config.rate)) return false;
  sliceCoder = CreateSliceCoder(config.adaptiveCoder, config.controlType);
  analysis = CreateMacroblockAnalysis(config.adaptiveCoder);
  if (!analysis->Init(settings, references_, format)) return false;
  bitWriter = writer;
  references = references_;
  mpeg2 = config.headers.mpeg2;
  headerWriter.Configure(writer, config.headers);
  stuffingBytes = 0;
  return sliceCoder->Init(writer, format, config.slices);
}

bool PictureCoder::WriteGroupHeaders(Picture& picture) {
  const int start = bitWriter->GetByteCount();
  if (picture.GetCodingType() == kPictureI) {
    if (picture.GetSequenceHeaderFlag()) headerWriter.WriteSequenceHeaders();
    if (picture.GetGopHeaderFlag()) headerWriter.WriteGopHeader();
  }
  headerBytes = bitWriter->GetByteCount() - start;
  return true;
}

bool PictureCoder::CodeTexture(Picture& picture, float& quantiser, const RateDecision& d,
                               const int fCodes[4]) {
  const int type = picture.GetCodingType();
  if (picture.GetBypassFlag() && type != kPictureI)
    return sliceCoder->CodeRepeat(picture, quantiser, d.targetBytes, d.maxBytes, fCodes);
  if (type == kPictureI)
    return sliceCoder->CodeIntra(picture, quantiser, d.targetBytes, d.maxBytes);
  Picture* forward = references->Lookup(picture.GetForwardReference());
  if (type == kPictureP)
    return forward != nullptr && sliceCoder->CodePredicted(picture, *forward, quantiser,
                                                           d.targetBytes, d.maxBytes, fCodes);
  Picture* backward = references->Lookup(picture.GetBackwardReference());
  if (forward == nullptr && backward == nullptr) return false;
  return sliceCoder->CodeBidirectional(picture, forward, backward, quantiser, d.targetBytes,
                                       d.maxBytes, fCodes);
}

bool PictureCoder::Finish(Picture& picture, float quantiser) {
  if (picture.GetEndOfSequenceFlag()) {
    headerWriter.WriteSequenceEnd();
    return true;
  }
  pictureBytes = bitWriter->GetBytesSinceMark() - headerBytes;
  stuffingBytes = rateControl->EndPicture(pictureBytes, quantiser);
  if (stuffingBytes >= 1) headerWriter.WriteStuffing(stuffingBytes);
  return true;
}

bool PictureCoder::CodePicture(Picture& picture) {
  bitWriter->MarkByteCount();
  const int type = picture.GetCodingType();
  if (type < kPictureI || type > kPictureB) return false;
  const bool repeat = picture.GetBypassFlag() && type != kPictureI;
  int fCodes[4] = {1, 1, 1, 1};
  if (repeat) {
    headerBytes = 0;
  } else {
    if (!analysis->AnalysePicture(picture)) return false;
    WriteGroupHeaders(picture);
    if (type != kPictureI) ComputeFCodes(picture, mpeg2, fCodes);
  }
  RatePicture rate;
  rate.codingType = type;
  rate.bypass = picture.GetBypassFlag();
  rate.patternFlag = picture.GetPatternFlag();
  const RateDecision decision = rateControl->BeginPicture(rate, headerBytes);
  headerWriter.WritePictureHeader(decision.vbvDelay, picture.GetDisplayNumber(), type, fCodes);
  float quantiser = decision.quantiser;
  if (!CodeTexture(picture, quantiser, decision, fCodes)) return false;
  return Finish(picture, quantiser);
}

}  // namespace venc
