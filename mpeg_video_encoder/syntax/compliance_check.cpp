/*
 * Tests a coding configuration against the limits of the stream form it asks for and derives the
 * header and rate control values. CheckCompliance refuses unusable input, lays down start values,
 * then hands a Context to one form's function, which returns false or overwrites what its form
 * fixes. On the MPEG-2 path WithinLevel settles the bit rates first and the VBV choice then reads
 * them, so that order matters. The values count only after a true return, since a refusal can
 * leave them half filled.
 */
#include "mpeg_video_encoder/syntax/compliance_check.h"

#include "mpeg_video_encoder/syntax/header_writer.h"
#include "mpeg_video_encoder/syntax/picture_rate.h"

#include <algorithm>

namespace venc {
namespace {

constexpr int kChroma420 = 2;
constexpr int kChroma422 = 1;
constexpr std::int64_t kLowLevelPixels = 3041281;  // above 352 x 288 x 30
constexpr std::int64_t kMainLevelLuma = 10368000;  // 720 x 576 x 25
constexpr std::int64_t kConstrainedRate = 1856000;

// Passed as const, yet the functions write through it: out is a reference, so constness stops at
// the reference itself.
struct Context {
  const ComplianceRequest& in;
  HeaderValues& out;
  int aspect;        // aspect ratio x 1000, truncated
  double pixelRate;  // W x H x picture rate
  int wholeRate;     // truncated picture rate
};

// Exact comparison works because both sides are floats: 29.97f matches the same literal, whereas a
// rate computed as 30000 / 1001 does not.
bool Is(float rate, float value) { return rate == value; }

void SetFCodes(HeaderValues& out, int horizontal, int vertical) {
  out.maxFCodes[0] = out.maxFCodes[2] = horizontal;
  out.maxFCodes[1] = out.maxFCodes[3] = vertical;
}

void SetVbv(HeaderValues& out, std::int64_t size, int horizontal, int vertical) {
  out.vbvBufferSize = size;
  SetFCodes(out, horizontal, vertical);
}

// Up to Main level: the small buffer for low rates, else the Main level one.
void SetMainLevelVbv(const Context& c) {
  // Reads out.bitRate, so the rate must be settled before. 352 x 288 x 30 = 3041280 at 4000000
  // bit/s still takes the small buffer; one more in either number takes the large one.
  if (c.pixelRate >= kLowLevelPixels || c.out.bitRate > 4000000) SetVbv(c.out, 1835008, 8, 5);
  else SetVbv(c.out, 475136, 7, 4);
}

void MakeProgressive(HeaderValues& out) {
  out.progressiveSequence = true;
  out.progressiveFrame = true;
  out.framePredFrameDct = true;
  out.clearTopFieldFirst = true;
}

bool DvdMpeg1(const Context& c) {
  const ComplianceRequest& in = c.in;
  // A group of 15 at 25 Hz and one of 18 at 29.97 Hz both last about 0.6 seconds.
  const bool pal = Is(in.pictureRate, 25.0f) && in.width == 352 && in.height == 288 && in.n <= 15;
  const bool ntsc = Is(in.pictureRate, 29.97f) && in.width == 352 && in.height == 240 && in.n <= 18;
  if (in.chromaCode != kChroma420 || !(pal || ntsc) || c.aspect != 1333 ||
      in.bitRate > kConstrainedRate || in.bitRateControl < 0 || in.bitRateControl > 1)
    return false;
  HeaderValues& out = c.out;
  out.framePredFrameDct = true;
  out.vbvModel = false;
  // A constant rate is coded as a constrained stream with its true rate in the header; a variable
  // one writes the marker value and takes the larger buffer.
  out.constrainedParameters = in.bitRateControl == 0;
  out.headerBitRate = out.constrainedParameters ? in.bitRate : kVariableBitRate;
  out.vbvBufferSize = out.constrainedParameters ? 327680 : 376832;
  SetFCodes(out, 4, 4);
  return true;
}

bool DvdMpeg2(const Context& c) {
  const ComplianceRequest& in = c.in;
  const bool widthOk = in.width == 720 || in.width == 704 || in.width == 352;
  const bool pal =
      Is(in.pictureRate, 25.0f) && (in.height == 576 || in.height == 288) && in.n <= 15;
  const bool ntsc =
      Is(in.pictureRate, 29.97f) && (in.height == 480 || in.height == 240) && in.n <= 18;
  // The truncated aspect makes 4:3 into 1333 and 16:9 into 1777; width 352 is limited to 4:3.
  const bool aspectOk =
      (c.aspect == 1333 || c.aspect == 1777) && (in.width != 352 || c.aspect == 1333);
  const bool lowHeight = in.height == 288 || in.height == 240;
  if (in.chromaCode != kChroma420 || (in.profile != 4 && in.profile != 5) || in.level != 8 ||
      !widthOk || !(pal || ntsc) || !aspectOk || (lowHeight && in.width != 352) ||
      in.bitRate > 9800000 || in.bitRateControl < 0 || in.bitRateControl > 1)
    return false;
  HeaderValues& out = c.out;
  out.lowDelay = false;
  if (lowHeight) MakeProgressive(out);
  // The header of a variable stream names the peak: a maximum of 12000000 is written as 9800000,
  // while out.bitRate keeps the requested rate.
  out.headerBitRate =
      in.bitRateControl == 0 ? in.bitRate : std::min<std::int64_t>(in.maxBitRate, 9800000);
  out.vbvModel = false;
  SetMainLevelVbv(c);
  return true;
}

bool Svcd(const Context& c) {
  const ComplianceRequest& in = c.in;
  const bool pal = Is(in.pictureRate, 25.0f) && in.height == 576 && in.n <= 15;
  const bool ntsc = Is(in.pictureRate, 29.97f) && in.height == 480 && in.n <= 18;
  if (in.chromaCode != kChroma420 || !in.mpeg2 || in.profile != 4 || in.level != 8 || in.m > 3 ||
      in.bitRateControl != 1 || !(pal || ntsc) || (c.aspect != 1333 && c.aspect != 1777))
    return false;
  HeaderValues& out = c.out;
  out.headerBitRate = std::min<std::int64_t>(in.maxBitRate, 2600000);
  out.lowDelay = false;
  out.progressiveSequence = false;
  out.vbvModel = false;
  SetVbv(out, 1835008, 8, 5);
  return true;
}

bool Vcd(const Context& c) {
  const ComplianceRequest& in = c.in;
  const bool pal = Is(in.pictureRate, 25.0f) && in.height == 288 && in.n <= 49;
  const bool ntsc =
      (Is(in.pictureRate, 29.97f) || Is(in.pictureRate, 23.976f)) && in.height == 240 && in.n <= 45;
  if (in.chromaCode != kChroma420 || in.mpeg2 || in.bitRateControl != 0 || in.width != 352 ||
      !(pal || ntsc) || c.aspect != 1333)
    return false;
  // vbvModel needs no assignment: constant rate, the one mode accepted, has already left it true.
  HeaderValues& out = c.out;
  out.framePredFrameDct = true;
  out.headerBitRate = in.bitRate;
  out.constrainedParameters = true;
  SetVbv(out, 327680, 4, 4);
  return true;
}

bool Mpeg1(const Context& c) {
  const ComplianceRequest& in = c.in;
  if (in.chromaCode != kChroma420) return false;
  HeaderValues& out = c.out;
  out.framePredFrameDct = true;
  const std::int64_t area = std::int64_t{in.width} * in.height;
  // The constrained limits count macroblocks of 256 pixels: 352 x 288 gives 396, and 25 such
  // pictures a second give 9900, both exactly at the limit. The truncated rate lets 29.97 Hz count
  // as 29.
  const bool constrained = in.width <= 768 && in.height <= 576 && area / 256 <= 396 &&
                           c.wholeRate * area / 256 <= 9900 && in.pictureRate <= 30.0f &&
                           in.bitRate <= kConstrainedRate;
  out.constrainedParameters = constrained;
  if (constrained) {
    SetVbv(out, 327680, 4, 4);
    out.headerBitRate = in.bitRateControl == 0 ? in.bitRate : kConstrainedRate;
    return true;
  }
  SetFCodes(out, 7, 7);
  out.vbvBufferSize = (c.pixelRate >= kLowLevelPixels || in.bitRate > 4000000) ? 1835008 : 475136;
  if (in.bitRateControl == 0) out.headerBitRate = in.bitRate;
  else if (in.bitRateControl == 1)
    out.headerBitRate = std::min<std::int64_t>(in.maxBitRate, 15000000);
  else out.headerBitRate = 15000000;
  return true;
}

struct LevelLimits {
  int width, height, rate;
  std::int64_t cap;
  bool capSetsRate;  // constant quality codes at the cap itself
};

bool WithinLevel(const Context& c, const LevelLimits& limits) {
  const ComplianceRequest& in = c.in;
  if (in.width > limits.width || in.height > limits.height || c.wholeRate > limits.rate)
    return false;
  // Must precede the cap test: constant quality ignores the requested rate here, so a request of
  // 20000000 at Main level becomes 15000000 instead of a refusal. Rows without the flag keep the
  // request's rate and are tested with it.
  if (in.bitRateControl == 2 && limits.capSetsRate) c.out.bitRate = limits.cap;
  if (c.out.bitRate > limits.cap) return false;
  if (in.bitRateControl == 0) c.out.headerBitRate = c.out.bitRate;
  else if (in.bitRateControl == 1) c.out.headerBitRate = std::min(in.maxBitRate, limits.cap);
  else c.out.headerBitRate = limits.cap;
  return true;
}

bool HighLevelVbv(const Context& c) {
  const double p = c.pixelRate;
  const std::int64_t rate = c.out.bitRate;
  if (c.in.chromaCode == kChroma420) {
    // The first row that fits both pixel rate and bit rate wins, so a high bit rate moves a small
    // picture on to a bigger buffer: 720 x 576 x 25 = 10368000 at 18000000 bit/s misses the second
    // row and takes 2441216. The last row tests no bit rate because WithinLevel has already capped
    // it at 100000000.
    if (p < kLowLevelPixels && rate <= 4000000) SetVbv(c.out, 475136, 7, 4);
    else if (p < 11059201 && rate <= 15000000) SetVbv(c.out, 1835008, 8, 5);
    else if (p < 14745601 && rate <= 20000000) SetVbv(c.out, 2441216, 8, 5);
    else if (p < 62668801 && rate <= 80000000) SetVbv(c.out, 9781248, 8, 5);
    else if (p < 83558401) SetVbv(c.out, 12222464, 8, 5);
    else return false;
    return true;
  }
  if (c.in.chromaCode != kChroma422) return false;
  if (p < 11059201 && rate <= 20000000) SetVbv(c.out, 2441216, 8, 5);
  else if (p < 47001601 && rate <= 80000000) SetVbv(c.out, 9781248, 8, 5);
  else if (p < 62668801) SetVbv(c.out, 12222464, 8, 5);
  else return false;
  return true;
}

bool Profile422Vbv(const Context& c) {
  const double p = c.pixelRate;
  const std::int64_t rate = c.out.bitRate;
  // Narrower than the size limits: 720 x 608 fits at 25 Hz with 10944000, but not at 30 Hz with
  // 13132800.
  if (p >= 11059201) return false;
  if (c.in.chromaCode == kChroma422) {
    if (rate <= 20000000) SetVbv(c.out, 3768320, 7, 4);
    else if (rate <= 30000000) SetVbv(c.out, 5668864, 8, 5);
    else SetVbv(c.out, 9437184, 8, 5);
    return true;
  }
  if (p < kLowLevelPixels && rate <= 4000000) SetVbv(c.out, 475136, 7, 4);
  else if (rate <= 15000000) SetVbv(c.out, 1835008, 8, 5);
  else if (rate <= 20000000) SetVbv(c.out, 2441216, 8, 5);
  else return false;
  return true;
}

// Rows the table leaves without a VBV size or f_code limits are refused.
bool ProfileAndLevel(const Context& c) {
  const ComplianceRequest& in = c.in;
  const int profile = in.profile, level = in.level;
  const bool is420 = in.chromaCode == kChroma420;
  if ((profile == 5 || profile == 4) && level == 8) {
    // Size and rate limits alone would admit 720 x 576 at 30 Hz, 12441600 pixels a second, so the
    // product is tested as well; 720 x 480 at 30 Hz gives exactly 10368000 and passes.
    if (!is420 || (profile == 5 && in.m > 1) || c.pixelRate > kMainLevelLuma ||
        !WithinLevel(c, {720, 576, 30, 15000000, true}))
      return false;
    SetMainLevelVbv(c);
    return true;
  }
  if (profile == 4 && level == 10) {
    if (!is420 || !WithinLevel(c, {352, 288, 30, 4000000, false})) return false;
    SetVbv(c.out, 475136, 7, 4);
    return true;
  }
  if (profile == 1 && level == 8) {
    if (!WithinLevel(c, {720, 576, 30, 20000000, false})) return false;
    if (c.pixelRate < kLowLevelPixels && c.out.bitRate <= 4000000) SetVbv(c.out, 475136, 7, 4);
    else if (c.pixelRate >= 10368001 || c.out.bitRate > 15000000) SetVbv(c.out, 2441216, 8, 5);
    else SetVbv(c.out, 1835008, 8, 5);
    return true;
  }
  if (profile == 1 && level == 4)
    return WithinLevel(c, {1920, 1152, 60, 100000000, false}) && HighLevelVbv(c);
  if (profile == 0 && level == 5)
    return WithinLevel(c, {720, 608, 30, 50000000, false}) && Profile422Vbv(c);
  return false;
}

bool Mpeg2(const Context& c) {
  if (!ProfileAndLevel(c)) return false;
  HeaderValues& out = c.out;
  // Progressive input of more than 288 lines gets frame prediction for its pictures, but the
  // sequence flag stays false.
  if (c.in.height <= 288) MakeProgressive(out);
  else if (out.progressiveFrame) out.framePredFrameDct = true;
  out.lowDelay = c.in.m < 2;
  return true;
}

void SetStartValues(const ComplianceRequest& in, HeaderValues& out) {
  out = HeaderValues{};
  out.intraDcPrecision = in.mpeg2 ? (in.chromaCode == kChroma422 ? 11 : 10) : 8;
  out.intraVlcFormat = in.mpeg2;
  out.qScaleType = in.mpeg2;
  out.progressiveFrame = in.progressiveInput;
  out.vbvModel = in.bitRateControl == 0;
  out.bitRate = in.bitRate;
}

}  // namespace

bool CheckCompliance(const ComplianceRequest& in, HeaderValues& out) {
  // A rate the sequence header cannot name would leave the stream without headers.
  if (FrameRateCode(in.pictureRate) == 0 || in.width <= 0 || in.height <= 0 || in.bitRate < 0)
    return false;
  // This has to run before the form's function, which reads bitRate and progressiveFrame back from
  // out.
  SetStartValues(in, out);
  const Context c{in, out, static_cast<int>(in.aspectRatio * 1000.0),
                  static_cast<double>(in.width) * in.height * in.pictureRate,
                  static_cast<int>(in.pictureRate)};
  // dvd wins over svcd, and svcd over vcd, when several flags are set.
  if (in.dvd) return in.mpeg2 ? DvdMpeg2(c) : DvdMpeg1(c);
  if (in.svcd) return Svcd(c);
  if (in.vcd) return Vcd(c);
  return in.mpeg2 ? Mpeg2(c) : Mpeg1(c);
}

}  // namespace venc
