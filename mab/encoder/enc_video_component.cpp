/*
 * Codes video frames on the component's thread and writes the resulting units to the output
 * stream. init() builds the parameters, sizes the result arrays and creates the encoder, and must
 * succeed before run(). For a frame due to be coded, encodeFrame() queues its caption record, pads
 * the picture, applies the time code, calls the encoder, adds captions to the returned units and
 * writes them with 90 kHz times. When the frames end, drain() fetches the units still inside the
 * encoder. The skip counters are atomic, as they can be read while the thread runs.
 */
#include "mab/encoder/enc_video_component.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "general/alarm/alarm_manager.h"
#include "general/os/os_config.h"
#include "general/os/os_error.h"
#include "general/os/os_file.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"
#include "mab/encoder/enc_video_params.h"
#include "mab/mab_limits.h"
#include "mab_video_coder/encoder/video_helpers.h"

namespace {

const char kCategory[] = "ENC_VideoComponent_ASP";
const int kSkippedAlarm = 2011;
const uint32_t kDropFrameFlag = 1;
const int32_t kPushedPictures = 2;  // the engine's capture mode for pictures pushed by the host

bool KeyIsTrue(const char* key) {
  return strcasecmp(OS_ConfigGetString(key, "false"), "true") == 0;
}

// The file in the engine's log folder; empty when the path does not fit.
std::string LogFile(const char* name) {
  char path[1024];
  return OS_LogPath(path, sizeof path, name) ? path : "";
}

// A P-VOP: the vop_coding_type after a leading VOP start code.
bool IsPredicted(const AU_AccessUnit& unit) { return unit.size > 4 && (unit.data[4] >> 6) == 1; }

// Each plane copied into the aligned size, the last sample of each row and the last row
// repeated into the margin.
void CopyPlane(const uint8_t* source, int width, int height, uint8_t* target, int alignedWidth,
               int alignedHeight) {
  // Rows past the source read its last row again: 486 rows in a target of 496 repeat row 485 ten
  // times. Width and height must be at least 1 for there to be a sample to repeat.
  for (int y = 0; y < alignedHeight; ++y) {
    const uint8_t* row = source + size_t(y < height ? y : height - 1) * width;
    uint8_t* out = target + size_t(y) * alignedWidth;
    std::memcpy(out, row, width);
    std::memset(out + width, row[width - 1], alignedWidth - width);
  }
}

}  // namespace

ENC_VideoComponent_ASP::ENC_VideoComponent_ASP()
    : MAB_VideoComponent("Video"),
      calls_(EncVideoBindCalls()),
      heldMutex_(OS_MutexCreate()),
      captionSecondByte_(KeyIsTrue("vbicc.field1") ? 0xFD : 0xF9),
      yuvDump_(KeyIsTrue("yuv.dump")) {
  if (!yuvDump_) return;
  // Empties the dump once here, because dumpPicture() opens it for appending.
  if (FILE* file = std::fopen(LogFile("output.yuv").c_str(), "wb")) std::fclose(file);
}

ENC_VideoComponent_ASP::~ENC_VideoComponent_ASP() {
  close();
  if (heldMutex_) OS_MutexDestroy(heldMutex_);
}

int ENC_VideoComponent_ASP::init(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
                                 const MAB_VideoEncodingParams& video,
                                 const MAB_OutputParams& output, int32_t videoStandard,
                                 AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool,
                                 int32_t captureMode) {
  pool_ = pool;
  timeCodeEnabled_ = video.videoSetting1[0] != 0;
  timeCodeOffsetFrames_ = video.videoSetting1[1];
  timeCodeToEncoder_ = video.videoSetting1[2] != 0;
  timeCodeBurnIn_ = video.videoSetting1[3] != 0;
  frameRate_ = input.frameRate;
  maxPacketSize_ = output.maxPacketSize;
  ntsc_ = videoStandard == 2;
  framesReceived_ = framesCoded_ = 0;
  framesSkipped_ = 0;
  framesLate_ = 0;
  countdown_ = 0;
  inputWidth_ = input.width;
  inputHeight_ = input.height;
  decimation_ = frameRate_ > 0 ? mab_limits::PicturesPerCoded(videoStandard, frameRate_) : 1;
  // run() reloads countdown_ with this value and then decrements it. A 0 would take the countdown
  // to -1, and the following frames would no longer be coded.
  if (decimation_ < 1) decimation_ = 1;
  MAB_EventLogWarning(__FILE__, __LINE__, kCategory,
                      "\n videoFrameRate=%f\n videoHeight=%d\n videoWidth=%d\n", input.frameRate,
                      input.height, input.width);
  MAB_EventLogWarning(__FILE__, __LINE__, kCategory,
                      "\n audioBitRate=%f\n videoBFramePeriod=%d\n videoBitRate=%f\n "
                      "videoMaxBitRate=%f\n videoRcType=%d \n",
                      encoding.audioBitrate[0], video.bFramePeriod, encoding.videoBitrate,
                      encoding.maxVideoBitrate, encoding.setting6);
  const bool pushed = captureMode == kPushedPictures;
  if (int result = EncVideoBuildParams(input, encoding, video, videoStandard, pushed, &params_,
                                       videoSignal_))
    return result;
  // From here getNetworkBitrate() can answer, even if a later step of init() fails.
  haveParams_ = true;
  // One call can return a reference picture together with the B pictures that waited for it, so
  // two B pictures need three entries. The encoder gets raw pointers to these arrays and they must
  // not be resized during a call.
  const size_t entries = size_t(params_.NbOfB) + 1;
  skipped_.assign(entries, 0);
  psnr_.assign(entries, {});
  quantiser_.assign(entries, 0);
  length_.assign(entries, 0);
  frameType_.assign(entries, 0);
  vbvLevel_.assign(entries, 0);
  // The reorder delay below divides by the frame rate.
  if (frameRate_ <= 0) return OS_ERR_BAD_PARAMETER;
  // The later calls go through these pointers, mostly without a null check, so an incomplete table
  // has to stop here.
  if (!calls_.complete()) {
    MAB_EventLogError(__FILE__, __LINE__, kCategory, "the video encoder library is incomplete");
    return OS_ERR_INTERNAL;
  }
  if (calls_.create(&encoder_) != 0 || !encoder_) return OS_ERR_INTERNAL;
  if (calls_.setEncodingParams(encoder_, &params_) != 0 ||
      calls_.setPreviewMode(encoder_, 1) != 0 || calls_.setEncodingMode(encoder_, 0) != 0)
    return OS_ERR_INTERNAL;
  decoderConfig_ = new (std::nothrow) AU_DecoderConfig{};
  if (!decoderConfig_) return OS_ERR_MEMORY;
  if (calls_.createMMFHeader(encoder_, decoderConfig_) != 0) {
    // Deleted here so that close() does not hand deleteMMFHeader a header that was never created.
    delete decoderConfig_;
    decoderConfig_ = nullptr;
    return OS_ERR_INTERNAL;
  }
  // B pictures wait behind the reference picture that follows them: up to their number of
  // coded pictures.
  decoderConfig_->reorder = uint32_t(
      std::lround(double(params_.NbOfB) * decimation_ * decoderConfig_->timeScale / frameRate_));
  const bool compatible = video.videoSetting16 != 0;
  EncVideoPatchVolVerid(decoderConfig_->decoderSpecificInfo,
                        decoderConfig_->decoderSpecificInfoSize, compatible);
  if (compatible) MAB_EventLogInfo("hack", "forcing compatibility with old player versions");
  // The caller borrows this pointer. The component keeps ownership and frees it in close().
  if (outDecoderConfig) *outDecoderConfig = decoderConfig_;
  // 90000 matches the 90 kHz times that writeUnits() puts into the units before the meter sees
  // them.
  rateMeter().setup(90000, 500);
  return 0;
}

// The header is released first because that call still needs the encoder handle. A second call,
// such as the destructor's after an explicit close, finds a null handle and only clears empty
// arrays.
int ENC_VideoComponent_ASP::close() {
  if (encoder_) {
    if (decoderConfig_) {
      calls_.deleteMMFHeader(encoder_, decoderConfig_);
      delete decoderConfig_;
      decoderConfig_ = nullptr;
    }
    calls_.destroy(encoder_);
    encoder_ = nullptr;
  }
  skipped_.clear();
  psnr_.clear();
  quantiser_.clear();
  length_.clear();
  frameType_.clear();
  vbvLevel_.clear();
  return 0;
}

int ENC_VideoComponent_ASP::run() {
  int result = serve([this](MAB_MediaBuffer* frame) {
    int result = 0;
    // Frame times count 10,000,000 to the second, so dividing by 10000 gives milliseconds for the
    // clock. Only a frame whose turn it is to be coded is tested. The countdown stays at 0 when it
    // is late, so the next frame takes its place instead of waiting a full period.
    if (countdown_ == 0 && sendingClock_ && frame->timeStamp() / 10000 < sendingClock_->now()) {
      ++framesLate_;
      // This frame will not reach encodeFrame(), which otherwise takes the record, so the record
      // is given back and detached here.
      if (MAB_VBIData* record = frame->vbiData()) {
        if (vbiPool_) vbiPool_->release(record);
        frame->setVbiData(nullptr);
      }
      hold(frame);
      return 0;
    }
    if (countdown_ == 0) {
      result = encodeFrame(frame);
      // With a decimation of 2 the countdown goes 2, 1 after a coded frame and 0 after the next,
      // which is passed over; the third frame is coded again.
      countdown_ = decimation_;
    }
    --countdown_;
    hold(frame);
    if (result != 0) {
      MAB_EventLogError(__FILE__, __LINE__, kCategory,
                        "ThreadedENC_VideoComponent_ASP::Run() videoBroadcaster->process failed, "
                        "err = %d\n",
                        result);
      notifyError(result);
    }
    return result;
  });
  // The encoder is drained only after a normal end; otherwise the earlier error is returned.
  const int ended = result == 0 ? drain() : result;
  // The last frame goes back before the stop clears the pool: a stop returns every buffer.
  hold(nullptr);
  return ended;
}

// At stop the encoder gives up the frames it held back for its B-VOPs; 0 or the output
// stream's failure.
int ENC_VideoComponent_ASP::drain() {
  if (!encoder_) return 0;
  // A null picture asks for held-back units. The loop ends when the encoder returns none or fails,
  // and either counts as a normal end.
  for (;;) {
    VE_Frame input{uint32_t(lastScaledTime_), 0, nullptr};
    VE_Result result = outputRecord();
    if (calls_.encodeFrame(encoder_, &input, &result) != 0 || result.count == 0) return 0;
    if (int written = writeUnits(result, lastScaledTime_)) return written;
  }
}

VE_Result ENC_VideoComponent_ASP::outputRecord() {
  // The units and count start empty for the encoder to fill. The other pointers lead to member
  // arrays that the next call overwrites, so a result must be used up before encoding again.
  return {nullptr,           0,
          skipped_.data(),   reinterpret_cast<double(*)[4]>(psnr_.data()),
          quantiser_.data(), length_.data(),
          frameType_.data(), vbvLevel_.data()};
}

// Takes over a frame and returns the previous one to the pool, so a buffer goes back when its
// successor arrives or when run() passes null. The mutex keeps the release and the replacement
// together.
void ENC_VideoComponent_ASP::hold(MAB_MediaBuffer* frame) {
  OS_MutexLock(heldMutex_);
  if (held_ && pool_) pool_->releaseBuffer(held_);
  held_ = frame;
  OS_MutexUnlock(heldMutex_);
}

int ENC_VideoComponent_ASP::encodeFrame(MAB_MediaBuffer* frame) {
  // Frames passed over by decimation or dropped as late do not get here, so countSkipped() does
  // not mistake them for pictures the encoder skipped.
  ++framesReceived_;
  const int32_t skippedBefore = framesSkipped_;
  // Converts to the stream's time scale, rounding down: a time stamp of 333667 at a scale of 30000
  // becomes 1001.
  const int64_t scaledTime = frame->timeStamp() * int64_t(decoderConfig_->timeScale) / 10000000;
  lastScaledTime_ = scaledTime;
  // The record moves to the queue before encoding, so that attachCaptions() can find it. If there
  // is no queue or it refuses the record, the record returns to its pool. Either way the frame
  // must forget it, or it would have two owners.
  if (MAB_VBIData* record = frame->vbiData()) {
    if (!vbiFifo_ || vbiFifo_->push(record, 0) != 0) {
      if (vbiPool_) vbiPool_->release(record);
    }
    frame->setVbiData(nullptr);
  }
  const uint8_t* picture = alignedPicture(frame);
  // The time code may be drawn into the picture while this is built, so it must come before both
  // the dump and the encoder call. If no padding was needed, the drawing goes straight into the
  // frame's own buffer.
  VE_Frame input{uint32_t(scaledTime), timeCodeValue(frame, const_cast<uint8_t*>(picture)),
                 picture};
  if (yuvDump_) dumpPicture(picture);
  VE_Result result = outputRecord();
  if (calls_.encodeFrame(encoder_, &input, &result) != 0) return OS_ERR_INTERNAL;
  std::this_thread::yield();
  attachCaptions(result);
  const int written = writeUnits(result, scaledTime);
  // Units with captions point into these buffers, so they can be dropped only after writing.
  captioned_.clear();
  // writeUnits() has updated the total through countSkipped(). The alarm carries just the
  // increase, so going from 4 to 7 reports 3, and the modulo keeps the number to three digits.
  if (framesSkipped_ > skippedBefore) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", (framesSkipped_ - skippedBefore) % 1000);
    MAB_raiseAlarm(kSkippedAlarm, 2, text, nullptr);
  }
  return written;
}

// The frame itself when it has the encoder's size; else an edge-replicated copy.
const uint8_t* ENC_VideoComponent_ASP::alignedPicture(const MAB_MediaBuffer* frame) {
  const int w = inputWidth_, h = inputHeight_;
  const int aw = params_.Width, ah = params_.Height;
  if (w == aw && h == ah) return frame->data();
  // One full luma plane and two chroma planes of a quarter its size: 720 x 496 needs 357120 + 2 x
  // 89280 = 535680 bytes.
  aligned_.resize(size_t(aw) * ah * 3 / 2);
  const uint8_t* source = frame->data();
  uint8_t* target = aligned_.data();
  CopyPlane(source, w, h, target, aw, ah);
  source += size_t(w) * h;
  target += size_t(aw) * ah;
  for (int plane = 0; plane < 2; ++plane) {
    CopyPlane(source, w / 2, h / 2, target, aw / 2, ah / 2);
    source += size_t(w / 2) * (h / 2);
    target += size_t(aw / 2) * (ah / 2);
  }
  return aligned_.data();
}

// Gives the encoder's time code in ticks, or 0 when time codes are off, the frame has none, or
// they are not meant for the encoder. Burning in is a separate choice and happens even when 0 is
// returned.
uint32_t ENC_VideoComponent_ASP::timeCodeValue(const MAB_MediaBuffer* frame, uint8_t* picture) {
  if (!timeCodeEnabled_ || frame->timeCodeSeconds() < 0) return 0;
  int64_t seconds = frame->timeCodeSeconds();
  int64_t frames = frame->timeCodeFrames();
  const bool dropFrame = (frame->timeCodeFlags() & kDropFrameFlag) != 0;
  // Drop-frame labels leave out numbers, 00:01:00;02 following 00:00:59;29, so a label must become
  // a plain count before any arithmetic.
  if (dropFrame) dropFrameLabelToCount(seconds, frames);
  const int64_t scale = params_.TimeResolution;
  const double rate = double(scale) / params_.VOPTimeIcrement;
  int64_t ticks = 0;
  timeCodeToMediaTime(seconds, frames, scale, rate, false, seconds, ticks);
  // The offset is set in frames and applied in ticks: 10 frames of 1001 ticks add 10010.
  addTimeOffset(int64_t(timeCodeOffsetFrames_) * params_.VOPTimeIcrement, scale, seconds, ticks);
  if (timeCodeBurnIn_) {
    char text[12];
    formatTimeCode(seconds, ticks, scale, rate, dropFrame, text);
    TextCanvas(picture, params_.Width, params_.Height, params_.Width)
        .drawText(4, params_.Height - 20, text);
  }
  // At a scale of 30000 a full day is 2592000000 ticks, which still fits 32 bits.
  return timeCodeToEncoder_ ? uint32_t(scale * seconds + ticks) : 0;
}

void ENC_VideoComponent_ASP::dumpPicture(const uint8_t* picture) const {
  FILE* file = std::fopen(LogFile("output.yuv").c_str(), "ab");
  if (!file) return;
  std::fwrite(picture, 1, size_t(params_.Width) * params_.Height * 3 / 2, file);
  std::fclose(file);
}

void ENC_VideoComponent_ASP::discardCaption() {
  if (!vbiFifo_) return;
  if (MAB_VBIData* record = vbiFifo_->pop())
    if (vbiPool_) vbiPool_->release(record);
}

// Gives the unit the oldest queued caption. The bytes are copied because the caption makes the
// unit longer, and the unit then points at the copy in captioned_. With nothing queued the unit
// stays as it is.
bool ENC_VideoComponent_ASP::attachCaption(AU_AccessUnit& unit, size_t index) {
  MAB_VBIData* record = vbiFifo_ ? vbiFifo_->pop() : nullptr;
  if (!record) return false;
  std::vector<uint8_t>& bytes = captioned_[index];
  bytes.assign(unit.data, unit.data + unit.size);
  EncVideoAppendCaption(bytes, record->bytes, captionSecondByte_);
  unit.data = bytes.data();
  unit.size = uint32_t(bytes.size());
  if (vbiPool_) vbiPool_->release(record);
  return true;
}

// Captions are queued in the order the frames arrived, while a P-VOP is returned ahead of the
// B-VOPs shown before it. Its caption is therefore taken last: for units P3, B1, B2 and queued
// captions 1, 2, 3, B1 takes 1, B2 takes 2 and P3 takes 3.
void ENC_VideoComponent_ASP::attachCaptions(VE_Result& result) {
  // Sized once up front, so the buffers that units point to do not move while others are filled.
  captioned_.assign(size_t(result.count), {});
  bool deferredDiscard = false;
  int deferredPredicted = -1;
  for (int i = 0; i < result.count; ++i) {
    AU_AccessUnit& unit = result.units[i];
    if (skipped_[i]) {
      MAB_EventLogWarning(__FILE__, __LINE__, "VBI", "frame is skipped");
      // A skipped unit still has a caption in the queue, which must go or later captions would
      // shift by one picture. For the first unit this waits until the units behind it have taken
      // theirs.
      if (i == 0) deferredDiscard = true;
      else discardCaption();
    } else if (IsPredicted(unit)) {
      deferredPredicted = i;
    } else {
      attachCaption(unit, size_t(i));
    }
  }
  if (deferredPredicted >= 0)
    attachCaption(result.units[deferredPredicted], size_t(deferredPredicted));
  else if (deferredDiscard) discardCaption();
}

int ENC_VideoComponent_ASP::writeUnits(const VE_Result& result, int64_t scaledTime) {
  const int64_t scale = decoderConfig_->timeScale;
  FILE* psnr = nullptr;
  if (params_.Stats == 1)
    psnr = std::fopen(LogFile(OS_ConfigGetString("ve.outputPSNR", "psnr.txt")).c_str(), "a");
  int32_t coded = 0;
  int written = 0;  // the first failure of the output stream
  for (int i = 0; i < result.count; ++i) {
    // Works on a copy, so the times in the encoder's result keep their own scale.
    AU_AccessUnit unit = result.units[i];
    // The encoder's times have 32 bits and wrap after about 39 hours at a scale of 30000. The
    // frame's 64-bit time serves as the reference for widening them.
    const int64_t dts = EncVideoExtendTime(uint32_t(unit.dts), scaledTime);
    if (skipped_[i]) {
      if (psnr) std::fprintf(psnr, "[PSNR] dts = %" PRId64 " \t frame skipped\n", dts);
      continue;
    }
    // Multiplying before dividing keeps the precision: 1001 at a scale of 30000 becomes 3003.
    unit.cts = EncVideoExtendTime(uint32_t(unit.cts), scaledTime) * 90000 / scale;
    unit.dts = dts * 90000 / scale;
    // After the first failure no further unit is written, but the loop goes on so that the
    // statistics file still gets its lines.
    if (AU_OutputStream* stream = getOutputStream(); stream && written == 0) {
      written = stream->writeAU(&unit);
      if (written != 0)
        MAB_EventLogError(__FILE__, __LINE__, kCategory,
                          "Failed to write a video unit (dts=%" PRId64 ", %u bytes), err = %d",
                          unit.dts, unit.size, written);
      // A unit of six bytes or fewer is written but not counted as a coded picture.
      if (unit.size > 6) ++coded;
      rateMeter().update(unit, stream, quantiser_[i], vbvLevel_[i]);
    }
    if (psnr)
      std::fprintf(psnr,
                   "[PSNR] dts = %" PRId64
                   " \t type = %d \t q = %d \t PSNR_Y = %2.2f \t PSNR_U = %2.2f \t PSNR_V = "
                   "%2.2f \t l = %d \t vbv=%f\n",
                   dts, frameType_[i], quantiser_[i], psnr_[i][0], psnr_[i][1], psnr_[i][2],
                   length_[i], vbvLevel_[i]);
  }
  if (psnr) std::fclose(psnr);
  countSkipped(coded);
  return written;
}

// The pictures the coder holds back for its B-VOPs are not skipped: they come out behind the
// next reference picture.
void ENC_VideoComponent_ASP::countSkipped(int32_t coded) {
  const int64_t held = params_.NbOfB;
  // With 20 frames received, 14 coded earlier, 1 coded now and 2 B pictures allowed for, 3 are
  // missing. At the start the sum can be negative, hence the lower limit of 0.
  const int64_t missing = std::max<int64_t>(framesReceived_ - framesCoded_ - coded - held, 0);
  framesCoded_ += coded;
  // Without a coded unit the encoder may just be holding pictures, so the total moves only on a
  // large gap: from 3, a count of 13 is ignored and 14 is taken.
  if (coded > 0 || missing > framesSkipped_ + 10) framesSkipped_ = int32_t(missing);
}

void ENC_VideoComponent_ASP::setBackground(int32_t enable, int32_t value1, int32_t value2) {
  background_[0] = enable;
  background_[1] = value1;
  background_[2] = value2;
}

bool ENC_VideoComponent_ASP::getPictureSize(int32_t* width, int32_t* height) {
  *width = params_.Width;
  *height = params_.Height;
  return true;
}

int ENC_VideoComponent_ASP::updateBitrate(int32_t kbps) {
  if (kbps <= 0) return MAB_ERR_VIDEO_BITRATE;
  // The encoder takes bits per second, so 1500 kbps is passed as 1500000. Any refusal is reported
  // as a rate above the initial one.
  return calls_.updateBitrate(encoder_, int(kbps * 1000.0 + 0.5)) != 0
             ? MAB_ERR_ABOVE_INITIAL_BITRATE
             : 0;
}

int ENC_VideoComponent_ASP::updateBitrateVBR(int32_t kbps, int32_t maxKbps) {
  if (kbps <= 0) return MAB_ERR_VIDEO_BITRATE;
  int result =
      calls_.updateBitrateVBR(encoder_, int(kbps * 1000.0 + 0.5), int(maxKbps * 1000.0 + 0.5));
  return result != 0 ? MAB_ERR_ABOVE_INITIAL_BITRATE : 0;
}

// Estimates the rate on the network from the parameters set in init(). For 1000000 bit/s, packets
// of 1000 bytes and 30 frames per second it is 1040 + 9.6, cut to 1049 kbps. Without a packet size
// no header share is added.
int ENC_VideoComponent_ASP::getNetworkBitrate(int32_t* kbps) {
  if (!haveParams_) return OS_ERR_INTERNAL;
  // 40 header bytes per packet, counted in floating point so small packets still show.
  const double overhead = maxPacketSize_ > 0 ? 40.0 / maxPacketSize_ : 0.0;
  *kbps = int32_t((overhead + 1.0) * params_.Bitrate * 0.001 + frameRate_ * 0.32);
  return 0;
}

int ENC_VideoComponent_ASP::updateKeyFramePeriod(float seconds) {
  // The encoder counts the period in pictures, with the fraction cut off: 2.5 seconds at 29.97
  // gives 74.
  int result = calls_.updateKeyVopPeriod(encoder_, int(seconds * frameRate_));
  if (result == 0) return 0;
  MAB_EventLogError(__FILE__, __LINE__, kCategory, "VE_updateKeyVopPeriod failed [%d][%s]", result,
                    calls_.getErrorMessage(result));
  return OS_ERR_INTERNAL;
}

// Returns the full length of the text even when less was copied, so a result of length or more
// means it was cut. With a length of 4, "1.2.3" is stored as "1.2" and 5 is returned. A length of
// 0 writes nothing and just asks for the size.
int ENC_VideoComponent_ASP::getVersionText(char* buffer, int length) {
  const EncVideoCalls& calls = EncVideoBindCalls();
  const char* text = calls.getVersion ? calls.getVersion(0) : "";
  int size = int(std::strlen(text));
  if (length > 0) {
    int copied = size < length - 1 ? size : length - 1;
    std::memcpy(buffer, text, copied);
    buffer[copied] = 0;
  }
  return size;
}
