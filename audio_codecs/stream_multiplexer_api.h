// Stream multiplexer: interleaves one MPEG video and at most one MPEG audio
// elementary stream into an MPEG-1 system stream or an MPEG-2 program stream.
// A library of entry points on an opaque handle: results are truth values,
// handles or counts; nothing is logged and nothing is thrown. Output handed out
// stays valid until the next call on the same handle.
#pragma once

#include <cstdint>

namespace mux {
class StreamMultiplexer;
}

using MuxHandle = mux::StreamMultiplexer*;

// Multiplex kinds (the kind argument of MUX_Create).
constexpr int32_t kMuxKindSystem = 1;
constexpr int32_t kMuxKindProgram = 16;
constexpr int32_t kMuxKindVcd = 256;
constexpr int32_t kMuxKindSvcd = 1024;
constexpr int32_t kMuxKindDvd = 2048;

struct MuxVideoStreamInfo {
  float frameRate;    // frames per second
  uint32_t bitRate;   // bits per second
  int32_t videoKind;  // 1 MPEG-1, 2 MPEG-2, 4 MPEG-2 with the doubled buffer
  int32_t inputForm;  // 1 elementary stream, 2 packets whose headers are stripped
};

struct MuxAudioStreamInfo {
  uint32_t bitRate;
  uint32_t sampleRate;
  int32_t channels;
  int32_t audioKind;  // 16 Layer I, 32 Layer II, 256/512 their lower-sampling-rate forms
  int32_t inputForm;
  uint8_t flags[2];
};

static_assert(sizeof(MuxVideoStreamInfo) == 16);
static_assert(sizeof(MuxAudioStreamInfo) == 24);

MuxHandle MUX_Create(int32_t videoCount, int32_t audioCount, int32_t thirdCount,
                     int32_t fourthCount, int32_t kind);
void MUX_Destroy(MuxHandle mux);

// Both return the stream index, or -1 when the stream is refused.
int32_t MUX_AddVideoStream(MuxHandle mux, const MuxVideoStreamInfo* info, int32_t inputBufferSize);
int32_t MUX_AddAudioStream(MuxHandle mux, const MuxAudioStreamInfo* info, int32_t inputBufferSize);

// Return the number of streams added, or -1.
int32_t MUX_Start(MuxHandle mux, int32_t slotSize, int32_t packetsPerPack, uint32_t muxRate,
                  bool constantRate, bool ownsOutput);
int32_t MUX_StartVcd(MuxHandle mux, int32_t flag, bool ownsOutput);
int32_t MUX_RejectStart(MuxHandle mux);

bool MUX_PutData(MuxHandle mux, int32_t stream, const uint8_t* data, int32_t size);
// The times (90 kHz, -1 for none) are accepted but not used: every time is
// derived from the streams themselves.
bool MUX_PutDataTimed(MuxHandle mux, int32_t stream, const uint8_t* data, int32_t size,
                      int64_t presentationTime, int64_t decodingTime);
bool MUX_GetFreeSpace(MuxHandle mux, int32_t stream, uint8_t** writePointer, int32_t* size);

int32_t MUX_GetOutputSize(MuxHandle mux);
bool MUX_GetData(MuxHandle mux, const uint8_t** data, int32_t* length);
bool MUX_ReadOutput(MuxHandle mux, const uint8_t** data, int32_t length);

bool MUX_EndStream(MuxHandle mux, int32_t stream);
bool MUX_EndAll(MuxHandle mux);
// True once every input is multiplexed and the stream's end is written.
bool MUX_IsFinished(MuxHandle mux);

// The mux rates (bits per second) the kind allows with the streams added so
// far; a kind with a rate of its own gives that rate as both ends. MUX_Start
// refuses a rate outside them, except for such kinds, which ignore it.
bool MUX_GetRateRange(MuxHandle mux, uint32_t* lowest, uint32_t* highest);
// The most recent error code, warnings aside; 0 when there is none.
uint32_t MUX_GetLastError(MuxHandle mux);
// Words for a code as the given kind means it; never null.
const char* MUX_DescribeError(int32_t kind, uint32_t code);
