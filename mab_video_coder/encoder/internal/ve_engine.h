// The engine behind the entry points: validates and logs the parameters, fixes profile and
// level, keeps the budgets, orders B-VOP time stamps and drives the core. Methods answer
// internal codes; the entry points map them to the interface's.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "general/auth/au_records.h"
#include "mab_video_coder/encoder/internal/ve_core.h"
#include "mab_video_coder/encoder/internal/ve_prefilter.h"
#include "mab_video_coder/encoder/ve.h"

enum : uint32_t { VE_ENGINE_MAGIC = 12345 };

// Internal codes of the engine.
enum : int {
  VE_ERR_RECORD_SIZE = 1,
  VE_ERR_SIMPLE_RATE = 2,
  VE_ERR_PARAMETER = 8,
  VE_ERR_SIMPLE_TOOL = 18,
  VE_ERR_PARTITION_INTERLACED = 25,
  VE_ERR_SIMPLE_MOTION = 27,
  VE_ERR_SIMPLE_RANGE = 28,
  VE_ERR_SIMPLE_VBV = 36,
  VE_ERR_CORE = 41,
  VE_ERR_INPUT_FORMAT = 42,
  VE_ERR_BITS_PER_PIXEL = 43,
  VE_ERR_RC_TYPE = 46,
  VE_ERR_DIRECT_RANGE = 50,
  VE_ERR_SIMPLE_SIZE = 51,
  VE_ERR_SIMPLE_LEVEL = 52,
  VE_ERR_SIMPLE_LIMIT = 53,
  VE_ERR_TIME_RESOLUTION = 54,
  VE_ERR_RVLC_PARTITION = 55,
  VE_ERR_PAR = 57,
  VE_ERR_MEMORY = 1001,
  VE_ERR_NO_DATA = 1003,
};

// Time stamps of the engine's clock and the core's frames, widened from the 32-bit stamps.
struct VE_Clock {
  int64_t now = 0;
  int64_t lastInterval = 0;
  int64_t lastCoreTime = -1;
  bool started = false;
};

struct VE_ReadyFrame {
  VE_CoreFrame frame;
  int64_t cts = 0;
  int64_t dts = 0;
};

// The two-pass statistics: coded bytes per frame of the first pass and the core's log of
// them, from which the second pass takes its budgets.
struct VE_TwoPassStats {
  int minQ = 0;
  int maxQ = 0;
  std::vector<int64_t> frameBytes;
  std::string log;
};

struct VE_Engine {
  uint32_t magic = VE_ENGINE_MAGIC;

  int setParams(const VE_EncodingParams& params);
  int encode(const VE_Frame& frame, VE_Result& result);
  int createHeader(AU_DecoderConfig& header) const;
  // May come from another thread while a frame is coded: the rate is taken before the next.
  int updateBitrate(int bitrate, int maxBitrate);
  int updateKeyPeriod(int period);
  int setEncodingMode(int mode);

  int startQuantiser() const { return startQ_; }
  int fcode() const { return fcode_; }
  int64_t maxFrameBytes() const { return maxFrameBytes_; }
  int64_t meanFrameBytes() const { return meanFrameBytes_; }
  const VE_EncodingParams& params() const { return params_; }
  double filterStrength() const { return filterStrength_; }

 private:
  int validate(VE_EncodingParams& p);
  int checkSimpleProfile(const VE_EncodingParams& p) const;
  void computeBudgets();
  int buildCore();
  VE_CoreSettings coreSettings() const;
  void twoPassSettings(VE_CoreSettings& s) const;
  int restartCore(bool drain);
  int takePendingRate();
  int64_t advanceClock(const VE_Frame& frame);
  bool keyDue();
  int codePicture(const uint8_t* picture, int64_t time, bool key);
  void onCoded(VE_CoreFrame frame);
  void finishGroup();
  void adaptFilter(int quantiser);
  void emit(VE_Result& result);
  void fillResult(const VE_ReadyFrame& ready, int index, VE_Result& result);

  VE_EncodingParams params_{};
  int initialBitrate_ = 0;
  int initialMaxBitrate_ = 0;
  std::vector<uint8_t> intraMatrix_;
  std::vector<uint8_t> interMatrix_;
  std::vector<uint8_t> colour_;
  int startQ_ = 0;
  int fcode_ = 1;
  int64_t maxFrameBytes_ = 0;
  int64_t meanFrameBytes_ = 0;
  int64_t rcMaxBitrate_ = 0;
  int64_t rcAvgBitrate_ = 0;
  std::unique_ptr<VE_Core> core_;
  struct PendingRate {
    int bitrate = 0;
    int maxBitrate = 0;  // 0 keeps the maximum
    bool set = false;
  };
  std::mutex rateLock_;
  PendingRate pendingRate_;  // under rateLock_
  std::unique_ptr<VE_PreFilter> filter_;
  double filterStrength_ = 0;
  int lastQuantiser_ = -1;
  std::unique_ptr<VE_TwoPassStats> stats_;
  int encodingMode_ = 0;
  VE_Clock clock_;
  int64_t framesSinceKey_ = 0;
  int64_t inputFrames_ = 0;
  double vbvLevel_ = 0;
  int64_t delay_ = 0;
  std::deque<int64_t> pendingTimes_;
  std::vector<VE_CoreFrame> group_;
  size_t groupBFrames_ = 0;
  std::deque<VE_ReadyFrame> ready_;
  std::vector<std::vector<uint8_t>> slots_;
  std::vector<AU_AccessUnit> units_;
};
