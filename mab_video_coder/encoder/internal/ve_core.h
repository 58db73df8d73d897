// The MPEG-4 Part 2 coding core behind the engine: libavcodec's "mpeg4" encoder behind a
// thin adapter. It codes VOPs in coding order and reports each with its own values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Internal results beside the interface's codes.
enum : int {
  VE_CORE_OK = 0,
  VE_CORE_OPEN_FAILED = 6,
  VE_CORE_REFUSED = 8,
  VE_CORE_FAILED = 41,
  VE_CORE_NOT_IMPLEMENTED = 1004,
};

enum class VE_RateMode { ConstantQuantiser, ConstantRate, VariableRate };

struct VE_CoreSettings {
  int width = 0;
  int height = 0;
  int timeResolution = 0;
  int frameIncrement = 0;
  int bFrames = 0;
  VE_RateMode rateMode = VE_RateMode::ConstantQuantiser;
  int bitrate = 0;
  int maxBitrate = 0;  // 0 none
  int vbvBytes = 0;
  int quantiser = 0;  // the constant or starting quantiser
  int minQ = 2;
  int maxQ = 31;
  int searchRange = 16;
  int motionEstimation = 1;
  int threads = 1;
  int packetBytes = 0;  // 0 no video packets
  bool quarterPel = false;
  bool gmc = false;
  bool rvlc = false;
  bool interlaced = false;
  bool topFieldFirst = false;
  bool alternateScan = false;
  bool dataPartition = false;
  bool mpegQuantiser = false;
  const uint8_t* intraMatrix = nullptr;
  const uint8_t* interMatrix = nullptr;
  int parWidth = 1;
  int parHeight = 1;
  bool measurePsnr = false;
  // Two-pass coding: 1 writes the statistics log of each frame, 2 spends the bits of the
  // whole sequence as the first pass's log apportions them.
  int pass = 0;
  std::string passLog;  // for pass 2
};

struct VE_CoreFrame {
  int64_t time = 0;  // the time the frame was given with
  int type = 0;      // 0 I, 1 P, 2 B
  int quantiser = 0;
  bool key = false;
  double sse[4] = {};  // squared errors of Y, U, V and their sum when PSNR is measured
  std::vector<uint8_t> bytes;
};

class VE_Core {
 public:
  virtual ~VE_Core() = default;
  // VE_CORE_OK, VE_CORE_OPEN_FAILED, or VE_CORE_NOT_IMPLEMENTED for a tool the core lacks.
  virtual int open(const VE_CoreSettings& settings) = 0;
  // A null picture drains the held frames. Appends the frames coded by this call.
  virtual int encode(const uint8_t* picture, int64_t time, bool key,
                     std::vector<VE_CoreFrame>& out) = 0;
  // The video object start code and video object layer header, as the core writes them.
  virtual const std::vector<uint8_t>& objectLayerHeader() const = 0;
  // True when the layer uses tools of a later visual version (object layer verid above 1).
  virtual bool laterVersion() const = 0;
  // The statistics log of the frames a first pass has coded so far.
  virtual const std::string& passLog() const = 0;
};

std::unique_ptr<VE_Core> VE_createCore();
