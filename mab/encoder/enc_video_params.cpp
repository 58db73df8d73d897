/*
 * Turns the engine's settings into the parameter record the video encoder starts from, and holds
 * stateless helpers for caption bytes, time widening and stream header patching.
 * EncVideoBuildParams drives the set-up: it clears the record, rounds the picture size, then calls
 * SetRate, the clock functions, computePixelAspectRatio and SetFields. The order matters, because
 * the buffer size is worked out from the bitrate SetRate stored, and the interlace choice from the
 * rounded height. Tuning values are looked up in the configuration through Key, with a default
 * beside each.
 */
#include "mab/encoder/enc_video_params.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "general/os/os_config.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"
#include "mab/mab_limits.h"
#include "mab_video_coder/encoder/video_helpers.h"

namespace {

const char kParamsCategory[] = "ENC_VideoComponent_ASP";

// atoi yields 0 for text that does not begin with a number, so a malformed setting reads as 0 and
// not as the fallback.
int32_t Key(const char* key, const char* fallback) {
  return atoi(OS_ConfigGetString(key, fallback));
}

int32_t FullHeight(int32_t standard) { return standard == 2 || standard == 4 ? 480 : 576; }

// The key-less motion search choice by the machine's processor count.
const char* DefaultMotionSearch(int32_t width) {
  // sysconf returns -1 when it cannot tell the count; that passes the first test and is treated
  // like a machine with fewer than 4 processors.
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 4) return "2";
  if (processors < 8) return width > 528 ? "2" : "0";
  return "0";
}

int SetRate(const MAB_EncodingParams& encoding, VE_EncodingParams* p) {
  // Adding 0.5 before the cast rounds to the nearest whole bit a second: a setting of 1500.5
  // becomes 1500500.
  p->Bitrate = int32_t(encoding.videoBitrate * 1000.0 + 0.5);
  switch (encoding.setting6) {
    case 1:
    case 2:
    case 5:
      p->RCType = encoding.setting6;
      p->MaxBitrate = p->Bitrate;
      return 0;
    case 3:
      p->RCType = 3;
      p->MaxBitrate = int32_t(encoding.maxVideoBitrate * 1000.0 + 0.5);
      return 0;
    case 4:
      // Settings 3 and 4 share the coder's type 3; a maximum of -1 in place of a computed one
      // tells them apart.
      p->RCType = 3;
      p->MaxBitrate = -1;
      return 0;
    default:
      return MAB_ERR_RATE_CONTROL;
  }
}

void SetFields(int32_t standard, VE_EncodingParams* p, uint8_t videoSignal[7]) {
  if (standard == 1) {
    p->TFF = Key("ve.bTopFieldFirst", "1") > 0;
    MAB_EventLogWarning(__FILE__, __LINE__, kParamsCategory,
                        "Setting Top field first (PAL Standard)");
  } else {
    p->TFF = Key("ve.bTopFieldFirst", "0") > 0;
    MAB_EventLogWarning(__FILE__, __LINE__, kParamsCategory,
                        "Setting Bottom field first (NTSC Standard)");
  }
  // Other standards leave videoSignal untouched and CoreOption2 at its cleared value.
  if (standard != 1 && standard != 2) return;
  const uint8_t signal[7] = {1, uint8_t(standard), 0, 1, 1, 1, 1};
  std::memcpy(videoSignal, signal, sizeof signal);
  p->CoreOption2 = videoSignal;
}

}  // namespace

double EncVideoCodedRate(float frameRate, int32_t standard, bool pushed) {
  // The negated test lets NaN through here along with zero and negative rates; EncVideoClockFor
  // catches them with the same test.
  if (pushed || !(frameRate > 0)) return frameRate;
  const double captureRate = standard == 2 ? 29.97 : 25.0;
  // The rate starts from the standard's nominal one; frameRate serves only to find the divisor.
  // With a divisor of 2, standard 2 gives 29.97 / 2 = 14.985 pictures a second.
  return captureRate / mab_limits::PicturesPerCoded(standard, frameRate);
}

EncVideoClock EncVideoClockFor(double f, bool ntsc) {
  if (!(f > 0))
    return ntsc ? EncVideoClock{30000, 1001} : EncVideoClock{25000, 1000};  // refused later
  if (f > 29.955 && f < 29.985) return {30000, 1001};
  if (f > 23.988 && f < 24.012) return {24000, 1000};
  if (f > 23.964 && f < 23.988) return {24000, 1001};
  if (f > 24.97 && f < 25.03) return {25000, 1000};
  // Beyond the highest rate the coder takes no picture step: the start is refused.
  if (f > mab_limits::kMaxFrameRate) return {ntsc ? 30000 : 25000, 0};
  // The standard's clock, else the other one when only that steps in whole ticks (30 a
  // second at 30 kHz, say); else the nearest whole step, a rate within a tick of the true one.
  const int32_t first = ntsc ? 30000 : 25000, second = ntsc ? 25000 : 30000;
  // A step counts as whole within one part in a million, which absorbs the rounding of a float
  // rate. At 15 a second without ntsc, 25000 / 15 = 1666.67 fails, then 30000 / 15 = 2000 fits, so
  // the result is {30000, 2000}.
  for (int32_t resolution : {first, second}) {
    const double step = resolution / f;
    if (std::fabs(step - std::round(step)) <= step * 1e-6)
      return {resolution, int32_t(std::lround(step))};
  }
  return {first, int32_t(std::lround(first / f))};
}

int EncVideoBuildParams(const MAB_InputFormats& input, const MAB_EncodingParams& encoding,
                        const MAB_VideoEncodingParams& video, int32_t standard, bool pushed,
                        VE_EncodingParams* p, uint8_t videoSignal[7]) {
  *p = VE_EncodingParams{};
  p->recordSize = sizeof(VE_EncodingParams);
  p->Width = mab_limits::CodedSize(input.width);
  p->Height = mab_limits::CodedSize(input.height);
  if (p->Width != input.width || p->Height != input.height)
    MAB_EventLogWarning(__FILE__, __LINE__, kParamsCategory,
                        "Pictures of %dx%d are coded as %dx%d: widths and heights are rounded up "
                        "to multiples of 16",
                        int(input.width), int(input.height), int(p->Width), int(p->Height));
  if (int result = SetRate(encoding, p)) return result;
  const float rate = input.frameRate;
  // The period in seconds becomes a count of pictures at the input rate, cut to a whole number: 2
  // s at 29.97 gives 59.
  p->KVP = int32_t(video.keyFramePeriod * rate);
  p->NbOfB = video.bFramePeriod;
  p->RateOption = int32_t(rate * 60);
  p->SearchRange = Key("ve.iSearchRange", "128");
  p->InputFormat = 2;
  EncVideoClock clock = EncVideoClockFor(EncVideoCodedRate(rate, standard, pushed), standard == 2);
  p->TimeResolution = clock.timeResolution;
  p->VOPTimeIcrement = clock.increment;
  p->VBV = int32_t(p->Bitrate * video.bufferSize);
  p->Filter = video.captureSetting != 0;
  p->FilterStrength = Key("ve.iThreshold", "2");
  p->EncodingMode = Key("ve.iEncodingMode", "0");
  p->CQ = Key("ve.iQualityFactor", "0");
  p->MaxQ = Key("ve.iMaxQuantizer", "30");
  p->MinQ = Key("ve.iMinQuantizer", "2");
  p->BitsPerPixel = 12;
  p->NbOfThreads = Key("iNbOfThreads", "0");
  p->MotEst = Key("ve.iMotEstType", DefaultMotionSearch(p->Width));
  p->ExternalTS = 1;
  p->SecondTimeStamp = video.videoSetting1[0] != 0 && video.videoSetting1[2] != 0;
  p->Stats = Key("ve.iComputePSNR", "0");
  p->ThreadPriority = Key("ve.iThreadPriority", "3");
  p->DirectModeRange = Key("ve.iDirectModeRange", "15");
  // Without the first flag these four fields keep the zeros of the cleared record, whatever the
  // other settings hold.
  if (video.videoSetting8[0]) {  // error resilience
    p->HEC = video.videoSetting8[1] != 0;
    p->VideoPacket = video.videoSetting8[2] * 8;
    p->DataPartition = video.videoSetting8[3] != 0;
    p->RVLC = video.videoSetting8[4] != 0;
  }
  p->QuarterPel = video.videoSetting1[5] != 0;
  p->GMC = Key("ve.bGMC", "0") > 0;
  p->Transform = Key("ve.iTransform", "3");
  // Compares the rounded height, so 576 lines under standard 1 count as full height but 480 or 288
  // do not. Interlaced coding needs it even when the setting asks for it.
  const bool fullHeight = p->Height == FullHeight(standard);
  p->Interlaced = p->AVS = video.videoSetting1[4] != 0 && fullHeight;
  p->CoreOption1 = Key("ve.eSourceType", "0");
  p->Quantif = Key("ve.iQuantType", fullHeight ? "1" : "0");
  p->PAR = 15;
  computePixelAspectRatio(standard, video.aspectRatio, p->Width, p->Height, p->W_PAR, p->h_PAR);
  MAB_EventLogWarning(__FILE__, __LINE__, kParamsCategory, "PixelAspectRatio is [%d/%d]", p->W_PAR,
                      p->h_PAR);
  p->CoreOption3 = Key("ve.uiOverheadLen", "0");
  p->CoreOption4 = Key("ve.uiNetworkPacketLen", "0");
  SetFields(standard, p, videoSignal);
  p->MotionFiltering = Key("ve.bMotionFiltering", "0") > 0;
  return 0;
}

void EncVideoAppendCaption(std::vector<uint8_t>& unit, const uint8_t fields[4],
                           uint8_t secondByte) {
  const uint8_t tail[18] = {0x00,      0x00,      0x01,       0xB2,      'G',       'A',
                            '9',       '4',       0x03,       0x42,      0x00,      0xFC,
                            fields[0], fields[1], secondByte, fields[2], fields[3], 0xFF};
  unit.insert(unit.end(), tail, tail + sizeof tail);
}

int64_t EncVideoExtendTime(uint32_t low, int64_t reference) {
  const int64_t wrap = int64_t(1) << 32;
  // Puts low under the reference's upper half, which is at most one wrap off. For reference
  // 0x100000010 and low 0xFFFFFFF0 the candidate 0x1FFFFFFF0 lies more than 2^31 ahead, so one
  // wrap is taken off, giving 0xFFFFFFF0, 32 before the reference.
  int64_t candidate = (reference & ~(wrap - 1)) | low;
  if (candidate - reference > wrap / 2) return candidate - wrap;
  if (reference - candidate > wrap / 2) return candidate + wrap;
  return candidate;
}

bool EncVideoPatchVolVerid(uint8_t* header, uint32_t size, bool compatible) {
  bool changed = false;
  // The bound keeps the start code and the four bytes read after it inside the buffer; a size
  // below 8 makes no pass.
  for (uint32_t i = 0; i + 8 <= size; ++i) {
    if (header[i] != 0 || header[i + 1] != 0 || header[i + 2] != 1 || header[i + 3] != 0x20)
      continue;
    // After the start code: random_accessible_vol (1), video_object_type_indication (8),
    // is_object_layer_identifier (1), visual_object_layer_verid (4).
    uint32_t bits = uint32_t(header[i + 4]) << 24 | uint32_t(header[i + 5]) << 16 |
                    uint32_t(header[i + 6]) << 8 | header[i + 7];
    // With this bit clear the header carries no verid, and the bits that follow belong to other
    // fields.
    if (!((bits >> 22) & 1)) continue;
    uint32_t verid = (bits >> 18) & 0xF;
    if (verid != 2 && verid != 5) continue;
    uint8_t& byte = header[i + 5];
    // The verid fills bits 5 to 2 of this byte; the masks clear and set only those. 0x48 holds
    // verid 2; without compatible it becomes (0x48 & 0xD7) | 0x14 = 0x54, which holds 5.
    uint8_t patched = compatible ? uint8_t((byte & 0xCB) | 0x08) : uint8_t((byte & 0xD7) | 0x14);
    if (patched == byte) continue;
    byte = patched;
    changed = true;
  }
  return changed;
}
