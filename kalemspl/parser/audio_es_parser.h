// The parser of audio elementary streams: MPEG audio Layers I to III (with the lower
// sampling frequencies), AAC in ADTS framing and AC-3. It syncs on the two-byte sync
// word, reads each frame header into an info block and passes over the frame's payload.
#pragma once

#include <cstdint>

#include "kalemspl/parser/audio_frame_info.h"
#include "kalemspl/parser/start_code_parser.h"

namespace kalem {

class AudioEsParser : public StartCodeParser {
 public:
  // Stream type codes the probe reports.
  static constexpr uint32_t kMpegAudioType = 10;
  static constexpr uint32_t kAc3Type = 11;

  AudioEsParser(uint16_t firstIdentifier, uint16_t secondIdentifier);

  // Looks at most at the first 1200 bytes; the first sync word found chooses
  // between AC-3 and MPEG audio (ADTS included) for the parser's life.
  uint32_t Probe(const uint8_t* data, int32_t length, uint32_t* type) override;
  void ResetForSeek() override;
  void Reset() override;

 protected:
  int32_t ScanForStartCode(const uint8_t* data, int32_t length, int64_t position,
                           int64_t counter) override;

 private:
  static constexpr int kAc3Handler = 257;
  static constexpr int kMpegAudioHandler = 258;
  static constexpr int kLpcmHandler = 259;

  uint32_t ParseAc3Header(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                          int32_t* used);
  uint32_t ParseMpegAudioHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                                int32_t* used);
  uint32_t ParseLpcmHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                           int32_t* used);
  // Each fills its block from the gathered header bytes and returns the frame's
  // whole length in bytes, 0 when the header does not tell it.
  int32_t ReadMpegAudioFields();
  int32_t ReadAdtsFields();
  int32_t ReadAc3Fields();
  void ClearSteps();

  Ac3FrameBlock ac3_;
  MpegAudioFrameBlock mpeg_;
  LpcmAudioBlock lpcm_;
};

}  // namespace kalem
