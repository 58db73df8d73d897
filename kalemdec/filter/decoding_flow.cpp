// The streaming side of the video decoder filter: input samples into the decoder, every
// finished picture converted into its own output sample, stamped and delivered.
#include <algorithm>
#include <cstdlib>

#include "kalemdec/filter/video_decoder_filter.h"

namespace kalemdec {
namespace {

// Used as the length of an open-ended segment: once it has become segmentEnd_, the start test in
// ConvertAndDeliver holds for every stamp.
constexpr REFERENCE_TIME kNoEnd = 0x7FFFFFFFFFFFFFFFLL;
constexpr REFERENCE_TIME kOneSecond = 10000000;

}  // namespace

// In reverse play the picture type level is set to 2 again on each sample. A discontinuity ends
// the old run before the new data goes in: forward, finished pictures are delivered first, because
// ResetDelivery would throw them away; otherwise converter and decoder are just emptied.
HRESULT MpegVideoDecoderFilter::Receive(IMediaSample* sample) {
  if (rate_ < 0) decoder_->SetPictureTypes(2);
  if (sample->IsDiscontinuity() == S_OK) {
    if (RatePositive()) {
      HRESULT last = S_OK;
      DeliverReady(&last, false);
      ResetDelivery();
    } else {
      converter_->ResetQueue();
      decoder_->ResetDecoding();
    }
    // Has to come after ResetDelivery, which clears this flag.
    discontinuityPending_ = true;
    // NewSegment only stores the length; it becomes the limit for delivery here, at the first
    // discontinuity after it.
    segmentEnd_ = segmentLength_;
  }
  return FeedSample(sample);
}

// Feeds one sample in as many pieces as the decoder asks for and delivers finished pictures
// between the pieces. Returns S_FALSE when the decoder refuses the data.
HRESULT MpegVideoDecoderFilter::FeedSample(IMediaSample* sample) {
  // A negative start means "no time". Only a sync point brings one, and a sync point without a
  // readable time counts as 0, which is enough to end a pending discontinuity but does not move
  // the time base in StampPicture.
  record_.time.start = -1;
  if (sample->IsSyncPoint() == S_OK) {
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) start = 0;
    record_.time.start = start;
  }
  BYTE* data = nullptr;
  const HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  LONG remaining = sample->GetActualDataLength();
  HRESULT last = S_OK;
  while (remaining > 0 && !IsStopped()) {
    record_.data = data;
    record_.length = static_cast<uint32_t>(remaining);
    uint32_t consumed = 0;
    if (decoder_->Decode(&record_, &consumed, 0) != kalem::kDecS_OK) return S_FALSE;
    // Decode may take only part: with 5000 bytes left and 3000 consumed, the next round offers the
    // remaining 2000.
    data += consumed;
    remaining -= static_cast<LONG>(consumed);
    // The time belongs to the first picture that starts in this sample only.
    record_.time.start = -1;
    DeliverReady(&last, false);
    // A picture nobody took holds the decoder: the rest of the sample cannot go in.
    uint32_t ready = 0;
    if (consumed == 0 && decoder_->HasPicture(&ready) == kalem::kDecS_OK && ready != 0) break;
  }
  return S_OK;
}

// Stops at the first failing HRESULT. Positive results such as 1 or S_FALSE mean this picture was
// not delivered and let the loop go on. The result is kept by the caller, so after a failure
// further calls with the same variable do nothing. With atEnd set, a stopped filter still drains.
void MpegVideoDecoderFilter::DeliverReady(HRESULT* last, bool atEnd) {
  uint32_t ready = 0;
  while (*last >= 0 && (atEnd || !IsStopped()) && decoder_->HasPicture(&ready) == kalem::kDecS_OK &&
         ready != 0) {
    *last = DeliverPicture();
  }
}

HRESULT MpegVideoDecoderFilter::DeliverPicture() {
  uint32_t ready = 0;
  if (decoder_->HasPicture(&ready) != kalem::kDecS_OK || ready == 0) return 1;
  const kalem::PictureDescriptor* picture = nullptr;
  int64_t number = 0;
  uint32_t last = 0;
  if (decoder_->GetPicture(&picture, &number, &last) != kalem::kDecS_OK || picture == nullptr) {
    NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, 0, 0);
    return 0;
  }
  // After a discontinuity, pictures are discarded until one was really decoded and carries its own
  // time. In reverse play that is also the last one shown, since the other branch drops everything
  // until the next discontinuity.
  if (discontinuityPending_) {
    if (picture->skipped != 0 || picture->time.start < 0) return 0;
    discontinuityPending_ = false;
  } else if (rate_ < 0) {
    return 0;
  }
  const bool skipped = picture->skipped != 0;
  HRESULT hr = RefreshSource();
  if (hr == S_OK) {
    if (skipped) {
      ++dropped_;
      // Each skipped picture wins back one frame of lateness. With 400000 per frame at rate 1, a
      // lateness of 1000000 falls to 600000 and then 200000, which is within half a frame, so
      // AdjustPictureTypes returns to the normal level.
      lateness_ -= static_cast<int32_t>(FrameDuration());
    } else {
      ++delivered_;
    }
    AdjustPictureTypes();
    if (RatePositive()) decoder_->SetPictureTypes(workingTypes_);
    REFERENCE_TIME start = 0, stop = 0;
    // Skipped pictures are stamped too, because StampPicture advances the clock and the next
    // picture must not slide into their place.
    StampPicture(picture->time.start, &start, &stop);
    if (!skipped) hr = ConvertAndDeliver(picture, number, last, start, stop);
  }
  // Remembered for the next GetOutputSample, which reports the gap downstream and clears the flag.
  m_bSampleSkipped = skipped;
  return hr;
}

// The converter follows the sequence: its chroma format, and a size that changed mid-stream
// (the picture is then scaled into the negotiated output rather than read with the old size).
HRESULT MpegVideoDecoderFilter::RefreshSource() {
  const kalem::SequenceHeaderInfo* sequence = nullptr;
  const kalem::SequenceExtensionInfo* extension = nullptr;
  if (decoder_->GetSequenceHeaderInfo(&sequence) != kalem::kDecS_OK ||
      decoder_->GetSequenceExtensionInfo(&extension) != kalem::kDecS_OK) {
    return 1;
  }
  // Until the first picture is counted as delivered the frame time follows the sequence header;
  // afterwards it changes only together with the source format below.
  if (delivered_ == 0) timePerFrame_ = TimePerFrame(sequence->frameRateCode);
  const uint32_t code = extension->chromaFormat == 2 ? kalem::CF_YUV422P : kalem::CF_YV12;
  const auto width = static_cast<int32_t>(sequence->horizontalSize);
  const auto height = static_cast<int32_t>(sequence->verticalSize);
  uint32_t current = 0, header = 0, padding = 0, interlaced = 0;
  int32_t w = 0, h = 0;
  converter_->GetSourceFormat(&current, &w, &h, &header, &padding, &interlaced);
  if (current == code && width == sourceWidth_ && height == sourceHeight_) return S_OK;
  if (converter_->SetSourceFormat(code, width, height, 0, 0, 0) != 0) return 1;
  sourceWidth_ = width;
  sourceHeight_ = height;
  timePerFrame_ = TimePerFrame(sequence->frameRateCode);
  return S_OK;
}

// Returns 1, not a failure code, when the conversion fails, so DeliverReady carries on with the
// next picture.
HRESULT MpegVideoDecoderFilter::ConvertAndDeliver(const kalem::PictureDescriptor* picture,
                                                  int64_t number, uint32_t last,
                                                  REFERENCE_TIME start, REFERENCE_TIME stop) {
  IMediaSample* sample = nullptr;
  BYTE* buffer = nullptr;
  HRESULT hr = GetOutputSample(&sample, &buffer);
  if (hr != S_OK) return hr;
  uint32_t consumed = 0, queued = 0, lastOut = 0;
  uint64_t sequence = 0;
  kalem::PictureDescriptor* converted = nullptr;
  // The order matters: the converter needs its output buffer before Convert, and the result is
  // fetched only if something was queued. The first failing step ends the chain.
  const bool failed = converter_->SetOutputBuffer(buffer, outputSampleSize_) != 0 ||
                      converter_->Convert(picture, &consumed, last) != 0 ||
                      converter_->GetQueuedCount(&queued) != 0 || queued == 0 ||
                      converter_->GetConverted(&converted, &sequence, &lastOut) != 0;
  if (failed) {
    sample->Release();
    return 1;
  }
  // A picture starting past the segment's end is converted but not sent. The output time still
  // moves on, so AdjustPictureTypes sees the end approach.
  if (start <= segmentEnd_) {
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(outputSampleSize_);
    sample->SetTime(&start, &stop);
    LONGLONG mediaStart = number, mediaStop = number + 1;
    sample->SetMediaTime(&mediaStart, &mediaStop);
    hr = m_pOutput->Deliver(sample);
  }
  currentOutputTime_ = stop;
  // Deliver does not take over this reference, so it is released whether or not the sample was
  // sent.
  sample->Release();
  return hr;
}

// On S_OK the caller owns a reference to the sample; on any other result there is nothing to
// release. A refused buffer gives S_FALSE, which does not stop DeliverReady.
HRESULT MpegVideoDecoderFilter::GetOutputSample(IMediaSample** sample, BYTE** buffer) {
  REFERENCE_TIME start = std::max<REFERENCE_TIME>(currentOutputTime_, 0);
  REFERENCE_TIME end = start + timePerFrame_;
  const DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
  m_bSampleSkipped = FALSE;
  if (FAILED(m_pOutput->GetDeliveryBuffer(sample, &start, &end, flags))) return S_FALSE;
  HRESULT hr = (*sample)->GetPointer(buffer);
  if (FAILED(hr)) {
    (*sample)->Release();
    return hr;
  }
  AM_MEDIA_TYPE* attached = nullptr;
  // Downstream can change the format by attaching a media type to the buffer. It is adopted before
  // the picture is converted, so that outputSampleSize_ fits this very buffer; the attached copy
  // is ours to free.
  if ((*sample)->GetMediaType(&attached) == S_OK && attached != nullptr) {
    const CMediaType changed(*attached);
    m_pOutput->SetMediaType(&changed);
    outputSampleSize_ = static_cast<LONG>(changed.GetSampleSize());
    DeleteMediaType(attached);
  }
  return S_OK;
}

// The time one picture lasts at the current rate, always as a positive value: 400000 becomes
// 200000 at rate 2 and stays 400000 at rate -1.
REFERENCE_TIME MpegVideoDecoderFilter::FrameDuration() const {
  const double rate = rate_;
  // A rate of zero has no meaning: time runs as at rate 1.
  if (rate == 0) return timePerFrame_;
  return std::abs(static_cast<int32_t>(static_cast<double>(timePerFrame_) / rate));
}

void MpegVideoDecoderFilter::StampPicture(REFERENCE_TIME pictureTime, REFERENCE_TIME* start,
                                          REFERENCE_TIME* stop) {
  // Only a time above 0 restarts the clock; other pictures follow on from the one before. With a
  // duration of 400000, a picture timed 1000000 runs to 1400000 and an untimed successor from
  // 1400000 to 1800000.
  if (pictureTime > 0) {
    timeBase_ = pictureTime;
    timeOffset_ = 0;
  }
  const REFERENCE_TIME duration = FrameDuration();
  *stop = timeBase_ + timeOffset_ + duration;
  *start = std::max<REFERENCE_TIME>(timeBase_ + timeOffset_, 0);
  timeOffset_ += duration;
}

// Chooses the skipping level, where a larger value skips more. Within the last second of the
// segment the level is lowered, to 0 when under two frames remain (800000 at 25 frames per
// second). The final test overrides this whenever lateness is at most half a frame.
void MpegVideoDecoderFilter::AdjustPictureTypes() {
  const REFERENCE_TIME frame = timePerFrame_;
  const REFERENCE_TIME remaining = segmentEnd_ - currentOutputTime_;
  if (remaining < kOneSecond) {
    if (remaining < 2 * frame) {
      workingTypes_ = 0;
    } else if (workingTypes_ == 0) {
      workingTypes_ = 1;
    }
  } else if (workingTypes_ == 2 && currentOutputTime_ + 2 * frame < 0) {
    workingTypes_ = 1;
  }
  if (lateness_ <= (frame >> 1)) workingTypes_ = DecType();
}

// The decoder is told of the end first, then drained, then reset. The base class passes the end of
// stream on last, so it follows the final picture downstream.
HRESULT MpegVideoDecoderFilter::EndOfStream() {
  decoder_->EndOfData(1);
  HRESULT last = S_OK;
  DeliverReady(&last, true);
  ResetDelivery();
  return CTransformFilter::EndOfStream();
}

HRESULT MpegVideoDecoderFilter::EndFlush() {
  // The base class holds this lock while a sample is being received, so the reset cannot cut into
  // a running Receive.
  CAutoLock receiving(&m_csReceive);
  ResetDelivery();
  return CTransformFilter::EndFlush();
}

HRESULT MpegVideoDecoderFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // A rate of zero would divide by zero: such a segment has no end.
  const bool bounded = stop < 0x7000000000000000LL && rate != 0;
  // The length is in output time: ten seconds of stream at rate 2 give 50000000, five seconds.
  segmentLength_ =
      bounded ? static_cast<REFERENCE_TIME>(static_cast<double>(stop - start) / rate) : kNoEnd;
  rate_ = rate;
  if (rate > 0) {
    decoder_->SetPictureTypes(DecType());
  } else {
    decoder_->SetPictureTypes(2);
    ResetDelivery();
  }
  return CTransformFilter::NewSegment(start, stop, rate);
}

// Late is positive when the renderer is behind. With 400000 per frame and a normal level of 0, a
// lateness of 500000 raises the level to 1, and only a negative one brings it back here; values
// between change nothing.
HRESULT MpegVideoDecoderFilter::AlterQuality(Quality quality) {
  if (settings_[kIgnoreQuality] != 0) return S_OK;
  lateness_ = static_cast<int32_t>(quality.Late);
  const uint32_t decType = DecType();
  if (workingTypes_ == decType && lateness_ > timePerFrame_) {
    workingTypes_ = std::max<uint32_t>(decType, 1);
  } else if (workingTypes_ != decType && lateness_ < 0) {
    workingTypes_ = decType;
  }
  return S_OK;
}

// Returns clock, flags, converter and decoder to the state before the first sample. The segment
// limits and the picture counters are kept.
void MpegVideoDecoderFilter::ResetDelivery() {
  record_ = {};
  record_.time.start = -1;
  discontinuityPending_ = false;
  timeBase_ = timeOffset_ = currentOutputTime_ = 0;
  workingTypes_ = DecType();
  m_bSampleSkipped = FALSE;
  converter_->ResetQueue();
  decoder_->ResetDecoding();
  decoder_->SetPictureTypes(RatePositive() ? DecType() : 2);
}

}  // namespace kalemdec
