/*
 * Forwards plain entry points to a StreamMultiplexer behind an opaque handle. MUX_Create hands the
 * object to the caller, who gives it back through MUX_Destroy. The calls in between test the
 * handle first, so a null one yields -1, false or 0 instead of a dereference. The multiplexer
 * holds the state; nothing is stored here.
 */
#include "audio_codecs/stream_multiplexer_api.h"

#include "audio_codecs/mux/mux_kinds.h"
#include "audio_codecs/mux/mux_messages.h"

MuxHandle MUX_Create(int32_t videoCount, int32_t audioCount, int32_t thirdCount,
                     int32_t fourthCount, int32_t kind) {
  // release() detaches the object from its owning pointer, so it lives until MUX_Destroy deletes
  // it.
  return mux::CreateMultiplexer(videoCount, audioCount, thirdCount, fourthCount, kind).release();
}

// Deleting null does nothing, so this needs no handle test.
void MUX_Destroy(MuxHandle mux) { delete mux; }

int32_t MUX_AddVideoStream(MuxHandle mux, const MuxVideoStreamInfo* info, int32_t inputBufferSize) {
  return mux != nullptr ? mux->AddVideo(info, inputBufferSize) : -1;
}

int32_t MUX_AddAudioStream(MuxHandle mux, const MuxAudioStreamInfo* info, int32_t inputBufferSize) {
  return mux != nullptr ? mux->AddAudio(info, inputBufferSize) : -1;
}

int32_t MUX_Start(MuxHandle mux, int32_t slotSize, int32_t packetsPerPack, uint32_t muxRate,
                  bool constantRate, bool ownsOutput) {
  return mux != nullptr ? mux->Start(slotSize, packetsPerPack, muxRate, constantRate, ownsOutput)
                        : -1;
}

int32_t MUX_StartVcd(MuxHandle mux, int32_t flag, bool ownsOutput) {
  return mux != nullptr ? mux->StartVcd(flag, ownsOutput) : -1;
}

int32_t MUX_RejectStart(MuxHandle mux) { return mux != nullptr ? mux->RejectStart() : -1; }

bool MUX_PutData(MuxHandle mux, int32_t stream, const uint8_t* data, int32_t size) {
  // Untimed data takes the timed path, so both calls treat input alike.
  return MUX_PutDataTimed(mux, stream, data, size, -1, -1);
}

bool MUX_PutDataTimed(MuxHandle mux, int32_t stream, const uint8_t* data, int32_t size,
                      int64_t /*presentationTime*/, int64_t /*decodingTime*/) {
  return mux != nullptr && mux->PutData(stream, data, size);
}

bool MUX_GetFreeSpace(MuxHandle mux, int32_t stream, uint8_t** writePointer, int32_t* size) {
  return mux != nullptr && mux->GetFreeSpace(stream, writePointer, size);
}

int32_t MUX_GetOutputSize(MuxHandle mux) { return mux != nullptr ? mux->OutputSize() : -1; }

bool MUX_GetData(MuxHandle mux, const uint8_t** data, int32_t* length) {
  return mux != nullptr && mux->GetData(data, length);
}

bool MUX_ReadOutput(MuxHandle mux, const uint8_t** data, int32_t length) {
  return mux != nullptr && mux->ReadOutput(data, length);
}

bool MUX_EndStream(MuxHandle mux, int32_t stream) {
  return mux != nullptr && mux->EndStream(stream);
}

bool MUX_EndAll(MuxHandle mux) { return mux != nullptr && mux->EndAll(); }

bool MUX_IsFinished(MuxHandle mux) {
  return mux != nullptr && mux->State() == mux::MuxState::kFinished;
}

bool MUX_GetRateRange(MuxHandle mux, uint32_t* lowest, uint32_t* highest) {
  if (mux == nullptr || lowest == nullptr || highest == nullptr) return false;
  // Reached only when all three pointers are set, so a false result leaves both outputs untouched.
  const mux::MuxRateRange range = mux->RateRange();
  *lowest = range.lowest;
  *highest = range.highest;
  return true;
}

// A null handle gives 0, the same as no error, so this call cannot reveal a bad handle.
uint32_t MUX_GetLastError(MuxHandle mux) { return mux != nullptr ? mux->Errors().LastError() : 0; }

const char* MUX_DescribeError(int32_t kind, uint32_t code) { return mux::DescribeCode(kind, code); }
