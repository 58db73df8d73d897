// The video encoder interface: plain entry points on an opaque handle that code planar
// YUV 4:2:0 pictures into MPEG-4 Part 2 video. Built into the library "ve" (libve.so), which
// the engine binds by name, and linkable as the same functions.
#pragma once

#include <cstdint>

struct AU_AccessUnit;
struct AU_DecoderConfig;

extern "C" {

typedef struct VE_Engine* VE_Handle;

// The parameter record; recordSize is sizeof(VE_EncodingParams) (the record holds pointers).
struct VE_EncodingParams {
  uint32_t recordSize;
  int32_t Width;
  int32_t Height;
  int32_t KVP;  // frames between intra VOPs
  int32_t NbOfB;
  int32_t RCType;  // 0 and 6 constant quantiser, 1, 2, 5 constant rate, 3 and 4 variable rate
  int32_t Bitrate;
  int32_t MaxBitrate;  // -1 none
  int32_t MotEst;
  int32_t SearchRange;
  int32_t InputFormat;
  int32_t TimeResolution;
  int32_t VOPTimeIcrement;
  int32_t VBV;  // bits
  int32_t RateOption;
  uint8_t Filter;
  int32_t FilterStrength;
  int32_t EncodingMode;  // 0 one pass, 1 and 2 the passes of a two-pass encoding
  int32_t CQ;
  int32_t MaxQ;
  int32_t MinQ;
  int32_t BitsPerPixel;
  int32_t NbOfThreads;
  uint8_t ExternalTS;
  uint8_t SecondTimeStamp;
  int32_t Stats;  // non-zero: the core measures PSNR
  int32_t ThreadPriority;
  int32_t DirectModeRange;
  uint8_t RVLC;
  int32_t VideoPacket;  // bits per video packet; 0 none
  uint8_t DataPartition;
  uint8_t HEC;
  uint8_t QuarterPel;
  uint8_t GMC;
  int32_t Transform;
  uint8_t SimpleProfileOnly;
  uint8_t Interlaced;
  uint8_t TFF;
  uint8_t AVS;
  int32_t CoreOption1;
  int32_t Quantif;             // 1 MPEG quantisation with the matrices, 0 H.263
  const uint8_t* IntraMatrix;  // 64 entries in zigzag order; null the default
  const uint8_t* InterMatrix;
  // Null, or seven bytes: video_signal_type, video_format, video_range, colour_description,
  // colour_primaries, transfer_characteristics, matrix_coefficients.
  const uint8_t* CoreOption2;
  int32_t PAR;
  uint8_t W_PAR;
  uint8_t h_PAR;
  int32_t SimpleLimit;
  int32_t CoreOption3;
  int32_t CoreOption4;
  uint8_t MotionFiltering;
};

// One picture: its time stamp and second time stamp in TimeResolution ticks, and the planes
// Y, U, V one after the other. A null picture drains the frames the encoder still holds.
struct VE_Frame {
  uint32_t timeStamp;
  uint32_t secondTimeStamp;
  const uint8_t* picture;
};

// Per coded frame, arrays of NbOfB + 1 entries that the caller provides (any may be null);
// units and count are set by the encoder. psnr holds Y, U, V and the whole picture in dB.
struct VE_Result {
  AU_AccessUnit* units;
  int32_t count;
  uint8_t* skipped;
  double (*psnr)[4];
  int32_t* quantiser;
  int32_t* length;
  int32_t* frameType;  // 0 I, 1 P, 2 B
  double* vbvLevel;    // bits in the model decoder's buffer after the frame
};

int VE_create(VE_Handle* handle);
int VE_destroy(VE_Handle handle);
int VE_setEncodingParams(VE_Handle handle, const VE_EncodingParams* params);
int VE_encodeFrame(VE_Handle handle, const VE_Frame* frame, VE_Result* result);
int VE_createMMFHeader(VE_Handle handle, AU_DecoderConfig* header);
int VE_deleteMMFHeader(VE_Handle handle, AU_DecoderConfig* header);
int VE_updateBitrate(VE_Handle handle, int bitrate);
int VE_updateBitrateVBR(VE_Handle handle, int bitrate, int maxBitrate);
int VE_updateKeyVopPeriod(VE_Handle handle, int period);
int VE_setPreviewMode(VE_Handle handle, int value);
int VE_setEncodingMode(VE_Handle handle, int mode);
const char* VE_getErrorMessage(int code);
// The argument is not read; the engine passes 0.
const char* VE_getVersion(int reserved = 0);
}
