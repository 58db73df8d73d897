// Parameter validation and the set-up of budgets, core and pre-filter.
#include <algorithm>
#include <cmath>
#include <new>

#include "general/os/os_debug.h"
#include "mab_video_coder/encoder/internal/ve_engine.h"
#include "mab_video_coder/encoder/internal/ve_headers.h"

#define VE_WARN(...) OS_DebugWarning("VE_ENGINE", __FILE__, __LINE__, __VA_ARGS__)

namespace {

// Ticks per second over ticks per frame: 25000 / 1000 gives 25.0. The increment must be at least
// 1, which validate establishes before its first use of this.
double frameRateOf(const VE_EncodingParams& p) {
  return static_cast<double>(p.TimeResolution) / p.VOPTimeIcrement;
}

bool isOneOf(int value, std::initializer_list<int> allowed) {
  for (int a : allowed) {
    if (value == a) return true;
  }
  return false;
}

void logParams(const VE_EncodingParams& p) {
  VE_WARN("Width=%3d Height=%3d Bitrate=%d bps VBV=%d s CQ=%2d KVP=%d\n", p.Width, p.Height,
          p.Bitrate, p.VBV, p.CQ, p.KVP);
  VE_WARN("FrameRate=%f SearchRange=%d NbOfB=%d ExternalTS=%d Filter=%d 1/4Pel=%d\n",
          frameRateOf(p), p.SearchRange, p.NbOfB, p.ExternalTS, p.Filter, p.QuarterPel);
  VE_WARN(
      "TimeResolution=%d VOPTimeIcrement=%d RCType=%d NbOfThreads=%d ThreadPriority=%d Stats=%d\n",
      p.TimeResolution, p.VOPTimeIcrement, p.RCType, p.NbOfThreads, p.ThreadPriority, p.Stats);
  VE_WARN("MinQ=%d MaxQ=%d MotEst=%d EncodingMode=%d GMC=%d Transform=%d\n", p.MinQ, p.MaxQ,
          p.MotEst, p.EncodingMode, p.GMC, p.Transform);
  VE_WARN("Interlaced=%d AVS=%d TFF=%d VideoPacket=%d DataPartition=%d RVLC=%d HEC=%d",
          p.Interlaced, p.AVS, p.TFF, p.VideoPacket, p.DataPartition, p.RVLC, p.HEC);
  VE_WARN("DirectModeRange=%d PAR=%d W_PAR=%d h_PAR=%d Quantif=%d MotionFiltering=%d",
          p.DirectModeRange, p.PAR, p.W_PAR, p.h_PAR, p.Quantif, p.MotionFiltering);
}

// The doublings of 16 that stay within the search range, as f_code 1 to 7.
int fcodeFor(int searchRange) {
  // A range of 16 gives 1, 32 gives 2, 40 still gives 2 and 64 gives 3. The cap of 7 corresponds
  // to a range of 1024, and coreSettings turns the code back into a range with 16 << (fcode_ - 1).
  int fcode = 1;
  for (int range = 32; range <= searchRange && fcode < 7; range *= 2) ++fcode;
  return fcode;
}

// An explicit ratio counts only with PAR 15 and both terms non-zero. Anything else outside 1 to 5,
// including 15 with a zero term, falls back to square pixels, so the table's row 0 only keeps the
// index equal to the code.
void pixelAspect(const VE_EncodingParams& p, int& width, int& height) {
  static constexpr int kTable[6][2] = {{1, 1}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
  if (p.PAR == 15 && p.W_PAR && p.h_PAR) {
    width = p.W_PAR;
    height = p.h_PAR;
  } else {
    const int code = p.PAR >= 1 && p.PAR <= 5 ? p.PAR : 1;
    width = kTable[code][0];
    height = kTable[code][1];
  }
}

// Null becomes an empty vector, which setParams turns back into a null pointer. A non-null pointer
// must have size readable bytes.
std::vector<uint8_t> copyOf(const uint8_t* data, size_t size) {
  return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

}  // namespace

// Checks the record and corrects it in place, returning the first error found or 0. setParams
// passes its own copy, so the caller's record is not altered. The order matters: later checks and
// the derived members rely on the earlier corrections.
int VE_Engine::validate(VE_EncodingParams& p) {
  // Comes before any other field is read, since a record of another size may lay its fields out
  // differently.
  if (p.recordSize != sizeof(VE_EncodingParams)) return VE_ERR_RECORD_SIZE;
  // A peak too close to the mean leaves no room for variable rate, so the stream becomes constant
  // rate at the peak: with a mean of 950000 and a peak of 1000000, 900000 <= 950000 holds and both
  // end at 1000000. A MaxBitrate of -1 means no peak was given and is left for the code below.
  if (p.RCType == 3 && p.MaxBitrate != -1 && 0.9 * p.MaxBitrate <= p.Bitrate) {
    p.RCType = 1;
    p.Bitrate = p.MaxBitrate;
  }
  if (p.RVLC && !p.DataPartition) return VE_ERR_RVLC_PARTITION;
  if (p.DataPartition && p.Interlaced) return VE_ERR_PARTITION_INTERLACED;
  if (p.Quantif == 1 && (!p.IntraMatrix || !p.InterMatrix)) {
    VE_WARN("Default Matrix will be used for MPEG Quantization");
  }
  if (!isOneOf(p.PAR, {1, 2, 3, 4, 5, 15})) return VE_ERR_PAR;
  if (p.CQ < 0 || p.CQ > 100) p.CQ = 0;
  // The frame rate divides below; a picture must have whole chroma samples.
  if (p.TimeResolution < 1 || p.VOPTimeIcrement < 1 || p.Width < 16 || p.Height < 16 ||
      p.Width % 2 || p.Height % 2) {
    return VE_ERR_PARAMETER;
  }
  logParams(p);
  // Each accepted configuration starts with an empty pass log. The quantiser bounds are kept
  // beside it for twoPassSettings to apply in the second pass.
  stats_.reset();
  if (p.EncodingMode > 0)
    stats_ = std::make_unique<VE_TwoPassStats>(VE_TwoPassStats{p.MinQ, p.MaxQ, {}, {}});
  if (!isOneOf(p.InputFormat, {0, 2, 3})) return VE_ERR_INPUT_FORMAT;
  if (!isOneOf(p.BitsPerPixel, {12, 16, 24})) return VE_ERR_BITS_PER_PIXEL;
  // Without a peak, the buffer is sized to ten seconds of the mean rate, so 400000 bps gives
  // 4000000 bits. This precedes the floor below, which then also covers very low rates.
  if (p.RCType == 3 && p.MaxBitrate == -1) p.VBV = 10 * p.Bitrate;
  if (p.RCType < 0 || p.RCType > 6) return VE_ERR_RC_TYPE;
  if (p.VBV < 16384) p.VBV = 16384;
  if (p.DirectModeRange < 0 || p.DirectModeRange > 16) return VE_ERR_DIRECT_RANGE;
  // CQ runs from 0, which starts at MaxQ, to 100, which starts at MinQ. With MinQ 2, MaxQ 31 and
  // CQ 75 it is 29 * 25 * 0.01 + 2 = 9.25, cut to 9.
  startQ_ =
      p.RCType == 0 ? static_cast<int>((p.MaxQ - p.MinQ) * (100 - p.CQ) * 0.01 + p.MinQ) : p.MinQ;
  // Runs after the rate and VBV corrections, so the profile limits judge the values that will be
  // used.
  if (p.SimpleProfileOnly) {
    if (const int code = checkSimpleProfile(p)) return code;
  }
  // Unsupported thread counts become 1. Zero is kept in the record, and coreSettings passes it on
  // as one thread.
  if (!isOneOf(p.NbOfThreads, {0, 1, 2, 4, 6, 8})) p.NbOfThreads = 1;
  if (p.ThreadPriority < 1 || p.ThreadPriority > 6) p.ThreadPriority = 3;
  const double frameRate = frameRateOf(p);
  // Bits per second become bytes per frame: 400000 bps at 25 frames per second gives 2000 bytes.
  const double maximum = p.RCType == 3 ? (p.MaxBitrate == -1 ? 10000000 : p.MaxBitrate) : p.Bitrate;
  maxFrameBytes_ = static_cast<int64_t>(maximum / (frameRate * 8));
  meanFrameBytes_ = static_cast<int64_t>(p.Bitrate / (frameRate * 8));
  // MPEG-4 stores the time resolution in 16 bits.
  if (p.TimeResolution >= 65536) return VE_ERR_TIME_RESOLUTION;
  return 0;
}

int VE_Engine::checkSimpleProfile(const VE_EncodingParams& p) const {
  static constexpr int kSizes[5][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
  bool sized = false;
  // The size must equal a listed pair exactly; being smaller than one is not enough.
  for (const auto& size : kSizes) sized = sized || (p.Width == size[0] && p.Height == size[1]);
  if (!sized) return VE_ERR_SIMPLE_SIZE;
  if (p.GMC || p.Interlaced || p.QuarterPel || p.NbOfB) return VE_ERR_SIMPLE_TOOL;
  if (p.MotEst != 2) return VE_ERR_SIMPLE_MOTION;
  if (p.SearchRange != 16) return VE_ERR_SIMPLE_RANGE;
  if (p.Quantif != 0) return VE_ERR_SIMPLE_TOOL;
  // The peak must reach the mean, so a MaxBitrate of -1 is refused here for any positive Bitrate.
  if (p.Bitrate > 384000 || p.MaxBitrate > 384000 || p.MaxBitrate < p.Bitrate) {
    return VE_ERR_SIMPLE_RATE;
  }
  if (p.VBV > 655360) return VE_ERR_SIMPLE_VBV;
  const int64_t macroblocks =
      static_cast<int64_t>((p.Width / 16) * (p.Height / 16) * frameRateOf(p));
  // 352x288 at 30 frames per second is 22 * 18 * 30 = 11880 and just passes.
  if (macroblocks > 11880) return VE_ERR_SIMPLE_LEVEL;
  if (p.SimpleLimit < 0 || p.SimpleLimit > 100) return VE_ERR_SIMPLE_LIMIT;
  return 0;
}

// Derives the rates createHeader announces. An average of 0 stands for a variable rate, and the
// modes without a rate target announce 0 for both.
void VE_Engine::computeBudgets() {
  switch (params_.RCType) {
    case 1:
    case 2:
    case 5:
      rcMaxBitrate_ = rcAvgBitrate_ = params_.Bitrate;
      break;
    case 3:
    case 4:
      rcMaxBitrate_ = params_.MaxBitrate;
      rcAvgBitrate_ = 0;
      break;
    default:
      rcMaxBitrate_ = rcAvgBitrate_ = 0;
  }
}

// Validation comes first, so a rejected record never reaches params_. The per-stream state is then
// cleared, and the core is built last because coreSettings reads params_, startQ_ and fcode_.
int VE_Engine::setParams(const VE_EncodingParams& params) {
  VE_EncodingParams p = params;
  if (const int code = validate(p)) return code;
  params_ = p;
  intraMatrix_ = copyOf(p.IntraMatrix, 64);
  interMatrix_ = copyOf(p.InterMatrix, 64);
  colour_ = copyOf(p.CoreOption2, 7);
  // The stored record points at the engine's own copies, so the caller may free its matrices and
  // colour record after this returns.
  params_.IntraMatrix = intraMatrix_.empty() ? nullptr : intraMatrix_.data();
  params_.InterMatrix = interMatrix_.empty() ? nullptr : interMatrix_.data();
  params_.CoreOption2 = colour_.empty() ? nullptr : colour_.data();
  initialBitrate_ = p.Bitrate;
  initialMaxBitrate_ = p.MaxBitrate;
  {
    // pendingRate_ is guarded by rateLock_; a rate change still waiting under the old parameters
    // is dropped.
    std::lock_guard<std::mutex> hold(rateLock_);
    pendingRate_ = {};
  }
  computeBudgets();
  fcode_ = fcodeFor(p.SearchRange);
  // Mode 0 makes buildCore below open a core without pass settings, even when the record's
  // EncodingMode asks for passes.
  encodingMode_ = 0;
  clock_ = VE_Clock{};
  clock_.lastInterval = p.VOPTimeIcrement;
  framesSinceKey_ = inputFrames_ = 0;
  vbvLevel_ = p.VBV;
  pendingTimes_.clear();
  group_.clear();
  ready_.clear();
  filter_.reset();
  filterStrength_ = p.FilterStrength;
  lastQuantiser_ = -1;
  if (const int code = buildCore()) return code;
  if (p.Filter) filter_ = std::make_unique<VE_PreFilter>(p.Width, p.Height);
  return 0;
}

VE_CoreSettings VE_Engine::coreSettings() const {
  const VE_EncodingParams& p = params_;
  VE_CoreSettings s;
  s.width = p.Width;
  s.height = p.Height;
  s.timeResolution = p.TimeResolution;
  s.frameIncrement = p.VOPTimeIcrement;
  s.bFrames = p.NbOfB;
  s.quantiser = startQ_;
  s.minQ = p.MinQ;
  s.maxQ = p.MaxQ;
  // Rounds bits up to whole bytes: 16385 bits need 2049.
  s.vbvBytes = (p.VBV + 7) / 8;
  if (p.RCType == 0 || p.RCType == 6) {
    s.rateMode = VE_RateMode::ConstantQuantiser;
  } else if (p.RCType == 3 || p.RCType == 4) {
    s.rateMode = VE_RateMode::VariableRate;
    // A missing peak becomes 10000000, the figure validate uses for its frame budget. RCType 4
    // aims at the peak itself instead of the mean.
    s.maxBitrate = p.MaxBitrate > 0 ? p.MaxBitrate : 10000000;
    s.bitrate = p.RCType == 4 ? s.maxBitrate : p.Bitrate;
  } else {
    s.rateMode = VE_RateMode::ConstantRate;
    s.bitrate = p.Bitrate;
  }
  // Limits the range to what fcode_ can express: a request for 40 has f_code 2 and becomes 32, and
  // one below 16 becomes 16.
  s.searchRange = std::min(std::max(p.SearchRange, 16), 16 << (fcode_ - 1));
  s.motionEstimation = p.MotEst == 1 ? 0 : 1;
  s.threads = p.NbOfThreads == 0 ? 1 : p.NbOfThreads;
  s.packetBytes = p.VideoPacket / 8;
  s.quarterPel = p.QuarterPel;
  s.gmc = p.GMC;
  s.rvlc = p.RVLC;
  s.interlaced = p.Interlaced;
  s.topFieldFirst = p.TFF;
  s.alternateScan = p.AVS;
  s.dataPartition = p.DataPartition;
  s.mpegQuantiser = p.Quantif == 1;
  // These pointers borrow the engine's vectors and stay valid only until setParams replaces them.
  s.intraMatrix = p.IntraMatrix;
  s.interMatrix = p.InterMatrix;
  pixelAspect(p, s.parWidth, s.parHeight);
  s.measurePsnr = p.Stats != 0;
  if (stats_ && encodingMode_ > 0) twoPassSettings(s);
  return s;
}

// The second pass spends the average rate by the first pass's log whatever the rate
// control, up to the peak rate of the parameters, so that its budgets can follow the
// pictures' complexity.
void VE_Engine::twoPassSettings(VE_CoreSettings& s) const {
  s.pass = encodingMode_;
  if (encodingMode_ != 2) return;
  s.passLog = stats_->log;
  // Tested before rateMode is overwritten below. A core already at variable rate keeps its bitrate
  // and peak; the other modes take the mean from the record, with a peak never below it, so a
  // MaxBitrate of -1 yields the mean.
  if (s.rateMode != VE_RateMode::VariableRate) {
    s.bitrate = params_.Bitrate;
    s.maxBitrate = std::max(params_.MaxBitrate, params_.Bitrate);
  }
  s.rateMode = VE_RateMode::VariableRate;
  s.minQ = stats_->minQ;
  s.maxQ = stats_->maxQ;
}

int VE_Engine::buildCore() {
  core_ = VE_createCore();
  if (!core_) return VE_ERR_MEMORY;
  const int code = core_->open(coreSettings());
  // A core that failed to open is dropped, so a later createHeader answers VE_ERR_NO_DATA.
  if (code) core_.reset();
  return code;
}

int VE_Engine::createHeader(AU_DecoderConfig& header) const {
  if (!core_) return VE_ERR_NO_DATA;
  const int profileAndLevel = VE_profileAndLevel(params_);
  if (profileAndLevel < 0) return VE_ERR_SIMPLE_LEVEL;
  const std::vector<uint8_t> info = VE_buildDecoderInfo(
      profileAndLevel, params_.CoreOption2, core_->laterVersion(), core_->objectLayerHeader());
  // The array passes to the holder of the header, as nothing here keeps or frees it. The header is
  // filled only after the allocation succeeds.
  auto* bytes = new (std::nothrow) uint8_t[info.size()];
  if (!bytes) return VE_ERR_MEMORY;
  std::copy(info.begin(), info.end(), bytes);
  header.decoderSpecificInfo = bytes;
  header.decoderSpecificInfoSize = static_cast<uint32_t>(info.size());
  header.timeScale = params_.TimeResolution;
  header.reserved = ~uint64_t{0};
  header.objectTypeIndication = 32;
  header.streamType = 4;
  header.upStream = 0;
  header.bufferSizeDB = std::max(params_.VBV, 16384) / 8;
  // A budget of -1, from variable rate without a peak, would turn into 4294967295 as unsigned; it
  // is announced as 0 instead.
  header.maxBitrate = static_cast<uint32_t>(std::max<int64_t>(rcMaxBitrate_, 0));
  header.avgBitrate = static_cast<uint32_t>(std::max<int64_t>(rcAvgBitrate_, 0));
  return 0;
}
