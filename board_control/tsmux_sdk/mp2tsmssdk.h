// The transport-stream library "mp2tsmssdk" as its callers see it: one video
// and one audio elementary stream in, whole 188-byte transport packets out at
// a constant mux rate, with PAT, PMT, PCR and null packets.
//
// The library pulls its input through the input callback into a circular
// buffer of its own and pushes its output through the output callback, both
// from inside `mux`. The callbacks are process-wide (set by `initsdk`); each
// handle takes the ones current at `mux_sinit`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsmux {

// The circular input buffer the library hands to the input callback; empty
// when read equals write, and one byte is always kept free.
struct InputBuffer {
  std::uint8_t* base;
  std::uint8_t* end;  // base + size
  std::uint8_t* read;
  std::uint8_t* write;
  std::int32_t size;
  std::uint8_t* emptyMark;  // set to base by the callback when it finds the buffer empty
  std::int32_t ended;       // not 0: the stream has ended and the callback adds nothing
};

// Asked once per step; not 0 holds the step back.
using HoldCallback = int (*)();
using OutputCallback = void (*)(void* context, const std::uint8_t* data, std::int32_t count);
using ErrorCallback = void (*)(void* context, int code, const char* text1, const char* text2,
                               const char* text3);
using WarningCallback = void (*)(void* context, int code, const wchar_t* text1,
                                 const wchar_t* text2, const wchar_t* text3);
using InputCallback = void (*)(void* stream, InputBuffer* buffer);

// The configuration record given to mux_sinit: kConfigBytes bytes, zero except
// for these fields (32-bit little-endian unless stated).
inline constexpr std::size_t kConfigBytes = 480;
inline constexpr std::size_t kContextOffset = 0;       // pointer: the output callback's context
inline constexpr std::size_t kPatRateOffset = 56;      // double: PATs per second
inline constexpr std::size_t kPmtRateOffset = 64;      // double: PMTs per second
inline constexpr std::size_t kStreamIdOffset = 76;     // transport stream id
inline constexpr std::size_t kMuxRateOffset = 80;      // mux rate in Mbit/s
inline constexpr std::size_t kProgramPidsOffset = 88;  // bits 0-12 PCR PID, 13-25 PMT PID
inline constexpr std::size_t kProgramNumberOffset = 92;
inline constexpr std::size_t kPcrPeriodOffset = 96;  // milliseconds
inline constexpr std::size_t kVideoOffset = 168;     // stream block of the video
inline constexpr std::size_t kAudioOffset = 280;     // stream block of the audio
// Within a stream block: the stream word (bit 0 present, bits 1-13 PID,
// bit 15 data alignment, bit 16 copyright), access units per PES packet, the
// PES stream id, and the pointer given to the input callback.
inline constexpr std::size_t kStreamWord = 0;
inline constexpr std::size_t kStreamUnits = 4;
inline constexpr std::size_t kStreamPesId = 12;
inline constexpr std::size_t kStreamInput = 104;

inline constexpr std::uint32_t StreamWord(std::uint32_t pid, bool align, bool copyright) {
  return 1u | (pid & 0x1FFFu) << 1 | std::uint32_t(align) << 15 | std::uint32_t(copyright) << 16;
}
inline constexpr std::uint32_t ProgramPids(std::uint32_t pcrPid, std::uint32_t pmtPid) {
  return (pcrPid & 0x1FFFu) | (pmtPid & 0x1FFFu) << 13;
}

// Results of mux: kMayContinue after a step that took input or wrote output,
// kNeedInput when it could do neither, kFinished once both
// streams have ended and everything has gone out.
inline constexpr double kMayContinue = 0.0;
inline constexpr double kNeedInput = 1.0;
inline constexpr double kFinished = 2.0;

// Error codes given to the error callback.
enum ErrorCode : int { kBadPid = 1, kBadPesId = 2, kBadRate = 3, kOversizedUnit = 4, kNoSync = 5 };

using InitSdkEntry = int (*)(HoldCallback, OutputCallback, ErrorCallback, WarningCallback,
                             InputCallback, void* reserved);
using SinitEntry = void* (*)(const void* config);
using MuxEntry = double (*)(void* handle);
using CloseEntry = void (*)(void* handle);
inline constexpr char kInitSdkEntry[] = "initsdk";
inline constexpr char kSinitEntry[] = "mux_sinit";
inline constexpr char kMuxEntry[] = "mux";
inline constexpr char kCloseEntry[] = "mux_close";
inline constexpr char kLibraryName[] = "mp2tsmssdk.dll";

}  // namespace tsmux
