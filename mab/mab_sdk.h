// The engine's entry points: plain functions on an opaque handle and the fixed-layout
// settings records the MPEG-4 encoder component passes through them.
#pragma once

#include <cstdint>

struct MAB_InputFormats {
  float frameRate;
  int32_t width;
  int32_t height;
  int32_t reserved;
  int32_t audioMode[4];  // 1 mono left, 2 stereo, 3 dual mono, 4 mono right
  char language[4][3];   // not zero-terminated
  int32_t audioSampleRate[4];
  int32_t audioVolume[4];
};
static_assert(sizeof(MAB_InputFormats) == 76);

struct MAB_OutputParams {
  int32_t fileOutput;
  char fileName[512];
  int32_t hinted;
  int32_t networkOutput;
  char address[256];
  int32_t basePort;
  char sdpFileName[512];
  int32_t ttl;
  int32_t maxPacketSize;
  char sessionName[128];
  int32_t dvbOutput;
  int32_t videoPid;
  int32_t audioPid;
  int32_t pmtPid;
  int32_t extraPid;
  int32_t programNumber;
  int32_t reserved[4];
  int32_t totalBitrate;
};
static_assert(sizeof(MAB_OutputParams) == 1476);

struct MAB_EncodingParams {
  float videoBitrate;
  float maxVideoBitrate;
  float audioBitrate[4];
  int32_t setting6;
  int32_t setting7;
  int32_t videoCodec;  // 0 MPEG-4 ASP, 1 H.264, 2 the plain video component
  int32_t audioCodec[4];
};
static_assert(sizeof(MAB_EncodingParams) == 52);

struct MAB_VideoEncodingParams {
  int32_t bFramePeriod;
  int32_t videoSetting1[6];
  int32_t aspectRatio;
  int32_t videoSetting8[5];
  float keyFramePeriod;
  float bufferSize;
  int32_t captureSetting;
  int32_t videoSetting16;
};
static_assert(sizeof(MAB_VideoEncodingParams) == 68);

struct MAB_AdvancedOutputParams {
  int32_t sdpOption;
  int32_t playerBufferDelaySet;
  float playerBufferDelay;
  int32_t fileOption;
};
static_assert(sizeof(MAB_AdvancedOutputParams) == 16);

// What the session monitor reports of a running session.
struct MAB_Status {
  int32_t runState;  // 0 stopped, 1 started, -1 failed
  float videoFrameRate;
  float videoBitrate;  // kbit/s, as the other rates
  float audioBitrate[4];
  float bifsBitrate;
  float odBitrate;
  float jpegBitrate;
  int32_t elapsedSeconds;
  int32_t skippedFrames;
  int32_t errorCode;
  int32_t cpuLoad;  // percent, -1 when it cannot be measured
  int32_t cpuLoadAverage;
  int8_t audioLevelLeft[4];  // dBFS, -30..0
  int8_t audioLevelRight[4];
  int32_t videoLevel;  // mean luma in percent
  uint8_t picture[5401];
  uint8_t padding[3];
};
static_assert(sizeof(MAB_Status) == 5476);

typedef void* MAB_Handle;

int32_t MAB_create(MAB_Handle* handle);
int32_t MAB_destroy(MAB_Handle handle);
int32_t MAB_start(MAB_Handle handle);
int32_t MAB_stop(MAB_Handle handle, uint32_t* durationMs);
int32_t MAB_getStatus(MAB_Handle handle, MAB_Status* status);
int32_t MAB_setInputFormats(MAB_Handle handle, const MAB_InputFormats* formats, uint32_t mask);
int32_t MAB_setVideoInputSource(MAB_Handle handle, int32_t flags, int32_t pushFormat);
int32_t MAB_pushBifsCommands(MAB_Handle handle, int32_t timeMs, const char* text, int32_t length);
int32_t MAB_pushVideoFrame(MAB_Handle handle, int32_t timeMs, const uint8_t* data, int32_t size);
// 49 when the input's ring stayed full for 100 ms: those samples are lost, and the next
// block taken keeps its own time (the lost stretch is coded as silence).
int32_t MAB_pushAudioSamples(MAB_Handle handle, int32_t timeMs, const int16_t* samples,
                             int32_t size, int32_t index);
// How much of audio input index's sound was lost since the start (pushed sound refused, or
// captured sound its ring had no room for at once: a capture device's thread waits for no
// coder), in milliseconds; silence is in its place. 1014 for an index outside 0..3.
int32_t MAB_getSoundLost(MAB_Handle handle, int32_t index, uint32_t* milliseconds);
// While started: ends the engine's own capture, then waits until the video and audio
// components have coded and written every unit queued so far, so that a stop loses none (the
// stop sends the RTP session's last units at their times). 0
// (also when no session runs or it failed meanwhile: the status tells), 258 when timeoutMs passed
// first.
int32_t MAB_waitUntilCoded(MAB_Handle handle, int32_t timeoutMs);
// While started: the pictures still queued for the video encoder are given back uncoded and
// counted as skipped (MAB_Status.skippedFrames), so that a host's stop need not wait for an
// encoder behind real time; the picture it is coding is kept. 0 (also when no session runs).
int32_t MAB_dropQueuedPictures(MAB_Handle handle);
int32_t MAB_setOutputParams(MAB_Handle handle, const MAB_OutputParams* params);
int32_t MAB_setAdvancedOutputParams(MAB_Handle handle, const MAB_AdvancedOutputParams* params);
int32_t MAB_getAdvancedOutputParams(MAB_Handle handle, MAB_AdvancedOutputParams* params);
int32_t MAB_setEncodingParams(MAB_Handle handle, const MAB_EncodingParams* params);
int32_t MAB_setVideoEncodingParams(MAB_Handle handle, const MAB_VideoEncodingParams* params);
int32_t MAB_getVideoEncodingParams(MAB_Handle handle, MAB_VideoEncodingParams* params);
// 0 for a bad handle, without file output or when the file cannot be examined.
uint32_t MAB_getOutputFileSize(MAB_Handle handle);
// The engine's own capture inputs, over all its capture drivers in driver order. A name is
// copied (cut to size bytes with its terminator); 1014 for an index outside the list.
int32_t MAB_getVideoInputName(MAB_Handle handle, int32_t index, char* name, int32_t size);
int32_t MAB_getAudioInputName(MAB_Handle handle, int32_t index, char* name, int32_t size);
// Selects input index of those lists (-1 none) for the engine's capture; set the input
// formats afterwards, so that they reach the selected device. 21 while started, 1014 for an
// index outside the list, else the capture driver's code.
int32_t MAB_selectVideoInput(MAB_Handle handle, int32_t index);
int32_t MAB_selectAudioInput(MAB_Handle handle, int32_t index);
